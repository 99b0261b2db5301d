// Encoder speed and memory on the largest window, 7680 x 4320: whole files and the
// separate passes (raw rows, stored stream, CRC-32, Adler-32).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shot/png.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times writing a large synthetic RGB image as a PNG, then the encoder's passes one by one. The
// whole file is written three times and the best run gives the throughput. After that the raw rows
// feed the stored stream and the Adler-32, and the stream feeds the CRC-32. Peak memory is printed
// before those passes, because their buffers could raise it. The output file is deleted at the
// end, also when its path came from the command line.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so only growth between
// two calls can be seen.
long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t width = 7680, height = 4320;
    std::string path = argc > 1 ? argv[1] : "/tmp/linetally-encode-bench.png";
    // The cast makes the product a size_t from the start: 7680 x 4320 x 3 = 99,532,800 bytes, or
    // 94.9 MiB.
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    // Read once the pixels are filled in, so that the later difference leaves them out.
    long baseline = peak_rss_mib();
    double mib = static_cast<double>(pixels.size()) / (1024.0 * 1024.0);
    std::printf("image %dx%d, %.1f MiB of pixels\n", width, height, mib);

    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::string error;
        auto start = Clock::now();
        if (!write_png(path, width, height, pixels, error)) {
            std::fprintf(stderr, "write_png failed: %s\n", error.c_str());
            return 1;
        }
        double took = seconds_since(start);
        if (took < best) best = took;
        std::printf("write_png run %d: %.3f s\n", run + 1, took);
    }
    std::printf("write_png best: %.3f s (%.0f MiB/s)\n", best, mib / best);
    std::printf("peak RSS above the pixel buffer: %ld MiB (pixel buffer %.0f MiB)\n",
                peak_rss_mib() - baseline, mib);

    auto start = Clock::now();
    std::vector<uint8_t> raw = png_raw_data(width, height, pixels);
    std::printf("  raw rows:      %.3f s\n", seconds_since(start));
    start = Clock::now();
    std::vector<uint8_t> stream = zlib_stored_stream(raw);
    std::printf("  stored stream: %.3f s (Adler-32 included)\n", seconds_since(start));
    start = Clock::now();
    volatile uint32_t adler = adler32_of(raw.data(), raw.size());
    std::printf("  Adler-32:      %.3f s\n", seconds_since(start));
    start = Clock::now();
    volatile uint32_t crc = crc32_of(stream.data(), stream.size());
    std::printf("  CRC-32:        %.3f s\n", seconds_since(start));
    (void)adler;
    (void)crc;
    unlink(path.c_str());
    return 0;
}
