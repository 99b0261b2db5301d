// The text view's handlers on arbitrary key, press and wheel sequences with arbitrary settings
// and box sizes: the cursor always within the text, first_line never negative (it may point
// past the last line after the text shrinks), and every visual line inside the text, in order.
// A second record driven by the plain full layout of tests/widgets/text_view_reference.h must
// end every operation in the same state, with the same lines.
//
// Input: a stream of operations, each one byte of kind followed by its operands.
#include "fuzz/widget_fuzz.h"
#include "tests/widgets/text_view_reference.h"
#include "widgets/text_view.h"

namespace {

void check_same(const TextView& view, const TextView& model) {
    FUZZ_CHECK(view.base.text == model.base.text);
    FUZZ_CHECK(view.cursor == model.cursor);
    FUZZ_CHECK(view.first_line == model.first_line);
    FUZZ_CHECK(view.base.has_focus == model.base.has_focus);
    const std::vector<VisualLine> lines = text_view_layout(view);
    const std::vector<VisualLine> plain = reference::layout(model, widget_style(model.base));
    FUZZ_CHECK(lines.size() == plain.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        FUZZ_CHECK(lines[i].start == plain[i].start && lines[i].length == plain[i].length);
}

void check_view(const TextView& view) {
    const int length = static_cast<int>(view.base.text.size());
    FUZZ_CHECK(view.cursor >= 0 && view.cursor <= length);
    FUZZ_CHECK(view.first_line >= 0);
    std::vector<VisualLine> lines = text_view_layout(view);
    FUZZ_CHECK(!lines.empty());
    int previous_end = 0;
    for (const VisualLine& line : lines) {
        FUZZ_CHECK(line.start >= previous_end && line.length >= 0);
        FUZZ_CHECK(line.start + line.length <= length);
        previous_end = line.start + line.length;
    }
    int cursor_line = text_view_cursor_line(view, lines);
    FUZZ_CHECK(cursor_line >= 0 && cursor_line < static_cast<int>(lines.size()));
    FUZZ_CHECK(text_view_visible_lines(view) >= 0);
}

void change_settings(TextView& view, ByteReader& input) {
    std::uint8_t bits = input.byte();
    text_view_set_max_length(view, input.byte() % 100);
    text_view_set_editable(view, bits & 1);
    text_view_set_wrap(view, bits & 2);
    text_view_set_cursor_visible(view, bits & 4);
    text_view_set_accepts_tab(view, bits & 8);
    text_view_set_accepts_return(view, bits & 16);
    text_view_set_alignment(view, (bits >> 5) % 3);
    text_view_set_margin(view, input.byte() % 40);
    view.base.has_focus = bits & 128;
}

std::string next_text(ByteReader& input) {
    std::size_t length = input.word() % 400;
    std::string text;
    for (std::size_t i = 0; i < length && !input.done(); ++i) text += static_cast<char>(input.byte());
    return text;
}

void resize(TextView& view, int width, int height) {
    view.base.x1 = view.base.x0 + width;  // down to an empty box
    view.base.y1 = view.base.y0 + height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_current_theme(nullptr);
    shape_metrics().rounded = size > 0 && data[0] & 1;
    std::unique_ptr<TextView> view(text_view_new(nullptr, 0, 0, nullptr, &fontless_context(), 0, 0, 96, 60));
    std::unique_ptr<TextView> model(text_view_new(nullptr, 0, 0, nullptr, &fontless_context(), 0, 0, 96, 60));
    const Style style;  // the fontless context resolves every name to the empty Style
    int changes = 0;
    ByteReader input{data, size, 1};
    while (!input.done()) {
        switch (input.byte() % 10) {
            case 0: {
                const std::size_t at = input.at;
                change_settings(*view, input);
                input.at = at;
                change_settings(*model, input);
                break;
            }
            case 1: {
                const std::string text = next_text(input);
                text_view_set_text(*view, text);
                reference::set_text(*model, text);
                break;
            }
            case 2: {
                const int width = input.byte() % 160, height = input.byte() % 120;
                resize(*view, width, height);
                resize(*model, width, height);
                break;
            }
            case 3:
            case 4: {
                int x = next_coordinate(input);
                int y = next_coordinate(input);
                const int number = 1 + input.byte() % 5;
                FUZZ_CHECK(text_view_press(*view, x, y, number) == reference::press(*model, style, x, y, number));
                FUZZ_CHECK(text_view_wheel(*view, x, y, number) == reference::wheel(*model, style, x, y, number));
                break;
            }
            default: {
                FuzzKey key = next_key(input);
                const bool taken = text_view_key(*view, key.keysym, key.chars.c_str());
                FUZZ_CHECK(taken == reference::key(*model, style, key.keysym, key.chars.c_str(), changes));
            }
        }
        check_view(*view);
        check_same(*view, *model);
    }
    shape_metrics().rounded = false;
    return 0;
}
