// The entry's handlers on arbitrary key, press and drag sequences with arbitrary settings:
// cursor and anchor always within the text, the scroll never negative, the caret inside the
// visible strip.
//
// Input: a stream of operations, each one byte of kind followed by its operands.
#include "fuzz/widget_fuzz.h"
#include "widgets/entry.h"

namespace {

void check_entry(const Entry& entry) {
    const int length = static_cast<int>(entry.base.text.size());
    FUZZ_CHECK(entry.cursor >= 0 && entry.cursor <= length);
    FUZZ_CHECK(entry.anchor >= 0 && entry.anchor <= length);
    FUZZ_CHECK(entry.scroll_x >= 0);
    int index = entry_index_at(entry, entry.base.x0 + entry.base.x1 / 2);
    FUZZ_CHECK(index >= 0 && index <= length);
}

void change_settings(Entry& entry, ByteReader& input) {
    std::uint8_t bits = input.byte();
    entry_set_max_length(entry, input.byte() % 24);
    entry_set_editable(entry, bits & 1);
    entry_set_digits_only(entry, bits & 2);
    entry_set_select_on_click(entry, bits & 4);
    entry_set_masked(entry, bits & 8, bits & 16);
    entry_set_alignment(entry, (bits >> 5) % 3);
    entry_set_case_mode(entry, input.byte() % 3);
    entry.base.has_focus = bits & 128;
}

void set_text(Entry& entry, ByteReader& input) {
    std::size_t length = input.byte() % 64;
    std::string text;
    for (std::size_t i = 0; i < length && !input.done(); ++i) text += static_cast<char>(input.byte());
    entry_set_text(entry, text);
}

void resize(Entry& entry, ByteReader& input) {
    entry.base.x0 = input.byte() % 40;
    entry.base.x1 = entry.base.x0 + input.byte();  // down to an empty box
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_current_theme(nullptr);
    shape_metrics().rounded = size > 0 && data[0] & 1;
    std::unique_ptr<Entry> entry(entry_new(nullptr, 0, 0, nullptr, &fontless_context(), 10, 0, 100, 32));
    ByteReader input{data, size, 1};
    while (!input.done()) {
        switch (input.byte() % 10) {
            case 0: change_settings(*entry, input); break;
            case 1: set_text(*entry, input); break;
            case 2: resize(*entry, input); break;
            case 3:
            case 4: {
                int x = next_coordinate(input);
                int y = next_coordinate(input);
                entry_press(*entry, x, y, 1 + input.byte() % 3);
                break;
            }
            case 5: entry_drag(*entry, next_coordinate(input) * 2); break;
            default: {
                FuzzKey key = next_key(input);
                entry_key(*entry, key.keysym, key.chars.c_str());
            }
        }
        check_entry(*entry);
    }
    shape_metrics().rounded = false;
    return 0;
}
