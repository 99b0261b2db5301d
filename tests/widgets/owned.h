#pragma once
// The program never frees a widget; tests hand each one they create to a list that frees it at
// exit, so leak checkers see no loss.
#include <memory>
#include <vector>

template <typename T>
T& owned(T* widget) {
    static std::vector<std::unique_ptr<T>> widgets;
    widgets.emplace_back(widget);
    return *widget;
}
