#pragma once
// Process-wide toolkit settings: the render mode and the rounded-shape metrics.
#include "toolkit/theme.h"

enum class RenderMode { immediate = 0, dirty = 1, retained = 2 };

// Settled from PLAINKIT_RENDER_MODE on first use; the option parser may assign through it.
RenderMode& active_render_mode();

struct ShapeMetrics {
    bool rounded = false;
    double radius_scale_large = 1.1;
    double radius_scale_small = 0.5;
    double inset_scale = 0.9;
    int base_size = 16;
    int shape_border_width = 1;
    int shadow_offset = 6;
    int shadow_blur = 16;
    double shadow_alpha = 0.45;
    double lighten = 0.07;
    double darken = 0.05;
    Rgb32 backdrop{};
};

ShapeMetrics& shape_metrics();

// Switches rounded mode on for a selected theme unless PLAINKIT_ROUNDED is "0" or "off".
void apply_theme_metrics(const Theme* theme);

// True when PLAINKIT_ROUNDED is exactly "0" or exactly "off" (read at every call).
bool rounded_env_off();

// Rounded, rasterised drawing is on for this call.
bool rounded_enabled();
