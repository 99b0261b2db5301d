// Widget geometry timings: setting and laying out about 100 KB of text in the program's 720 x 344 text view,
// drawing it, and placing the cursor in an entry, with the built-in 13-px font and without a font.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "toolkit/style.h"
#include "widgets/entry.h"
#include "widgets/text_view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times text layout, drawing and a press in an entry, first with a context that has no display or
// font, then with a real window and the built-in styles. The first pass needs no X server, so its
// figures appear even when no display can be opened. Sample texts are built before the clock
// starts and are the same on each run. Both widgets are given a pointer to the caller's draw
// context, which outlives their use here.
template <typename Body>
void report(const char* name, int rounds, Body body) {
    body();  // warm up the width cache
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-52s %9.3f ms/op  (%d ops)\n", name, ms / rounds, rounds);
}

// Fixed pseudo-random words, so every run lays out the same bytes.
std::string words(std::size_t bytes, std::size_t paragraph, unsigned seed) {
    std::string text;
    std::size_t in_paragraph = 0;
    while (text.size() < bytes) {
        // Unsigned arithmetic wraps by definition, so the sequence depends on the starting seed
        // alone.
        seed = seed * 1103515245u + 12345u;
        // Gives 2 to 10 letters. The upper bits are used because the low bits of such a generator
        // repeat after a short period.
        const std::size_t length = 2 + (seed >> 16) % 9;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (seed >> (i + 3)) % 26);
        in_paragraph += length + 1;
        // Counts the separator after each word too, so a limit of 400 ends a paragraph at 400 to
        // 410 bytes. A limit of 0 means no line breaks at all.
        if (paragraph != 0 && in_paragraph >= paragraph) {
            text += '\n';
            in_paragraph = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

// What the count action shows: "%7lu  %s" rows.
std::string rows(std::size_t bytes) {
    std::string text;
    char line[128];
    for (unsigned n = 0; text.size() < bytes; ++n) {
        // Row 1 reads "  99999  request 7919 from host-1.example.net path /api/v1". Rows are at
        // least 56 bytes long, so 100 KB needs fewer than 2,000 and the falling count stays far
        // above zero.
        std::snprintf(line, sizeof line, "%7u  request %u from host-%u.example.net path /api/v%u\n",
                      100000 - n, n * 7919 % 100003, n % 97, n % 5);
        text += line;
    }
    return text;
}

volatile std::size_t sink = 0;

// `draw` must be false for a context without a display, since the drawing part syncs with the
// server.
void bench_view(const char* label, DrawContext& context, bool draw) {
    TextView& view = *text_view_new(context.display, context.screen, context.window, context.gc,
                                    &context, 20, 166, 720, 344);
    const struct {
        const char* name;
        std::string text;
    } inputs[] = {
        {"100 KB count rows", rows(100 * 1024)},
        {"100 KB prose, 400-byte paragraphs", words(100 * 1024, 400, 7)},
        {"100 KB prose, one paragraph", words(100 * 1024, 0, 11)},
    };
    for (const auto& input : inputs) {
        text_view_set_text(view, input.text);
        char name[160];
        std::snprintf(name, sizeof name, "layout %s (%s)", input.name, label);
        // The view keeps its layout: setting the text again makes the next query lay it out anew.
        report(name, 20, [&] {
            text_view_set_text(view, input.text);
            // Asking for the line count is what forces the layout; setting the text alone would
            // leave that work outside the measurement.
            sink = sink + static_cast<std::size_t>(text_view_line_count(view));
        });
        if (!draw) continue;
        std::snprintf(name, sizeof name, "draw   %s (%s)", input.name, label);
        view.base.has_focus = 1;
        // The text stays the same between rounds, so this times drawing without a new layout. The
        // sync adds the server's share.
        report(name, 20, [&] { text_view_draw(view); XSync(context.display, False); });
    }
}

void bench_entry(const char* label, DrawContext& context) {
    Entry& entry = *entry_new(context.display, context.screen, context.window, context.gc,
                              &context, 95, 12, 645, 32);
    // A paragraph limit of 0 keeps the text free of newlines, as one long line.
    entry_set_text(entry, words(1024, 0, 3));
    char name[160];
    std::snprintf(name, sizeof name, "entry press on a 1 KB text (%s)", label);
    // The point (400, 20) lies inside the entry, which starts at (95, 12) and is 645 x 32.
    report(name, 200, [&] { sink = sink + entry_press(entry, 400, 20, 1); });
}

}  // namespace

int main() {
    DrawContext fontless;
    bench_view("no font", fontless, false);
    bench_entry("no font", fontless);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::printf("no X display: skipping the font measurements\n");
        return 0;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 760, 560,
                                              0, BlackPixel(display, screen),
                                              WhitePixel(display, screen));
    XMapWindow(display, window);
    DrawContext context;
    context.display = display;
    context.window = window;
    context.screen = screen;
    context.gc = DefaultGC(display, screen);
    add_builtin_styles(context);
    // With no style there is no font to measure with, so the run ends as a failure instead of
    // printing fontless figures under the font's label.
    if (context.styles.empty()) return 1;
    bench_view("13-px font", context, true);
    bench_entry("13-px font", context);
    XCloseDisplay(display);
    return 0;
}
