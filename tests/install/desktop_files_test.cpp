// What a desktop reads besides the binary: the icon files drawn at build time (decoded by
// libpng, not by our encoder), the AppStream record (appstreamcli), the desktop entry
// (desktop-file-validate) and how the three meet in an installed tree.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/install/tools.h"

namespace {


const std::string kBinary = LINETALLY_BIN;
const std::string kSource = LINETALLY_SOURCE_DIR;
const std::string kBuild = LINETALLY_BUILD_DIR;
const fs::path kIconDir = LINETALLY_ICON_DIR;
const std::string kDesktopEntry = kSource + "/docs/linetally.desktop";
const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// ---- reading the files ------------------------------------------------------------------------

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

struct Icon {
    bool ok = false;
    std::string message;
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    Rgba at(int x, int y) const {
        const uint8_t* p = &bytes[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

Icon decode_rgba(const fs::path& path) {
    Icon icon;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        icon.message = image.message;
        return icon;
    }
    image.format = PNG_FORMAT_RGBA;
    icon.bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.bytes.data(), 0, nullptr)) {
        icon.message = image.message;
        png_image_free(&image);
        return icon;
    }
    icon.ok = true;
    icon.width = static_cast<int>(image.width);
    icon.height = static_cast<int>(image.height);
    return icon;
}

fs::path icon_file(const fs::path& hicolor, int size) {
    std::string n = std::to_string(size);
    return hicolor / (n + "x" + n) / "apps/linetally.png";
}

// The value of `key=` in a desktop entry, or empty.
std::string desktop_value(const std::string& entry, const std::string& key) {
    for (const std::string& line : lines_of(entry)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// The start tag "<tag ...>" of the first such element in the record (its attributes
// included), and where its content begins; npos when there is none.
std::size_t start_tag(const std::string& xml, const std::string& tag, std::string& attributes) {
    for (std::size_t at = xml.find("<" + tag); at != std::string::npos; at = xml.find("<" + tag, at + 1)) {
        std::size_t after = at + 1 + tag.size();
        if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '\n')) continue;
        std::size_t end = xml.find('>', after);
        if (end == std::string::npos) return end;
        attributes = xml.substr(after, end - after);
        return end + 1;
    }
    return std::string::npos;
}

// The text of the first <tag ...>text</tag> in the record.
std::string xml_text(const std::string& xml, const std::string& tag) {
    std::string attributes;
    std::size_t content = start_tag(xml, tag, attributes);
    if (content == std::string::npos) return "";
    return xml.substr(content, xml.find('<', content) - content);
}

// The value of one attribute of the first <tag ...> in the record.
std::string xml_attribute(const std::string& xml, const std::string& tag, const std::string& name) {
    std::string attributes;
    if (start_tag(xml, tag, attributes) == std::string::npos) return "";
    std::size_t at = attributes.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return attributes.substr(at, attributes.find('"', at) - at);
}

fs::path metainfo_file() {
    for (const auto& entry : fs::directory_iterator(kBuild)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".metainfo.xml")) return entry.path();
    }
    return {};
}

// ---- the icon files ---------------------------------------------------------------------------

// A bar: rows whose dark run starts at the same column, and how long the run is.
struct Bar {
    int first_row = 0, rows = 0, left = 0, length = 0;
};

// Dark, opaque pixels (the bars) found row by row.
std::vector<Bar> bars_of(const Icon& icon) {
    std::vector<Bar> bars;
    bool in_bar = false;
    for (int y = 0; y < icon.height; ++y) {
        int left = -1, length = 0;
        for (int x = 0; x < icon.width; ++x) {
            Rgba p = icon.at(x, y);
            if (p.a == 255 && p.r < 100) {
                if (left < 0) left = x;
                ++length;
            }
        }
        if (left < 0) {
            in_bar = false;
            continue;
        }
        if (!in_bar) bars.push_back({y, 0, left, 0});
        in_bar = true;
        bars.back().rows++;
        bars.back().left = std::min(bars.back().left, left);
        bars.back().length = std::max(bars.back().length, length);
    }
    return bars;
}

TEST(IconFiles, EverySizeDecodesAsARoundedTileWithFallingBars) {
    for (int size : kIconSizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const fs::path path = icon_file(kIconDir, size);
        Icon icon = decode_rgba(path);
        ASSERT_TRUE(icon.ok) << path << ": " << icon.message;
        EXPECT_EQ(icon.width, size);
        EXPECT_EQ(icon.height, size);
        EXPECT_EQ(read_file(path)[25], '\x06') << "colour type: RGB with alpha";

        // Transparent corners and margin, an opaque tile between them.
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}, {size / 2, 1}}) {
            EXPECT_EQ(icon.at(x, y).a, 0) << x << "," << y;
        }
        EXPECT_EQ(icon.at(1, size / 2).a, 0);
        EXPECT_EQ(icon.at(size / 2, size - 2).a, 0);
        // The left edge is in the border band; below the bars, the tile's own gradient.
        const int border = std::max(1, (size + 16) / 32);
        Rgba edge = icon.at(2, size / 2), inside = icon.at(size / 2, size - 2 - border - 2);
        EXPECT_EQ(edge.a, 255);
        EXPECT_EQ(inside.a, 255);
        EXPECT_TRUE(inside.r == inside.g && inside.g == inside.b && inside.r >= 214 && inside.r <= 240)
            << "tile " << inside.r << "," << inside.g << "," << inside.b;
        EXPECT_LT(edge.r, inside.r) << "the border is darker than the tile";

        // Three bars on small icons, four from 32 pixels, left-aligned, each shorter than the
        // one above it, all inside the tile.
        std::vector<Bar> bars = bars_of(icon);
        ASSERT_EQ(bars.size(), size < 32 ? 3u : 4u);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_EQ(bars[i].left, bars[0].left) << "bar " << i;
            EXPECT_GT(bars[i].left, 3);
            EXPECT_LT(bars[i].left + bars[i].length, size - 3);
            if (i > 0) {
                EXPECT_LT(bars[i].length, bars[i - 1].length) << "bar " << i;
            }
        }
    }
}

// ---- the desktop entry ------------------------------------------------------------------------

TEST(DesktopEntryForTheDesktop, NamesTheIconAndTheWindowClass) {
    const std::string entry = read_file(kDesktopEntry);
    EXPECT_EQ(desktop_value(entry, "Icon"), "linetally");
    // The window's WM_CLASS class (checked on the window by the GUI tests).
    EXPECT_EQ(desktop_value(entry, "StartupWMClass"), "Linetally");
    ProcessResult r = run_tool("desktop-file-validate", {kDesktopEntry});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

// ---- the AppStream record ---------------------------------------------------------------------

TEST(AppStream, PassesTheValidatorWithoutAnyRemark) {
    const fs::path record = metainfo_file();
    ASSERT_FALSE(record.empty()) << "no .metainfo.xml in " << kBuild;
    ProcessResult r = run_tool("appstreamcli", {"validate", "--no-net", "--pedantic", "--no-color", record.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Infos and pedantic remarks do not fail the validator; there are none either.
    EXPECT_EQ(r.out.find(": "), std::string::npos) << r.out;
}

TEST(AppStream, RecordsWhatTheProgramAndItsFilesSay) {
    const fs::path record = metainfo_file();
    ASSERT_FALSE(record.empty());
    const std::string xml = read_file(record);

    EXPECT_EQ(record.filename().string(), xml_text(xml, "id") + ".metainfo.xml");
    EXPECT_EQ(xml_text(xml, "project_license"), "MIT");
    EXPECT_EQ(xml_text(xml, "name"), "linetally");
    EXPECT_EQ(xml_text(xml, "summary"), desktop_value(read_file(kDesktopEntry), "Comment"));

    // The release is the version the program prints.
    ProcessResult version = run_process(kBinary, {"--version"});
    EXPECT_EQ("linetally " + xml_attribute(xml, "release", "version") + "\n", version.out);
    // Its date is the one the changelog gives that release.
    const std::string heading = "\n## [" + xml_attribute(xml, "release", "version") + "] - ";
    const std::string changelog = read_file(kSource + "/CHANGELOG.md");
    const std::size_t dated = changelog.find(heading);
    ASSERT_NE(dated, std::string::npos) << heading;
    EXPECT_EQ(xml_attribute(xml, "release", "date"), changelog.substr(dated + heading.size(), 10));

    // The launchable is the desktop entry as installed, and the screenshot is the one in docs/.
    EXPECT_EQ(xml_text(xml, "launchable"), fs::path(kDesktopEntry).filename().string());
    const std::string screenshot = read_file(kSource + "/docs/screenshot.png");
    ASSERT_GE(screenshot.size(), 24u);
    auto be32 = [&](std::size_t at) {
        return std::to_string((uint32_t{static_cast<uint8_t>(screenshot[at])} << 24) |
                              (uint32_t{static_cast<uint8_t>(screenshot[at + 1])} << 16) |
                              (uint32_t{static_cast<uint8_t>(screenshot[at + 2])} << 8) |
                              uint32_t{static_cast<uint8_t>(screenshot[at + 3])});
    };
    EXPECT_EQ(xml_attribute(xml, "image", "width"), be32(16));
    EXPECT_EQ(xml_attribute(xml, "image", "height"), be32(20));
    const std::string image = xml_text(xml, "image");
    EXPECT_EQ(image.rfind("https://", 0), 0u) << image;
    EXPECT_NE(image.find("/v" + xml_attribute(xml, "release", "version") + "/docs/screenshot.png"), std::string::npos)
        << image;
}

// ---- an installed tree ------------------------------------------------------------------------

// The record, the desktop entry it launches and the icon that entry names, installed together.
TEST(InstalledDesktopFiles, RecordEntryAndIconsFindEachOther) {
    TempDir prefix;
    ASSERT_FALSE(prefix.path.empty());
    ProcessResult install = run_process(CMAKE_COMMAND, {"--install", kBuild, "--prefix", prefix.path.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const fs::path share = prefix.path / "share";
    ProcessResult tree = run_tool("appstreamcli", {"validate-tree", "--no-net", "--pedantic", "--no-color",
                                                   prefix.path.string()});
    EXPECT_EQ(tree.status, 0) << tree.out << tree.err;
    const fs::path entry = share / "applications/linetally.desktop";
    ProcessResult desktop = run_tool("desktop-file-validate", {entry.string()});
    EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;

    const std::string icon_name = desktop_value(read_file(entry), "Icon");
    ASSERT_FALSE(icon_name.empty());
    for (int size : kIconSizes) {
        std::string n = std::to_string(size);
        fs::path installed = share / "icons/hicolor" / (n + "x" + n) / "apps" / (icon_name + ".png");
        EXPECT_EQ(read_file(installed), read_file(icon_file(kIconDir, size))) << installed;
    }
    EXPECT_EQ(read_file(share / "zsh/vendor-completions/_linetally"), read_file(kSource + "/completions/_linetally"));
    EXPECT_EQ(read_file(share / "fish/vendor_completions.d/linetally.fish"),
              read_file(kSource + "/completions/linetally.fish"));

    ProcessResult uninstall = run_process(CMAKE_COMMAND, {"-DLINETALLY_MANIFEST=" + kBuild + "/installed-files.txt",
                                                          "-P", kSource + "/cmake/Packaging.cmake"});
    EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
