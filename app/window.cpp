#include "app/window.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/common_options.h"
#include "app/window_identity.h"
#include "app/worker.h"
#include "count/front/gui_actions.h"
#include "toolkit/repaint.h"
#include "toolkit/style.h"
#include "toolkit/theme.h"
#include "widgets/button.h"
#include "widgets/check_button.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/text_view.h"
#include "widgets/widget.h"

namespace {

// ---- the GUI shared state --------------------------------------------------------------------

// The connection (display, screen, window, GC, drawing context) is the widgets' own record,
// gui_connection(); this holds the rest.
struct Gui {
    Atom delete_atom = 0;
    Entry* focused_entry = nullptr;

    Label* file_caption = nullptr;
    Label* top_caption = nullptr;
    Label* min_caption = nullptr;
    Entry* file_field = nullptr;
    Entry* top_field = nullptr;
    Entry* min_field = nullptr;
    CheckButton* ignore_case_box = nullptr;
    CheckButton* sort_alpha_box = nullptr;
    Button* count_button = nullptr;
    Button* selftest_button = nullptr;
    Button* example_button = nullptr;
    Label* status_label = nullptr;
    TextView* text_view = nullptr;
    Label* detail_label = nullptr;
};

Gui& gui() {
    static Gui state;
    return state;
}

WidgetConnection& link() { return gui_connection(); }

constexpr const char* window_title = "linetally - suite_tileset";
constexpr long window_event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                                   PointerMotionMask | ExposureMask | StructureNotifyMask;
constexpr int default_width = 760;
constexpr int default_height = 560;

// ---- repaint tracing -------------------------------------------------------------------------
// LINETALLY_TRACE_REPAINT=1 writes one "trace: ..." line on standard error per repaint, per
// Expose and per progress shown during a count, so tests can tell a full repaint from an answer
// out of the snapshot and see what the status label says.

bool tracing() {
    static const bool on = [] {
        const char* value = std::getenv("LINETALLY_TRACE_REPAINT");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

// The server has drawn everything asked for by the time the line can be read.
void trace_repaint(Display* display) {
    static unsigned long repaints = 0;
    ++repaints;
    if (!tracing()) return;
    XSync(display, False);
    std::fprintf(stderr, "trace: repaint %lu\n", repaints);
}

void trace_expose(Display* display, const XExposeEvent& expose, bool copied) {
    if (!tracing()) return;
    XSync(display, False);
    std::fprintf(stderr, "trace: expose %d %d %d %d %s\n", expose.x, expose.y, expose.width,
                 expose.height, copied ? "copied" : "repaint");
}

void trace_progress(Display* display, const std::string& text) {
    if (!tracing()) return;
    XSync(display, False);
    std::fprintf(stderr, "trace: progress %s\n", text.c_str());
}

// ---- the window -----------------------------------------------------------------------------

// Palette background of the current theme, or white.
unsigned long background_pixel(Display* display, int screen) {
    const Theme* theme = current_theme();
    if (theme == nullptr) return WhitePixel(display, screen);
    Rgb colour = theme->palette[palette_background];
    XColor request{};
    request.red = static_cast<unsigned short>(colour.r * 257);
    request.green = static_cast<unsigned short>(colour.g * 257);
    request.blue = static_cast<unsigned short>(colour.b * 257);
    request.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, DefaultColormap(display, screen), &request) == 0) {
        return WhitePixel(display, screen);
    }
    return request.pixel;
}

struct WindowGeometry {
    int x = 20, y = 20;
    unsigned width = default_width, height = default_height;
};

WindowGeometry window_geometry(Display* display, int screen) {
    const CommonOptions& options = common_options();
    WindowGeometry geometry;
    if (options.fullscreen) {
        geometry.x = 0;
        geometry.y = 0;
        geometry.width = static_cast<unsigned>(DisplayWidth(display, screen) - 2);
        geometry.height = static_cast<unsigned>(DisplayHeight(display, screen) - 2);
        return geometry;
    }
    if (options.width > 0) geometry.width = static_cast<unsigned>(options.width);
    if (options.height > 0) geometry.height = static_cast<unsigned>(options.height);
    return geometry;
}

// Starts the screenshot worker when a capture was asked for; it cannot run without its thread.
void start_worker_if_asked(Display* display, Window window) {
    if (common_options().screenshot_path.empty()) return;
    if (start_screenshot_worker(display, window)) return;
    std::fputs("error: cannot start screenshot worker\n", stderr);
    std::fflush(stderr);
    XCloseDisplay(display);
    std::exit(1);
}

// Creates, names and maps the window; the worker starts before it is named or mapped.
Window create_window(Display* display, int screen, Atom& delete_atom) {
    WindowGeometry geometry = window_geometry(display, screen);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), geometry.x,
                                        geometry.y, geometry.width, geometry.height, 1,
                                        BlackPixel(display, screen),
                                        background_pixel(display, screen));
    start_worker_if_asked(display, window);
    XStoreName(display, window, window_title);
    XSelectInput(display, window, window_event_mask);
    delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_atom, 1);
    const bool user_size = common_options().width > 0 && !common_options().fullscreen;
    set_window_identity(display, window, window_title,
                        {geometry.x, geometry.y, geometry.width, geometry.height, user_size});
    XMapWindow(display, window);
    return window;
}

// ---- the widgets ----------------------------------------------------------------------------

bool has_theme() { return current_theme() != nullptr; }
Rgb32 surface_colour() { return widen(current_theme()->palette[palette_surface]); }

Entry* new_field(int x, int y, int width, const std::string& placeholder,
                 const std::string& text) {
    const WidgetConnection& c = link();
    Entry* field = entry_new(c.display, c.screen, c.window, c.gc, c.context, x, y, width, 32);
    if (has_theme()) field->background_color = surface_colour();
    field->placeholder = placeholder;
    entry_set_text(*field, text);
    return field;
}

CheckButton* new_box(int x, int width, const std::string& caption) {
    const WidgetConnection& c = link();
    CheckButton* box = check_button_new(c.display, c.screen, c.window, c.gc, c.context, x, 50,
                                        width, 32);
    if (has_theme()) box->box_color = surface_colour();
    box->base.text = caption;
    check_button_set_active(*box, false);
    return box;
}

TextView* new_text_view() {
    const WidgetConnection& c = link();
    TextView* view = text_view_new(c.display, c.screen, c.window, c.gc, c.context, 20, 166, 720,
                                   344);
    // Its text is the constructor's demonstration text until the launch display replaces it.
    view->editable = 0;
    view->wrap = 1;
    if (has_theme()) view->background_color = surface_colour();
    return view;
}

// The fourteen widgets, in table order, each with its settings.
void create_widgets() {
    Gui& g = gui();
    g.file_caption = label_new("File:", 20, 17, 70);
    g.top_caption = label_new("Top N:", 20, 55, 70);
    g.min_caption = label_new("Min count:", 200, 55, 95);
    g.file_field = new_field(95, 12, 645, "file path", "");
    g.top_field = new_field(95, 50, 90, "", "");
    g.min_field = new_field(300, 50, 90, "", "1");
    g.ignore_case_box = new_box(410, 150, "Ignore case");
    g.sort_alpha_box = new_box(575, 165, "Sort alpha");
    g.count_button = button_new("Count", 20, 180);
    g.selftest_button = button_new("Run selftest", 215, 220);
    g.example_button = button_new("Show example data", 450, 290);
    g.status_label = label_new("", 20, 140, 720);
    g.text_view = new_text_view();
    g.detail_label = label_new("", 20, 520, 720);
}

// ---- the actions ----------------------------------------------------------------------------

// The status label on its own strip, cleared first.
void draw_status_strip() {
    const WidgetConnection& c = link();
    XClearArea(c.display, c.window, 20, 140, 720, 22, False);
    label_draw(*gui().status_label);
}

void show_in_window(ActionDisplay shown) {
    Gui& g = gui();
    text_view_set_text(*g.text_view, std::move(shown.view_text));
    label_set_text(*g.status_label, shown.status_text);
    label_set_text(*g.detail_label, shown.detail_text);
}

CountFields count_fields() {
    Gui& g = gui();
    return {g.file_field->base.text, g.top_field->base.text, g.min_field->base.text,
            g.ignore_case_box->active != 0, g.sort_alpha_box->active != 0};
}

// ---- while a count runs ----------------------------------------------------------------------
// A long count keeps the window alive: from half a second on, the status label shows how far it
// has come, Exposes are answered and the close request ends the program. Every other event waits
// in the queue for the loop, as it would without this.

void handle_expose(const XExposeEvent& expose);

bool is_close_request(const XEvent& event) {
    return event.type == ClientMessage &&
           static_cast<Atom>(event.xclient.data.l[0]) == gui().delete_atom;
}

Bool is_answered_during_count(Display*, XEvent* event, XPointer) {
    return event->type == Expose || is_close_request(*event);
}

// The count is dropped: the program ends as it does when the window is closed while idle, but
// without unwinding through the engine, which may still have threads reading.
[[noreturn]] void close_during_count() {
    retire_screenshot_worker();
    XCloseDisplay(link().display);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

// Answers what has arrived; true when an Expose was answered (and the status strip may now show
// the snapshot's older text).
bool answer_events_during_count() {
    XEvent event;
    bool exposed = false;
    while (XCheckIfEvent(link().display, &event, is_answered_during_count, nullptr)) {
        if (is_close_request(event)) close_during_count();
        handle_expose(event.xexpose);
        exposed = true;
    }
    return exposed;
}

// Only the status strip is drawn, so the count loses no time to a full repaint.
void show_count_progress(ProgressPace& pace, const CountProgress& figures) {
    if (!time_to_show(pace, figures)) return;
    bool exposed = answer_events_during_count();
    Label& status = *gui().status_label;
    std::string text = counting_label_text(figures);
    if (!exposed && text == status.base.text) return;
    label_set_text(status, text);
    draw_status_strip();
    XFlush(link().display);
    trace_progress(link().display, text);
}

void count_action() {
    ProgressPace pace;
    ProgressHook progress = [&pace](const CountProgress& figures) {
        show_count_progress(pace, figures);
    };
    show_in_window(gui_count(count_fields(), progress));
    repaint_all();
}

void connect_actions() {
    Gui& g = gui();
    g.count_button->on_clicked = count_action;
    g.file_field->on_activate = count_action;
    g.selftest_button->on_clicked = [] {
        show_in_window(gui_selftest());
        repaint_all();
    };
    g.example_button->on_clicked = [] {
        show_in_window(show_mock_data("mock data"));
        repaint_all();
    };
}

// ---- the event loop -------------------------------------------------------------------------

bool inside_box(const Widget& widget, int x, int y) {
    return x >= widget.x0 && x < widget.x1 && y >= widget.y0 && y < widget.y1;
}

// A press inside one of the three fields' boxes (right and bottom edges excluded) moves the
// focus there, whichever button it is; anywhere else the focus stays where it was.
void move_focus(int x, int y) {
    Gui& g = gui();
    for (Entry* field : {g.file_field, g.top_field, g.min_field}) {
        if (inside_box(field->base, x, y)) {
            g.focused_entry = field;
            return;
        }
    }
}

bool offer_key(unsigned long keysym, const char* chars) {
    Gui& g = gui();
    return (g.focused_entry != nullptr && entry_key(*g.focused_entry, keysym, chars)) ||
           button_key(*g.count_button, keysym) || button_key(*g.selftest_button, keysym) ||
           button_key(*g.example_button, keysym) ||
           check_button_key(*g.ignore_case_box, keysym) ||
           check_button_key(*g.sort_alpha_box, keysym) || text_view_key(*g.text_view, keysym, chars);
}

// The wheel comes last: every handler before it declines buttons 4 and 5.
bool offer_press(int x, int y, int number) {
    Gui& g = gui();
    return entry_press(*g.file_field, x, y, number) || entry_press(*g.top_field, x, y, number) ||
           entry_press(*g.min_field, x, y, number) ||
           check_button_press(*g.ignore_case_box, x, y, number) ||
           check_button_press(*g.sort_alpha_box, x, y, number) ||
           button_press(*g.count_button, x, y, number) ||
           button_press(*g.selftest_button, x, y, number) ||
           button_press(*g.example_button, x, y, number) ||
           text_view_press(*g.text_view, x, y, number) ||
           text_view_wheel(*g.text_view, x, y, number);
}

bool offer_release(int x, int y, int number) {
    Gui& g = gui();
    return button_release(*g.count_button, x, y, number) ||
           button_release(*g.selftest_button, x, y, number) ||
           button_release(*g.example_button, x, y, number) ||
           check_button_release(*g.ignore_case_box, x, y, number) ||
           check_button_release(*g.sort_alpha_box, x, y, number);
}

// A left release that no button took ends the first field's drag, wherever the pointer is.
bool end_drag() {
    Gui& g = gui();
    for (Entry* field : {g.file_field, g.top_field, g.min_field}) {
        if (field->dragging) {
            field->dragging = 0;
            return true;
        }
    }
    return false;
}

bool offer_motion(int x) {
    Gui& g = gui();
    for (Entry* field : {g.file_field, g.top_field, g.min_field}) {
        if (field->dragging && entry_drag(*field, x)) return true;
    }
    return false;
}

bool handle_key(XKeyEvent& key) {
    char chars[32] = {};
    KeySym keysym = NoSymbol;
    int count = XLookupString(&key, chars, 31, &keysym, nullptr);
    chars[count > 0 ? count : 0] = '\0';
    return offer_key(keysym, chars);
}

bool handle_release(const XButtonEvent& release) {
    if (offer_release(release.x, release.y, static_cast<int>(release.button))) return true;
    return release.button == Button1 && end_drag();
}

void handle_expose(const XExposeEvent& expose) {
    const WidgetConnection& c = link();
    bool copied = present_retained(c.display, c.window, expose.x, expose.y, expose.width,
                                   expose.height);
    if (!copied) repaint_all();
    trace_expose(c.display, expose, copied);
}

// Dispatches one event; false when the window was asked to close.
bool dispatch(XEvent& event) {
    bool taken = false;
    switch (event.type) {
        case KeyPress:
            taken = handle_key(event.xkey);
            break;
        case ButtonPress:
            move_focus(event.xbutton.x, event.xbutton.y);
            taken = offer_press(event.xbutton.x, event.xbutton.y,
                                static_cast<int>(event.xbutton.button));
            break;
        case ButtonRelease:
            taken = handle_release(event.xbutton);
            break;
        case MotionNotify:
            taken = offer_motion(event.xmotion.x);
            break;
        case Expose:
            handle_expose(event.xexpose);
            break;
        case ClientMessage:
            return static_cast<Atom>(event.xclient.data.l[0]) != gui().delete_atom;
        default:
            break;
    }
    if (taken) repaint_all();
    return true;
}

void run_event_loop() {
    const WidgetConnection& c = link();
    XEvent event;
    for (;;) {
        XNextEvent(c.display, &event);
        if (!dispatch(event)) return;
    }
}

}  // namespace

void repaint_all() {
    Gui& g = gui();
    const WidgetConnection& c = link();
    if (c.display == nullptr || g.text_view == nullptr) return;
    XClearWindow(c.display, c.window);
    for (Label* caption : {g.file_caption, g.top_caption, g.min_caption}) label_draw(*caption);
    for (Entry* field : {g.file_field, g.top_field, g.min_field}) entry_draw(*field);
    check_button_draw(*g.ignore_case_box);
    check_button_draw(*g.sort_alpha_box);
    for (Button* button : {g.count_button, g.selftest_button, g.example_button}) button_draw(*button);
    // The label strips are cleared again: the shadows of the shapes above reach into them.
    draw_status_strip();
    text_view_draw(*g.text_view);
    XClearArea(c.display, c.window, 20, 520, 720, 22, False);
    label_draw(*g.detail_label);
    XFlush(c.display);
    refresh_retained(c.display, c.window);
    trace_repaint(c.display);
}

Window gui_build(Display* display) {
    Gui& g = gui();
    WidgetConnection& c = link();
    c.display = display;
    c.screen = DefaultScreen(display);
    c.window = create_window(display, c.screen, g.delete_atom);
    c.gc = DefaultGC(display, c.screen);

    // Phase: drawing context and Styles, then the widgets on them.
    // Never destroyed: the Styles and the fonts they hold live until the process ends.
    static DrawContext& context = *new DrawContext;
    context = DrawContext{};
    context.display = display;
    context.window = c.window;
    context.screen = c.screen;
    context.gc = c.gc;
    c.context = &context;
    add_builtin_styles(context);
    create_widgets();
    connect_actions();

    // Phase: launch display and first paint.
    show_in_window(show_mock_data("mock data (launch)"));
    repaint_all();
    return c.window;
}

void gui_main(Display* display) {
    gui_build(display);
    run_event_loop();

    WidgetConnection& c = link();
    retire_screenshot_worker();
    XCloseDisplay(display);
    c.display = nullptr;
    destroy_styles(*c.context);
}
