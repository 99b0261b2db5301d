#pragma once
// Widgets without an X server for the handler fuzz targets: a drawing context with no Styles
// (8 pixels per byte) and key events decoded from the input.
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "toolkit/settings.h"
#include "toolkit/style.h"
#include "toolkit/theme.h"
#include "widgets/widget.h"

inline DrawContext& fontless_context() {
    static DrawContext& context = *new DrawContext;
    return context;
}

struct FuzzKey {
    unsigned long keysym = 0;
    std::string chars;
};

// Either a navigation or editing keysym (chars empty), or one to four bytes of text.
inline FuzzKey next_key(ByteReader& input) {
    static const unsigned long keysyms[] = {
        keys::return_key, keys::keypad_enter, keys::backspace, keys::tab,     keys::delete_key,
        keys::home,       keys::left,         keys::up,        keys::right,   keys::down,
        keys::page_up,    keys::page_down,    keys::end,       keys::space,   0xFF1B,
        0xFFE1 /* Shift */};
    std::uint8_t choice = input.byte();
    FuzzKey key;
    if (choice < 128) {
        key.keysym = keysyms[choice % std::size(keysyms)];
        return key;
    }
    int length = 1 + choice % 4;
    for (int i = 0; i < length; ++i) key.chars += static_cast<char>(input.byte());
    key.keysym = static_cast<unsigned char>(key.chars[0]);
    return key;
}

// A small signed coordinate around a box of up to 255 pixels.
inline int next_coordinate(ByteReader& input) {
    return static_cast<int>(input.byte()) - 32;
}
