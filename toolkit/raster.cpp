/*
 * Draws a rounded box with a vertical gradient, a border and a soft shadow on an X drawable by
 * computing its pixels on the client. draw_shape checks the size and the screen, gathers the
 * parameters, takes the finished image from a cache or renders it, then blends it over pixels read
 * back from the drawable and sends the result. If the read-back fails, the box is rendered again
 * over a fixed backdrop colour. A false result tells the caller that the box was not drawn this
 * way. The cache and the X error trap are process-wide state without locks, so drawing calls must
 * not overlap between threads.
 */
#include "toolkit/raster.h"

#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>

#include "toolkit/settings.h"

namespace {

// ---- Pixel arithmetic ----

int round_half_away(double value) {
    // Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<int>(std::lround(value));
}

// Clamping keeps an out-of-range channel from spilling into its neighbours once shifted: 300 packs
// as 255 and -5 as 0. The unsigned result also lets an alpha of 255 be shifted by 24 without
// signed overflow.
uint32_t channel_byte(int value) {
    return static_cast<uint32_t>(std::clamp(value, 0, 255));
}

uint32_t pack_argb(int a, Rgb32 c) {
    return channel_byte(a) << 24 | channel_byte(c.r) << 16 | channel_byte(c.g) << 8 |
           channel_byte(c.b);
}

// Weight 0 gives the first colour and 1 the second. The weight is not clamped here, so callers
// keep it within 0..1. From 200 to 100 at 0.25 gives 175.
Rgb32 mix(Rgb32 from, Rgb32 to, double weight) {
    return {round_half_away(from.r + (to.r - from.r) * weight),
            round_half_away(from.g + (to.g - from.g) * weight),
            round_half_away(from.b + (to.b - from.b) * weight)};
}

// Eases between 0 and 1 with a flat slope at both ends, which hides the start and end of the
// shadow. An input of 0.5 stays 0.5, while 0.25 drops to about 0.16.
double smoothstep(double u) {
    if (u <= 0.0) return 0.0;
    if (u >= 1.0) return 1.0;
    return u * u * (3.0 - 2.0 * u);
}

// ---- Geometry shared by both renderers ----

Rgb32 row_colour(const ShapeParams& p, int y) {
    // Row 0 gets the top colour and row h - 1 the bottom one; with h = 11, row 5 is exactly
    // halfway. A height below 2 would divide by zero, so it keeps the top colour. Rows in the
    // margin lie outside 0..h - 1 and are clamped to the nearer end.
    double t = 0.0;
    if (p.h >= 2) t = std::clamp(static_cast<double>(y) / (p.h - 1), 0.0, 1.0);
    return mix(p.top, p.bottom, t);
}

// Horizontal part of the rounded-box distance; depends on the column only.
double distance_qx(const ShapeParams& p, int x) {
    // Measured from the pixel's centre, hence the 0.5, to the line where the corner arc begins. It
    // is negative in the flat middle and positive in the corner columns.
    return std::fabs(x + 0.5 - p.w / 2.0) - (p.w / 2.0 - p.radius);
}

// The shift moves the shape down before measuring. The box uses 0 and the shadow its offset; the
// horizontal part has no shift, so the shadow moves only vertically.
double distance_qy(const ShapeParams& p, int y, int shift) {
    return std::fabs(y - shift + 0.5 - p.h / 2.0) - (p.h / 2.0 - p.radius);
}

// Signed distance to the rounded outline: negative inside, positive outside.
double box_distance(double qx, double qy, int radius) {
    // In a corner both parts are positive and the arc decides: (3, 4) with radius 8 gives 5 - 8 =
    // -3. Elsewhere the nearer straight side decides: (-2, -5) with radius 8 gives -2 - 8 = -10.
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

// The flat middle of the box, drawn at full opacity without distance arithmetic.
struct InteriorSpan {
    int x_first = 0, x_last = -1;  // inclusive box columns; empty when x_last < x_first
    int y_first = 0, y_last = -1;
};

// The extra pixel on each side leaves antialiased and border pixels to the exact path. At row bw +
// 1 the distance is -(bw + 1.5), so coverage is already 1 and no border colour is mixed in. Narrow
// boxes yield an empty span: width 10 with radius 5 gives columns 6 to 3, and everything is then
// sampled.
InteriorSpan interior_span(const ShapeParams& p) {
    const int bw = p.border_width;
    InteriorSpan span;
    span.x_first = std::max(p.radius, bw) + 1;
    span.x_last = std::min(p.w - p.radius - 1, p.w - bw - 1) - 1;
    span.y_first = bw + 1;
    span.y_last = p.h - bw - 2;
    return span;
}

struct Sample {
    double shadow = 0.0;    // S
    double coverage = 0.0;  // C
    Rgb32 body{};           // meaningful when coverage > 0
};

// Values that stay the same along a row, computed once so that the pixel loop only combines them
// with the column part.
struct RowGeometry {
    int y = 0;
    Rgb32 colour{};
    double qy_box = 0.0, qy_shadow = 0.0;
};

RowGeometry row_geometry(const ShapeParams& p, int y) {
    return {y, row_colour(p, y), distance_qy(p, y, 0), distance_qy(p, y, p.shadow_offset)};
}

Sample sample_pixel(const ShapeParams& p, const RowGeometry& row, double qx) {
    Sample s;
    if (p.shadow_alpha > 0.0) {
        // A blur of 0 would divide by zero; 1 gives a shadow edge about one pixel wide instead.
        const double blur = p.shadow_blur > 0 ? p.shadow_blur : 1.0;
        const double d_shadow = box_distance(qx, row.qy_shadow, p.radius);
        // The shadow has half its strength on its own outline, full strength half a blur inside it
        // and none half a blur outside.
        s.shadow = p.shadow_alpha * smoothstep(0.5 - d_shadow / blur);
    }
    const double d = box_distance(qx, row.qy_box, p.radius);
    // A pixel centred on the outline is half covered, and one half a pixel outside is not covered.
    // The value has no lower clamp, so it may be negative; readers must test for <= 0 before using
    // it as a weight or using the body colour.
    s.coverage = std::min(0.5 - d, 1.0);
    if (s.coverage <= 0.0) return s;
    s.body = row.colour;
    const int bw = p.border_width;
    // The border fades inwards across its whole width: full border colour at the outline, row
    // colour at depth bw. With bw = 2 and d = -1 the two are mixed equally.
    if (bw > 0 && d > -bw) s.body = mix(row.colour, p.border, std::clamp((d + bw) / bw, 0.0, 1.0));
    return s;
}

// The body composited over the black shadow, stored with straight alpha.
uint32_t argb_of(const Sample& s) {
    if (s.coverage <= 0.0) {
        if (s.shadow <= 0.0) return 0;
        return pack_argb(round_half_away(255.0 * s.shadow), Rgb32{});
    }
    const double a = s.shadow * (1.0 - s.coverage) + s.coverage;
    if (a <= 0.0) return 0;
    // Black adds nothing to the colour sum, so only the body's share remains, divided by the total
    // alpha. With shadow 0.5 and coverage 0.5, a is 0.75 and k is 2/3: a body channel of 240 is
    // stored as 160 and alpha as 191.
    const double k = s.coverage / a;
    const Rgb32 c{round_half_away(s.body.r * k), round_half_away(s.body.g * k),
                  round_half_away(s.body.b * k)};
    return pack_argb(round_half_away(255.0 * a), c);
}

// Same layering as argb_of, with the backdrop known in advance: the shadow darkens it first and
// the body goes on top. The top byte stays 0 because the word is sent to the drawable as it is.
uint32_t opaque_of(const Sample& s, Rgb32 backdrop) {
    const Rgb32 shaded = mix(backdrop, Rgb32{}, s.shadow);
    if (s.coverage <= 0.0) return pack_argb(0, shaded);
    return pack_argb(0, mix(shaded, s.body, s.coverage));
}

// Walks every image pixel; `interior(row colour)` and `edge(sample)` give the stored word.
template <typename Interior, typename Edge>
std::vector<uint32_t> render_shape(const ShapeParams& p, Interior interior, Edge edge) {
    const int margin = shape_margin(p);
    // The image extends past the box by the margin on all four sides. Box coordinates start at
    // -margin, so index i is column i - margin.
    const int64_t width = int64_t{p.w} + 2 * margin, height = int64_t{p.h} + 2 * margin;
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width * height), 0);
    std::vector<double> qx(static_cast<std::size_t>(width));
    // The horizontal part is the same for each row, so it is computed once per column.
    for (int64_t i = 0; i < width; ++i) qx[static_cast<std::size_t>(i)] = distance_qx(p, static_cast<int>(i - margin));
    const InteriorSpan span = interior_span(p);
    for (int64_t k = 0; k < height; ++k) {
        const RowGeometry row = row_geometry(p, static_cast<int>(k - margin));
        const bool row_has_interior = row.y >= span.y_first && row.y <= span.y_last;
        uint32_t* out = pixels.data() + k * width;
        for (int64_t i = 0; i < width; ++i) {
            const int x = static_cast<int>(i - margin);
            if (row_has_interior && x >= span.x_first && x <= span.x_last) {
                out[i] = interior(row.colour);
            } else {
                out[i] = edge(sample_pixel(p, row, qx[static_cast<std::size_t>(i)]));
            }
        }
    }
    return pixels;
}

// Xor followed by multiply makes the order of the values matter, so a 10 x 20 box and a 20 x 10
// box take different paths through the hash.
void fold(uint64_t& hash, uint64_t value) {
    hash ^= value;
    hash *= 1099511628211ull;
}

uint64_t packed_colour(Rgb32 c) {
    return static_cast<uint64_t>(static_cast<int64_t>(c.r) << 16 | static_cast<int64_t>(c.g) << 8 |
                                 static_cast<int64_t>(c.b));
}

}  // namespace

// ---- Renderers ----

int shape_margin(const ShapeParams& params) {
    // The shadow ends half a blur outside its shifted outline, so offset plus blur covers it in
    // either direction. The 2 leaves room for the antialiased edge. An offset of 2 and a blur of 6
    // give 10. Image origin, size and clipping all depend on this value, so it must stay the same
    // function of the parameters everywhere.
    if (params.shadow_alpha > 0.0) return std::abs(params.shadow_offset) + params.shadow_blur + 2;
    return 2;
}

std::vector<uint32_t> render_shape_argb(const ShapeParams& params) {
    return render_shape(
        params, [](Rgb32 row) { return pack_argb(255, row); },
        [](const Sample& s) { return argb_of(s); });
}

std::vector<uint32_t> render_shape_opaque(const ShapeParams& params) {
    return render_shape(
        params, [](Rgb32 row) { return pack_argb(0, row); },
        [&params](const Sample& s) { return opaque_of(s, params.backdrop); });
}

// Blends p, with straight alpha in its top byte, over q, whose top byte is ignored. The result has
// a zero top byte. Division truncates: 200 over 100 at alpha 128 is 38300 / 255 = 150. Each
// channel stays within 0..255, so nothing carries into the next one.
uint32_t blend_over(uint32_t p, uint32_t q) {
    const uint32_t alpha = p >> 24;
    if (alpha == 255) return p & 0xFFFFFF;
    if (alpha == 0) return q & 0xFFFFFF;
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t pc = (p >> shift) & 255, qc = (q >> shift) & 255;
        result |= ((pc * alpha + qc * (255 - alpha)) / 255) << shift;
    }
    return result;
}

// ---- Shape cache ----

uint64_t shape_params_hash(const ShapeParams& params) {
    uint64_t hash = 14695981039346656037ull;
    for (int32_t v : {params.w, params.h, params.radius, params.border_width, params.shadow_offset,
                      params.shadow_blur}) {
        fold(hash, static_cast<uint64_t>(static_cast<int64_t>(v)));
    }
    // Zero is left out so that 0.0 and -0.0, which compare equal, also hash alike; equal keys must
    // never hash differently.
    if (params.shadow_alpha != 0.0) hash ^= std::hash<double>{}(params.shadow_alpha);
    for (Rgb32 c : {params.top, params.bottom, params.border, params.backdrop}) {
        fold(hash, packed_colour(c));
    }
    return hash;
}

ShapeCache& shape_cache() {
    // Created once (its initialisation guarded against races) and never destroyed, like every
    // record that lives until the process ends.
    static ShapeCache& cache = *[] {
        auto* fresh = new ShapeCache;
        fresh->entries.max_load_factor(1.0f);
        return fresh;
    }();
    return cache;
}

// Returns a reference into the cache. It stays usable only until a later miss empties the table,
// so use it before asking for another shape and do not store it.
const ShapeImage& cached_shape(const ShapeParams& params) {
    ShapeCache& cache = shape_cache();
    auto found = cache.entries.find(params);
    if (found != cache.entries.end()) return found->second;
    ShapeImage image;
    image.params = params;
    image.margin = shape_margin(params);
    image.width = params.w + 2 * image.margin;
    image.height = params.h + 2 * image.margin;
    // Rendered before the cache is touched, so running out of memory here leaves the existing
    // entries as they were.
    image.pixels = render_shape_argb(params);
    // Drops everything at once instead of tracking use. The test runs before the insert, so the
    // new image survives, and the table can reach limit + 1 entries before it is emptied.
    if (cache.entries.size() > ShapeCache::limit) cache.entries.clear();
    return cache.entries.emplace(params, std::move(image)).first->second;
}

// ---- Drawing ----

namespace {

// The largest image side the X protocol can address (coordinates and sizes are 16-bit).
constexpr int64_t max_image_side = 32767;

// Looks at the default visual and depth because put_pixels builds its images from those same two.
bool screen_can_rasterise(Display* display) {
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    return visual != nullptr && visual->c_class == TrueColor && DefaultDepth(display, screen) >= 24;
}

// Reading back an unviewable window or querying a vanished drawable is answered by the server
// with an error; the stock handler would end the process. While a trap is armed those two
// errors are recorded instead, and every other error still goes to the previous handler.
XErrorHandler trap_previous_handler = nullptr;
bool trap_caught = false;

int trap_handler(Display* display, XErrorEvent* event) {
    // Filters by request, not by error code, so a late error from an earlier drawing request still
    // reaches the previous handler.
    if (event->request_code == X_GetImage || event->request_code == X_GetGeometry) {
        trap_caught = true;
        return 0;
    }
    return trap_previous_handler != nullptr ? trap_previous_handler(display, event) : 0;
}

// Arms the trap for the lifetime of the object. Two must not be alive together: the second would
// save trap_handler as the previous handler, and an unrelated error would then make it call itself
// without end. The two users below each hold one only within their own call.
struct ReadBackTrap {
    ReadBackTrap() {
        trap_caught = false;
        trap_previous_handler = XSetErrorHandler(trap_handler);
    }
    ~ReadBackTrap() { XSetErrorHandler(trap_previous_handler); }
    ReadBackTrap(const ReadBackTrap&) = delete;
    ReadBackTrap& operator=(const ReadBackTrap&) = delete;
};

bool query_drawable_size(Display* display, Drawable drawable, int64_t& width, int64_t& height) {
    ReadBackTrap trap;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // The call waits for the server's reply, so an error for it arrives while the trap is still
    // armed.
    if (!XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth)) return false;
    width = w;
    height = h;
    return !trap_caught;
}

XImage* read_back(Display* display, Drawable drawable, int x, int y, int w, int h) {
    ReadBackTrap trap;
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image != nullptr && trap_caught) {
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

// The drawable's pixel at (x, y) of a read-back image, as 0x..RRGGBB.
uint32_t read_pixel(const XImage* image, bool direct, int x, int y) {
    // XGetPixel copes with other pixel layouts but costs a call per pixel. The direct path
    // assembles the bytes itself, lowest first, so it gives the same value whatever the host's
    // byte order.
    if (!direct) return static_cast<uint32_t>(XGetPixel(const_cast<XImage*>(image), x, y));
    const auto* bytes = reinterpret_cast<const unsigned char*>(image->data) +
                        static_cast<int64_t>(y) * image->bytes_per_line + int64_t{x} * 4;
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// Wraps 32-bit 0x00RRGGBB words in a client image and sends it; the words stay ours.
bool put_pixels(Display* display, Drawable drawable, GC gc, std::vector<uint32_t>& pixels, int x,
                int y, int w, int h) {
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 32, w * 4);
    if (image == nullptr) return false;
    // The words were written in the host's byte order, while XCreateImage fills in the display's.
    // Stating the real order lets Xlib swap when the server differs.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image->bits_per_pixel = 32;
    image->bytes_per_line = w * 4;
    // Needed after editing the fields by hand: it checks them and sets up the image's access
    // functions again.
    const bool usable = XInitImage(image) != 0;
    if (usable) {
        XPutImage(display, drawable, gc, image, 0, 0, x, y, static_cast<unsigned>(w),
                  static_cast<unsigned>(h));
    }
    // XDestroyImage would free the data, which belongs to the vector, so the pointer is detached
    // first.
    image->data = nullptr;
    XDestroyImage(image);
    return usable;
}

// Half-open in drawable coordinates: x1 and y1 are the first column and row outside. They are
// 64-bit because a box position near the int limits plus a margin would overflow.
struct ClipRect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The cached image blended over what the drawable shows under the clipped rectangle.
std::vector<uint32_t> blend_read_back(const ShapeImage& shape, const XImage* back,
                                      const ClipRect& clip, int64_t left, int64_t top) {
    const int64_t cw = clip.x1 - clip.x0, ch = clip.y1 - clip.y0;
    // Only 32-bit pixels stored lowest byte first match the layout that read_pixel's direct path
    // assumes.
    const bool direct = back->bits_per_pixel == 32 && back->byte_order == LSBFirst;
    std::vector<uint32_t> out(static_cast<std::size_t>(cw * ch));
    for (int64_t row = 0; row < ch; ++row) {
        // Skips the part of the image cut off above and to the left. With left = -3 the clip
        // starts at 0, so copying begins at source column 3.
        const uint32_t* src = shape.pixels.data() + (clip.y0 - top + row) * shape.width +
                              (clip.x0 - left);
        uint32_t* dst = out.data() + row * cw;
        for (int64_t col = 0; col < cw; ++col) {
            const uint32_t p = src[col];
            const uint32_t alpha = p >> 24;
            if (alpha == 255) {
                // Opaque pixels never need the old contents, so the read-back is consulted only
                // for the rest.
                dst[col] = p & 0xFFFFFF;
            } else {
                const uint32_t q =
                    read_pixel(back, direct, static_cast<int>(col), static_cast<int>(row));
                dst[col] = alpha == 0 ? q & 0xFFFFFF : blend_over(p, q);
            }
        }
    }
    return out;
}

bool draw_blended(Display* display, Drawable drawable, GC gc, const ShapeImage& shape,
                  XImage* back, const ClipRect& clip, int64_t left, int64_t top) {
    std::vector<uint32_t> out = blend_read_back(shape, back, clip, left, top);
    XDestroyImage(back);
    return put_pixels(display, drawable, gc, out, static_cast<int>(clip.x0),
                      static_cast<int>(clip.y0), static_cast<int>(clip.x1 - clip.x0),
                      static_cast<int>(clip.y1 - clip.y0));
}

// Without a read-back the box is drawn over the theme background instead of the window contents.
bool draw_opaque(Display* display, Drawable drawable, GC gc, const ShapeImage& shape,
                 int64_t left, int64_t top) {
    // Rendered afresh on each call, because the cached words carry alpha while these have the
    // backdrop mixed in. The whole image is sent, unclipped, and the server discards what falls
    // outside the drawable.
    std::vector<uint32_t> pixels = render_shape_opaque(shape.params);
    return put_pixels(display, drawable, gc, pixels, static_cast<int>(left),
                      static_cast<int>(top), shape.width, shape.height);
}

ShapeParams shape_params_for(int64_t w, int64_t h, int radius, Rgb32 top, Rgb32 bottom,
                             Rgb32 border, double shadow_factor) {
    const ShapeMetrics& metrics = shape_metrics();
    ShapeParams p;
    p.w = static_cast<int32_t>(w);
    p.h = static_cast<int32_t>(h);
    // A radius above half the shorter side would make opposite corners overlap; a 180 x 34 box is
    // limited to 17.
    p.radius = std::min(radius, std::min(p.w, p.h) >> 1);
    p.border_width = metrics.shape_border_width;
    p.shadow_offset = metrics.shadow_offset;
    p.shadow_blur = metrics.shadow_blur;
    // A factor of 0 turns the shadow off, which also shrinks the margin to 2.
    p.shadow_alpha = shadow_factor * metrics.shadow_alpha;
    p.top = top;
    p.bottom = bottom;
    p.border = border;
    p.backdrop = metrics.backdrop;
    return p;
}

bool draw_shape_unguarded(Display* display, Drawable drawable, GC gc, int x0, int y0,
                          const ShapeParams& params) {
    const int margin = shape_margin(params);
    // Checked again with the margin, since a box that fits by itself may not fit with its shadow.
    // It comes before rendering so that no oversized image is allocated or cached.
    if (int64_t{params.w} + 2 * margin > max_image_side ||
        int64_t{params.h} + 2 * margin > max_image_side) {
        return false;
    }
    const ShapeImage& shape = cached_shape(params);
    int64_t drawable_w = 0, drawable_h = 0;
    if (!query_drawable_size(display, drawable, drawable_w, drawable_h)) return false;
    const int64_t left = int64_t{x0} - margin, top = int64_t{y0} - margin;
    const ClipRect clip{std::max<int64_t>(0, left), std::max<int64_t>(0, top),
                        std::min(drawable_w, left + shape.width),
                        std::min(drawable_h, top + shape.height)};
    // Nothing of the shape is visible, which counts as drawn; returning false would make the
    // caller draw it again by other means.
    if (clip.empty()) return true;
    XImage* back = read_back(display, drawable, static_cast<int>(clip.x0),
                             static_cast<int>(clip.y0), static_cast<int>(clip.x1 - clip.x0),
                             static_cast<int>(clip.y1 - clip.y0));
    if (back != nullptr) return draw_blended(display, drawable, gc, shape, back, clip, left, top);
    return draw_opaque(display, drawable, gc, shape, left, top);
}

}  // namespace

bool draw_shape(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                int radius, Rgb32 top, Rgb32 bottom, Rgb32 border, double shadow_factor) {
    // Widened before subtracting, because corners far apart would overflow int. The limit test
    // below also makes the later narrowing to 32 bits lossless.
    const int64_t w = int64_t{x1} - x0, h = int64_t{y1} - y0;
    if (w <= 2 || h <= 2 || !screen_can_rasterise(display)) return false;
    if (w > max_image_side || h > max_image_side) return false;
    const ShapeParams params = shape_params_for(w, h, radius, top, bottom, border, shadow_factor);
    try {
        return draw_shape_unguarded(display, drawable, gc, x0, y0, params);
    } catch (const std::bad_alloc&) {
        return false;  // the caller draws the box with X primitives instead
    }
}
