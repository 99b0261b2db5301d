/*
 * Holds two process-wide records, the render mode and the shape metrics, as function-local statics
 * handed out by reference, so an assignment through one reaches later readers. The mode takes its
 * environment variable once, while PLAINKIT_ROUNDED is read again at each query. A theme turns the
 * rounded flag on, and rounded_enabled combines that flag with the environment.
 */
#include "toolkit/settings.h"

#include <cstdlib>
#include <cstring>

// ---- Render mode -------------------------------------------------------------------------

namespace {

RenderMode render_mode_from_environment() {
    const char* value = std::getenv("PLAINKIT_RENDER_MODE");
    if (value == nullptr) return RenderMode::retained;
    if (std::strcmp(value, "immediate") == 0) return RenderMode::immediate;
    if (std::strcmp(value, "dirty") == 0) return RenderMode::dirty;
    // The match is exact, so "Dirty" also ends here.
    return RenderMode::retained;
}

}  // namespace

RenderMode& active_render_mode() {
    static RenderMode mode = render_mode_from_environment();
    return mode;
}

// ---- Shape metrics -----------------------------------------------------------------------

ShapeMetrics& shape_metrics() {
    static ShapeMetrics metrics;
    return metrics;
}

bool rounded_env_off() {
    const char* value = std::getenv("PLAINKIT_ROUNDED");
    return value != nullptr && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

void apply_theme_metrics(const Theme* theme) {
    // An early return leaves the metrics of an earlier theme in place.
    if (theme == nullptr || rounded_env_off()) return;
    ShapeMetrics metrics;  // every constant field back at its table value
    metrics.rounded = true;
    metrics.shadow_alpha = theme->dark ? 0.45 : 0.18;
    metrics.backdrop = widen(theme->palette[palette_background]);
    shape_metrics() = metrics;
}

bool rounded_enabled() { return shape_metrics().rounded && !rounded_env_off(); }
