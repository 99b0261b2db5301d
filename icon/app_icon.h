#pragma once
// The program's icon: a rounded tile with a few bars of falling length, like the rows of a
// count, drawn with the toolkit's rasteriser. The same pixels go into the window's
// _NET_WM_ICON and, through the build-time writer, into the installed hicolor PNG files.
#include <cstdint>
#include <vector>

// Sizes the window offers the window manager.
inline constexpr int32_t window_icon_sizes[] = {16, 32, 48, 64, 128};

// size x size pixels, rows top to bottom, 0xAARRGGBB with straight alpha (the layout
// _NET_WM_ICON wants). Sizes below 16 are drawn as 16.
std::vector<uint32_t> render_app_icon(int32_t size);

// The same pixels as bytes red, green, blue, alpha (the layout of an RGBA PNG).
std::vector<uint8_t> icon_rgba_bytes(const std::vector<uint32_t>& argb);
