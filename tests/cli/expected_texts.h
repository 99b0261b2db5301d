/*
 * Supplies the literal output that process tests compare with standard output and standard error,
 * byte for byte. The two functions put an error line in front of one of the long texts, so a
 * wording change in the help or theme list reaches every expected error as well. The three sample
 * constants belong together: the rows and the summary are the default count of the sample bytes,
 * and changing one means working out the others again.
 */
#pragma once
// The program's fixed texts as the user sees them, written out in full so that the tests
// compare against the words themselves rather than against the code that builds them.
#include <string>

// Serves both as the complete answer to --help on standard output and as the tail of a usage error
// on standard error. Column spacing and the final newline are part of the comparison.
inline const std::string help_text =
    "usage: linetally [common options] [app options]\n"
    "app options: --ignore-case --logic --min-count --selftest --sort (common options come first; --logic ... is verbatim)\n"
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; PLAINKIT_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         PLAINKIT_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

// The order of the themes matters, since the text is compared as a whole.
inline const std::string theme_list_text =
    "Available themes (--theme <name> or PLAINKIT_THEME=<name>):\n"
    "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
    "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
    "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
    "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
    "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
    "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
    "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
    "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
    "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
    "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
    "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
    "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";

// Six lines: apple three times, banana twice and Apple once. Upper and lower case count as
// different lines, which gives three distinct ones.
inline const std::string sample_text_bytes = "apple\nbanana\napple\nApple\nbanana\napple\n";
// Highest count first, each number right-aligned in seven columns.
inline const std::string sample_rows = "      3  apple\n      2  banana\n      1  Apple\n";
inline const std::string sample_summary = "linetally: 3 distinct line(s) in 6 total line(s)\n";

// For "--geometry needs WxH" this gives "error: --geometry needs WxH", a newline, then the whole
// help.
inline std::string usage_error(const std::string& message) { return "error: " + message + "\n" + help_text; }
// Carries the theme list where usage_error carries the help; an empty name shows as a pair of
// quotes.
inline std::string unknown_theme(const std::string& name) {
    return "error: unknown theme '" + name + "'\n" + theme_list_text;
}
