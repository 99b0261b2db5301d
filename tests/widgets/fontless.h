#pragma once
// Widgets without an X server: a drawing context with no Styles, so every widget measures
// 8 pixels per byte and no handler needs a connection.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/widgets/owned.h"
#include "toolkit/settings.h"
#include "toolkit/style.h"
#include "toolkit/theme.h"
#include "widgets/widget.h"

inline DrawContext& fontless_context() {
    static DrawContext context;
    return context;
}

// label_new and button_new read their connection from the GUI state.
inline void use_fontless_connection() {
    gui_connection() = WidgetConnection{nullptr, 0, 0, nullptr, &fontless_context()};
}

// Rounded mode on for one scope, as a selected theme turns it on; plain mode restored after.
struct RoundedMode {
    RoundedMode() {
        unsetenv("PLAINKIT_ROUNDED");
        shape_metrics().rounded = true;
    }
    ~RoundedMode() { shape_metrics().rounded = false; }
    RoundedMode(const RoundedMode&) = delete;
    RoundedMode& operator=(const RoundedMode&) = delete;
};

// One key as the event loop hands it over: the keysym and the text the key produced.
struct Key {
    unsigned long keysym;
    std::string chars;
};

inline Key text_key(const std::string& chars) {
    return {chars.empty() ? 0UL : static_cast<unsigned char>(chars[0]), chars};
}

// Each byte of `typed` as its own key press.
inline std::vector<Key> typing(const std::string& typed) {
    std::vector<Key> keys_pressed;
    for (char byte : typed) keys_pressed.push_back(text_key(std::string(1, byte)));
    return keys_pressed;
}

inline std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
