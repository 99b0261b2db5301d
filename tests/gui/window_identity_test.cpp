// Who the window tells the window manager it is, read back with xprop and Xlib from a second
// client: WM_CLASS, _NET_WM_NAME, the owner (_NET_WM_PID with WM_CLIENT_MACHINE), the size
// hints and _NET_WM_ICON, whose pixels are those of the installed icon files (decoded by
// libpng). Xvfb runs no window manager, so nothing here depends on one.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/gui/x_session.h"

namespace {

namespace fs = std::filesystem;

// Each test starts the program through the fixture's launch(), which finds the window by this
// title, then compares the properties read from outside with literal text or with files on disk.
// Text properties go through xprop(), which runs a child process and returns its output. The icon
// needs exact pixels, so icon_property() fetches its words through Xlib and icon_file_pixels()
// supplies the expected ones. A test may launch several times, since launch() and TearDown() both
// end the running program through close(), which also checks its exit status.
const std::string title = "linetally - suite_tileset";
const fs::path icon_dir = LINETALLY_ICON_DIR;

// A file that cannot be opened gives an empty string, so the caller's search for a key in it then
// fails.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The icon file of one size as 0xAARRGGBB words, the layout of _NET_WM_ICON.
std::vector<uint32_t> icon_file_pixels(int size) {
    std::string n = std::to_string(size);
    fs::path path = icon_dir / (n + "x" + n) / "apps/linetally.png";
    png_image image;
    // libpng's simplified API needs the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGRA;  // little-endian words 0xAARRGGBB
    std::vector<uint32_t> pixels(image.width * image.height);
    // The width is compared here and the height by the caller's word count: a 48 by 40 file gives
    // 1920 words where 2304 are expected. A wrong width skips the finishing read, which would have
    // released libpng's state, so it is freed by hand.
    if (image.width != static_cast<unsigned>(size) ||
        !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return pixels;
}

std::string host_name() {
    // The zeroed array has one byte more than gethostname may fill, so the name is terminated even
    // if it was cut.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

class WindowIdentity : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.name().empty()) << "no Xvfb";
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char name[] = "/tmp/linetally-identity-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        close();
        fs::remove_all(dir_);
    }

    void launch(const std::string& program, const std::vector<std::string>& args = {},
                std::map<std::string, std::optional<std::string>> env = {}) {
        // This comes before driver_ is replaced, because close() sends the delete request to the
        // old window through the old driver.
        close();
        env["DISPLAY"] = server_.name();
        // try_emplace keeps an entry the caller passed, so a test can set RESOURCE_NAME itself;
        // DISPLAY above is overwritten in any case.
        env.try_emplace("RESOURCE_NAME", std::nullopt);
        for (const char* name : {"PLAINKIT_THEME", "PLAINKIT_RENDER_MODE", "PLAINKIT_ROUNDED", "PLAINKIT_NO_CACHE"}) {
            env.try_emplace(name, std::nullopt);
        }
        app_ = std::make_unique<xtest::Child>(program, xtest::ChildOptions{args, env});
        driver_ = std::make_unique<xtest::Driver>(server_.name());
        ASSERT_NE(driver_->display(), nullptr);
        window_ = driver_->find_window(title);
        ASSERT_NE(window_, 0u) << "stderr: " << app_->err();
    }
    void close() {
        // With no program or no window found there is nothing to ask to close, so repeated calls
        // do nothing.
        if (app_ == nullptr || window_ == 0) return;
        driver_->send_delete(window_);
        EXPECT_EQ(app_->wait_exit(), 0);
        app_.reset();
        window_ = 0;
    }

    // xprop's line for one property of the window.
    std::string xprop(const std::string& property) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", window_);
        ProcessResult r = run("xprop", {"-display", server_.name(), "-id", id, property});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // xprop() above can already use this type, because member function bodies are compiled with
    // the whole class known.
    struct ProcessResult {
        std::string out, err;
        int status = -1;
    };
    ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
        xtest::Child child(program_path(program), xtest::ChildOptions{args, {}});
        ProcessResult r;
        r.status = child.wait_exit();
        r.out = child.out();
        r.err = child.err();
        return r;
    }
    // Takes the first executable match in this order and does not consult PATH. If there is none,
    // the test is marked failed but goes on with the bare name.
    static std::string program_path(const std::string& name) {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            std::string candidate = std::string(dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh installs it)";
        return name;
    }

    // The window's _NET_WM_ICON as the words Xlib hands back.
    std::vector<unsigned long> icon_property() {
        Display* d = driver_->display();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> words;
        // The length counts 32-bit items. The five expected icons need 24064 pixels and 10 size
        // words, far below 1 << 24, so one call fetches everything and no bytes are left.
        if (XGetWindowProperty(d, window_, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 24, False,
                               XA_CARDINAL, &type, &format, &count, &left, &data) != Success) {
            return words;
        }
        EXPECT_EQ(type, XA_CARDINAL);
        EXPECT_EQ(format, 32);
        EXPECT_EQ(left, 0u);
        // Xlib hands format-32 items over as longs, sign-extended on the way: the property's
        // own values are their low 32 bits.
        const long* values = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; data != nullptr && i < count; ++i) {
            // With 64-bit longs the pixel 0xFF102030 arrives as 0xFFFFFFFFFF102030, and the mask
            // restores it for comparison with the file's uint32_t.
            words.push_back(static_cast<unsigned long>(values[i]) & 0xFFFFFFFFul);
        }
        XFree(data);
        return words;
    }

    // Declared first and so destroyed last: the program and the driver's connection go before the
    // server they use.
    xtest::XServer server_;
    std::unique_ptr<xtest::Child> app_;
    std::unique_ptr<xtest::Driver> driver_;
    Window window_ = 0;
    std::string dir_;
};

TEST_F(WindowIdentity, ClassNameOwnerAndSizeHints) {
    launch(LINETALLY_BIN);
    EXPECT_EQ(xprop("WM_CLASS"), "WM_CLASS(STRING) = \"linetally\", \"Linetally\"\n");
    EXPECT_EQ(xprop("_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n");
    EXPECT_EQ(xprop("WM_NAME"), "WM_NAME(STRING) = \"" + title + "\"\n");
    EXPECT_EQ(xprop("_NET_WM_PID"), "_NET_WM_PID(CARDINAL) = " + std::to_string(app_->pid()) + "\n");
    EXPECT_EQ(xprop("WM_CLIENT_MACHINE"), "WM_CLIENT_MACHINE(STRING) = \"" + host_name() + "\"\n");
    const std::string hints = xprop("WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 200 by 150\n"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified location: 20, 20\n"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified size: 760 by 560\n"), std::string::npos) << hints;

    // The class is the one the desktop entry names for startup notification and grouping.
    const std::string entry = read_file(fs::path(LINETALLY_SOURCE_DIR) / "docs/linetally.desktop");
    // The leading newline ties the match to the start of a line.
    const std::string key = "\nStartupWMClass=";
    const std::size_t at = entry.find(key);
    ASSERT_NE(at, std::string::npos);
    // at is the newline before the key, so the search for the line's end starts one further. With
    // at = 100 and a 16-character key, the value starts at 116; a newline at 125 gives length 9,
    // "Linetally". Without a final newline, substr stops at the end of the text.
    const std::string startup_class = entry.substr(at + key.size(), entry.find('\n', at + 1) - at - key.size());
    EXPECT_EQ(xprop("WM_CLASS"), "WM_CLASS(STRING) = \"linetally\", \"" + startup_class + "\"\n");

    // Size hints follow the options; the minimum stays the smallest size they accept.
    launch(LINETALLY_BIN, {"--geometry", "200x150"});
    // A size from --geometry is flagged as user specified, while the default and --fullscreen
    // sizes are program specified.
    EXPECT_NE(xprop("WM_NORMAL_HINTS").find("user specified size: 200 by 150\n"), std::string::npos);
    EXPECT_NE(xprop("WM_NORMAL_HINTS").find("program specified minimum size: 200 by 150\n"), std::string::npos);
    launch(LINETALLY_BIN, {"--fullscreen"});
    EXPECT_NE(xprop("WM_NORMAL_HINTS").find("program specified size: 1278 by 1022\n"), std::string::npos);
}

TEST_F(WindowIdentity, InstanceNameFollowsResourceNameThenTheProgramName) {
    // The link gives the same binary a second program name, which shows whether the instance part
    // follows the name it was started by.
    const std::string link = dir_ + "/tally-view";
    fs::create_symlink(LINETALLY_BIN, link);
    struct Case {
        std::string program;
        std::optional<std::string> resource_name;
        std::string instance;
    };
    const Case cases[] = {
        {link, std::nullopt, "tally-view"},
        {link, "counts", "counts"},
        {LINETALLY_BIN, "", "linetally"},  // an empty RESOURCE_NAME is no name
    };
    for (const Case& c : cases) {
        launch(c.program, {}, {{"RESOURCE_NAME", c.resource_name}});
        EXPECT_EQ(xprop("WM_CLASS"), "WM_CLASS(STRING) = \"" + c.instance + "\", \"Linetally\"\n") << c.program;
    }
}

TEST_F(WindowIdentity, IconPropertyHoldsTheIconFilesPixelsInEverySize) {
    launch(LINETALLY_BIN);
    const std::vector<unsigned long> words = icon_property();
    std::vector<int> sizes;
    // Each icon is a width, a height and then its pixels. The 16-pixel icon takes 258 words, so
    // the next starts at 258 and the one after its 1026 words at 1284.
    for (std::size_t at = 0; at + 2 <= words.size();) {
        const unsigned long width = words[at], height = words[at + 1];
        ASSERT_EQ(width, height);
        // Checked before any pixel is read, so the index below stays inside words.
        ASSERT_LE(at + 2 + width * height, words.size()) << "icon of " << width << " cut short";
        const int size = static_cast<int>(width);
        sizes.push_back(size);
        std::vector<uint32_t> file = icon_file_pixels(size);
        // A missing or unreadable file comes back empty and is caught here.
        ASSERT_EQ(file.size(), width * height) << "no icon file of size " << size;
        for (std::size_t i = 0; i < file.size(); ++i) {
            ASSERT_EQ(words[at + 2 + i], file[i]) << "size " << size << ", pixel " << i;
        }
        at += 2 + width * height;
    }
    // Fixes the order as well as the set of sizes, and fails for an empty property, for which the
    // loop never runs.
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));
    const std::string summary = xprop("_NET_WM_ICON");
    EXPECT_NE(summary.find("Icon (16 x 16):"), std::string::npos) << summary.substr(0, 200);
}

}  // namespace
