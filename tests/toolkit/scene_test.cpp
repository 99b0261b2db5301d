// The scene program run as a real process: PLAINKIT_NO_CACHE switches the colour, font and
// text-width caches off without changing a pixel, and a server without fonts registers no Style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/process.h"
#include "tests/toolkit/private_server.h"

namespace {

// Runs the scene binary as a child process and compares what it prints, because the cache switch
// and the font list are tested through the environment and the server a process starts with. One
// test takes a cached run as the reference and repeats it for several values of the switch. The
// other starts a private server whose font directory lists zero fonts and expects the refusal
// messages on standard output.
ProcessResult run_scene(std::map<std::string, std::optional<std::string>> env) {
    env.emplace("PLAINKIT_ROUNDED", std::nullopt);
    ProcessOptions options;
    options.env = std::move(env);
    return run_process(TOOLKIT_SCENE_BIN, {}, options);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
// For "ab\ncd\n" the start is 3 and the length 5 - 3 = 2, giving "cd". Without a newline, npos + 1
// wraps to 0 and the whole text comes back.
std::string second_line(const std::string& text) {
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST(CacheSwitchProcess, NoCacheDrawsTheSamePicturesWithEmptyCaches) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests through tests/run-with-xvfb.sh";
    const ProcessResult cached = run_scene({{"PLAINKIT_NO_CACHE", std::nullopt}});
    ASSERT_EQ(cached.status, 0) << cached.err;
    EXPECT_NE(first_line(cached.out).find("repeat=same"), std::string::npos) << cached.out;
    const std::string cache_sizes = second_line(cached.out);
    EXPECT_EQ(cache_sizes.find("colours=0"), std::string::npos) << cache_sizes;
    EXPECT_EQ(cache_sizes.find("widths=0"), std::string::npos) << cache_sizes;

    for (const char* off : {"1", "on"}) {
        const ProcessResult r = run_scene({{"PLAINKIT_NO_CACHE", off}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(first_line(r.out), first_line(cached.out)) << off;
        EXPECT_EQ(second_line(r.out), "colours=0 fonts=0 widths=0") << off;
    }
    // Here the whole output must match, cache sizes included, so these values leave the caches
    // filled as in the reference run.
    for (const char* on : {"ON", "0", "", "yes"}) {
        const ProcessResult r = run_scene({{"PLAINKIT_NO_CACHE", on}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, cached.out) << '"' << on << '"';
    }
}

TEST(NoFontProcess, EveryStyleIsRefusedWithTheNamesTried) {
    char directory[] = "/tmp/toolkit-nofont-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string fonts_dir = std::string(directory) + "/fonts.dir";
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // before the server starts.
    std::ofstream(fonts_dir) << "0\n";
    PrivateServer server;
    ASSERT_TRUE(server.start({"64x64x24"}));
    ProcessOptions options;
    options.env = {{"DISPLAY", server.name}};
    const ProcessResult r = run_process(TOOLKIT_SCENE_BIN, {"nofont", directory}, options);
    server.stop();
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(fonts_dir.c_str());
    rmdir(directory);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, helvetica)\n"
              "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, helvetica)\n"
              "Failed to load any font (tried: fixed, helvetica)\n"
              "styles=0\n");
}
