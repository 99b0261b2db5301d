#pragma once
// Compressed streams made by the real tools (gzip, zstd, xz, bzip2) in a private directory,
// and seeded text that puts the awkward bytes of a log everywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

// A directory of its own, removed with what it holds.
struct ScratchDirectory {
    std::string path;
    ScratchDirectory() {
        char pattern[] = "/tmp/linetally-inputs-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchDirectory() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command in the directory; true when it exits 0.
inline bool shell(const ScratchDirectory& directory, const std::string& command) {
    return std::system(("cd '" + directory.path + "' && " + command).c_str()) == 0;
}

// The bytes of `text` compressed by `command`, a filter from standard input to standard output
// ("gzip -6", "zstd -3", "xz", "bzip2"), run on the file `name` in the directory.
inline std::string compress_with(const ScratchDirectory& directory, const std::string& command,
                                 const std::string& text, const std::string& name = "plain") {
    write_file(directory.file(name), text);
    std::string packed = name + ".packed";
    if (!shell(directory, command + " < " + name + " > " + packed)) return {};
    return read_file(directory.file(packed));
}

// Lines of a log with the awkward bytes: CR runs, NULs, long lines, repeats in several
// spellings, and no LF at the end when `final_lf` is false.
inline std::string seeded_log(unsigned seed, std::size_t lines, bool final_lf = true) {
    std::mt19937 random(seed);
    const char* words[] = {"GET /index", "get /INDEX", "POST /login", "error\r", "x\r\r\r", "nul\0tail", "", "\r"};
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        auto pick = static_cast<unsigned>(random() % 10);
        if (pick < 8) text.append(words[pick], std::char_traits<char>::length(words[pick]) + (pick == 5 ? 5 : 0));
        else if (pick == 8) text.append(1000 + random() % 70000, static_cast<char>('a' + random() % 3));
        else text += "id " + std::to_string(random() % 500);
        text += '\n';
    }
    if (!final_lf && !text.empty()) text.back() = 'z';
    return text;
}
