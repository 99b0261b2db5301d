#pragma once
// Puts the process-wide shape metrics into plain or rounded mode for one test, and back.
#include <cstdlib>

#include "toolkit/settings.h"
#include "toolkit/theme.h"

struct RoundedMode {
    ShapeMetrics saved = shape_metrics();
    const Theme* saved_theme = current_theme();

    // Rounded with a dark theme's metrics (shadow 0.45) unless `dark` is false (0.18).
    explicit RoundedMode(bool rounded, bool dark = true) {
        unsetenv("PLAINKIT_ROUNDED");
        ShapeMetrics metrics;
        if (rounded) {
            metrics.rounded = true;
            metrics.shadow_alpha = dark ? 0.45 : 0.18;
            metrics.backdrop = {30, 32, 36};
        }
        shape_metrics() = metrics;
    }
    ~RoundedMode() {
        shape_metrics() = saved;
        set_current_theme(saved_theme);
        unsetenv("PLAINKIT_ROUNDED");
    }
    RoundedMode(const RoundedMode&) = delete;
    RoundedMode& operator=(const RoundedMode&) = delete;
};
