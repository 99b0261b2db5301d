// Build-time tool: writes the icon as DIR/NxN/apps/linetally.png for every size N given,
// through the project's own PNG encoder. Usage: write_icons DIR N...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "icon/app_icon.h"
#include "shot/png.h"

namespace {

// A size from the command line, or 0 when the word is not one from 16 to 1024.
int32_t size_of(const char* word) {
    char* end = nullptr;
    long value = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || value < 16 || value > 1024) return 0;
    return static_cast<int32_t>(value);
}

bool write_icon(const std::string& dir, int32_t size) {
    const std::string n = std::to_string(size);
    const std::string path = dir + "/" + n + "x" + n + "/apps/linetally.png";
    std::string error;
    if (write_png_rgba(path, size, size, icon_rgba_bytes(render_app_icon(size)), error)) return true;
    std::fprintf(stderr, "write_icons: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: write_icons DIR SIZE...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        int32_t size = size_of(argv[i]);
        if (size == 0) {
            std::fprintf(stderr, "write_icons: invalid size '%s' (want 16..1024)\n", argv[i]);
            return 2;
        }
        if (!write_icon(argv[1], size)) return 1;
    }
    return 0;
}
