#pragma once
// The common options shared by every road, the help text and the theme listing.
#include <cstdint>
#include <string>
#include <vector>

struct Theme;

struct CommonOptions {
    const Theme* theme = nullptr;
    int32_t width = 0;    // 0 = not given
    int32_t height = 0;   // 0 = not given
    bool fullscreen = false;
    std::string screenshot_path;
    int verbosity = 0;    // -1 quiet, 0 normal, 1 verbose
    std::string render_mode;  // "immediate", "dirty", "retained", "prerender" or empty
    bool prerender = false;
    std::vector<std::string> passed_args;
};

// The process-wide record, filled once by parse_common_options.
CommonOptions& common_options();

// Outcome: 0 continue, 1 stop with status 0, 2 stop with status 2, 3 stop with status 1
// (help, version or the theme listing could not be written to standard output).
int parse_common_options(int argc, char** argv, const char* app_name, const char* version,
                         const char* app_help_line, const std::vector<std::string>& app_option_names);

std::string common_help_text(const char* app_name, const char* app_help_line);
