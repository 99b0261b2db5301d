// The program's text view (720 x 344 at 20,166, built-in font) holding a large text, on the X
// server that DISPLAY names: the cost of text_view_set_text, of the first draw (which builds the
// wrapped layout), and of each key and press answered, that is handled and drawn with the
// server's round trip, at the top, the middle and the end of the text.
//   widgets_view_bench FILE    the file's bytes are the view's text (e.g. a count's rows)
//   widgets_view_bench         2.5 million generated count rows instead
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "toolkit/style.h"
#include "widgets/text_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string generated_rows(unsigned rows) {
    std::string text;
    text.reserve(rows * 58ul);
    char line[128];
    for (unsigned n = 0; n < rows; ++n) {
        const unsigned v = n * 7919u % 2500009u;
        const int length = std::snprintf(line, sizeof line,
                                         "%7u  INFO host-%02u GET /api/item/%07u user=%05u ok\n",
                                         30 - n / 100000, v % 50, v, v % 99991);
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

struct Timings {
    std::vector<double> ms;
    void add(double value) { ms.push_back(value); }
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// One key or press handled, then the view drawn and the server caught up.
template <typename Input>
double answered_ms(Display* display, const TextView& view, Input input) {
    const auto start = Clock::now();
    input();
    text_view_draw(view);
    XSync(display, False);
    return ms_since(start);
}

void report(const char* name, Timings& t) {
    std::printf("  %-44s median %7.3f ms   worst %7.3f ms  (%zu answers)\n", name, t.median(),
                t.worst(), t.ms.size());
}

// `rounds` answers of each kind with the cursor and the scroll placed by `place` first.
template <typename Place>
void answer_keys(Display* display, TextView& view, const char* where, int rounds, Place place) {
    const struct {
        const char* name;
        unsigned long keysym;
    } keys_pressed[] = {{"Down", keys::down}, {"Up", keys::up}, {"Right", keys::right},
                        {"End", keys::end}, {"Page Down", keys::page_down}, {"Page Up", keys::page_up}};
    std::printf("%s\n", where);
    for (const auto& key : keys_pressed) {
        Timings t;
        for (int i = 0; i < rounds; ++i) {
            place();
            t.add(answered_ms(display, view, [&] { text_view_key(view, key.keysym, ""); }));
        }
        report(key.name, t);
    }
    Timings presses;
    for (int i = 0; i < rounds; ++i) {
        place();
        const int y = 170 + (i * 37) % 330;
        presses.add(answered_ms(display, view, [&] { text_view_press(view, 300 + i % 200, y, 1); }));
    }
    report("press", presses);
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "widgets_view_bench: no X display\n");
        return 1;
    }
    std::string text;
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "widgets_view_bench: cannot read %s\n", argv[1]);
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        text = generated_rows(2500000);
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 760, 560,
                                              0, BlackPixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, window);
    DrawContext context;
    context.display = display;
    context.window = window;
    context.screen = screen;
    context.gc = DefaultGC(display, screen);
    add_builtin_styles(context);
    if (context.styles.empty()) return 1;
    TextView& view = *text_view_new(display, screen, window, context.gc, &context, 20, 166, 720, 344);
    view.editable = 0;
    XSync(display, False);

    const std::size_t paragraphs = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::printf("text: %zu bytes, %zu line feeds\n", text.size(), paragraphs);
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        text_view_set_text(view, text);
        const double set_ms = ms_since(start);
        start = Clock::now();
        text_view_draw(view);
        XSync(display, False);
        std::printf("text_view_set_text %8.1f ms   first draw %8.1f ms   (%lld visual lines)\n", set_ms,
                    ms_since(start), static_cast<long long>(text_view_line_count(view)));
    }
    const Style style = widget_style(view.base);
    const int last_page = text_view_max_first_line(view, style);
    const int length = static_cast<int>(view.base.text.size());
    view.base.has_focus = 1;
    answer_keys(display, view, "at the top", 50, [&] {
        view.cursor = 0;
        view.first_line = 0;
    });
    answer_keys(display, view, "in the middle", 50, [&] {
        view.cursor = length / 2;
        view.first_line = text_view_line_of(view, style, view.cursor);
    });
    answer_keys(display, view, "at the end", 50, [&] {
        view.cursor = length;
        view.first_line = last_page;
    });
    XCloseDisplay(display);
    return 0;
}
