// Writes the inputs of the key benchmarks: a web server's access log in the combined format and
// a syslog-like file. Every byte comes from a fixed seed, so every run times the same files.
//   make_logs DIR [--scale N]    (N divides the line counts; 1 gives about 1.5 GB of access log)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t scale = 1;

std::uint64_t scaled(std::uint64_t n) { return std::max<std::uint64_t>(n / scale, 1); }

// splitmix64: small, fast and the same everywhere.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // Skewed towards small values, as busy clients and popular pages are.
    std::uint64_t skewed(std::uint64_t n) { return below(below(n) + 1); }
};

// Buffered output that reports a failed write once, at the end.
struct Output {
    std::FILE* file = nullptr;
    std::string buffer;
    bool failed = false;
    void put(const char* text, std::size_t length) {
        buffer.append(text, length);
        if (buffer.size() >= (1u << 20)) flush();
    }
    void flush() {
        if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) failed = true;
        buffer.clear();
    }
};

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* const agents[] = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148",
    "curl/7.88.1",
    "Googlebot/2.1 (+http://www.google.com/bot.html)",
};

const char* const sections[] = {"api", "static", "blog", "shop", "user", "img"};

// One request: a client of 400,000 (some very busy), a path of about 300,000, a status that is
// mostly 200, a size, a referrer and an agent.
void access_line(Output& out, Random& r, std::uint64_t n) {
    std::uint64_t client = r.skewed(400'000);
    std::uint64_t page = r.skewed(300'000);
    std::uint64_t roll = r.below(1000);
    int status = roll < 820 ? 200 : roll < 900 ? 304 : roll < 960 ? 404 : roll < 985 ? 302 : roll < 995 ? 500 : 403;
    const char* method = roll % 7 == 0 ? "POST" : "GET";
    const char* version = roll % 5 == 0 ? "HTTP/2.0" : roll % 3 ? "HTTP/1.1" : "HTTP/1.0";
    std::uint64_t second = n / 100;
    char line[512];
    int length = std::snprintf(
        line, sizeof line,
        "%llu.%llu.%llu.%llu - - [%02llu/%s/2026:%02llu:%02llu:%02llu +0000] \"%s /%s/%llu/item%llu.html %s\" %d %llu "
        "\"https://example.org/%s/%llu\" \"%s\"\n",
        static_cast<unsigned long long>(10 + client % 200), static_cast<unsigned long long>(client / 200 % 250),
        static_cast<unsigned long long>(client / 50000 % 250), static_cast<unsigned long long>(client % 251),
        static_cast<unsigned long long>(1 + second / 86400 % 28), months[second / (86400 * 28) % 12],
        static_cast<unsigned long long>(second / 3600 % 24), static_cast<unsigned long long>(second / 60 % 60),
        static_cast<unsigned long long>(second % 60), method, sections[page % 6],
        static_cast<unsigned long long>(page / 6 % 500), static_cast<unsigned long long>(page),
        version, status, static_cast<unsigned long long>(status == 304 ? 0 : 200 + r.below(90'000)), sections[roll % 6],
        static_cast<unsigned long long>(r.skewed(1000)), agents[r.skewed(5)]);
    out.put(line, static_cast<std::size_t>(length));
}

// 7.2 million requests, about 1.5 GB.
void access_log(Output& out) {
    Random r{11};
    for (std::uint64_t n = 0; n < scaled(7'200'000); ++n) access_line(out, r, n);
}

struct Message {
    const char* program;
    const char* format;  // one # (a number below `limit`) and one @ (a word or an id)
    std::uint64_t limit;
};

const Message messages[] = {
    {"CRON", "(root) CMD (run-parts /etc/cron.@) job #", 5000},
    {"sshd", "Accepted publickey for @ from 192.168.#.7 port 52144 ssh2", 256},
    {"sshd", "Failed password for invalid user @ from 203.0.113.# port 41022 ssh2", 256},
    {"kernel", "[#.512034] usb 1-1: new high-speed USB device number 4 using @", 90000},
    {"systemd", "Started Session # of User @.", 5000},
    {"systemd", "session-#.scope: Deactivated successfully (@).", 5000},
    {"postfix/smtpd", "connect from unknown[198.51.100.#] helo=@", 256},
    {"dockerd", "container @ exited with code #", 256},
    {"nginx", "upstream timed out (110: Connection timed out) request id @ after # ms", 5000},
};

// The message with its # replaced by the number and its @ by the word.
std::string expand(const char* format, std::uint64_t number, const char* word) {
    std::string text;
    for (const char* at = format; *at; ++at) {
        if (*at == '#') text += std::to_string(number);
        else if (*at == '@') text += word;
        else text += *at;
    }
    return text;
}

const char* const words[] = {"Daily", "hourly", "Weekly", "admin", "Deploy", "backup", "xhci_hcd", "ROOT"};

// 6 million syslog lines: nine kinds of message with numbers, ids and addresses in them, in
// varying case.
void syslog(Output& out) {
    Random r{12};
    char id[64];
    for (std::uint64_t n = 0; n < scaled(6'000'000); ++n) {
        const Message& message = messages[r.skewed(9)];
        std::uint64_t second = n / 20;
        const char* word = words[r.below(8)];
        if (std::strstr(message.program, "docker") || std::strstr(message.program, "nginx")) {
            std::snprintf(id, sizeof id, "%016llx%04llx", static_cast<unsigned long long>(r.next()),
                          static_cast<unsigned long long>(r.below(65536)));
            word = id;
        }
        std::string text = expand(message.format, r.below(message.limit), word);
        char line[384];
        int length = std::snprintf(line, sizeof line, "%s %2llu %02llu:%02llu:%02llu host%llu %s[%llu]: %s\n",
                                   months[second / (86400 * 28) % 12],
                                   static_cast<unsigned long long>(1 + second / 86400 % 28),
                                   static_cast<unsigned long long>(second / 3600 % 24),
                                   static_cast<unsigned long long>(second / 60 % 60),
                                   static_cast<unsigned long long>(second % 60),
                                   static_cast<unsigned long long>(r.skewed(4)), message.program,
                                   static_cast<unsigned long long>(100 + r.below(30'000)), text.c_str());
        out.put(line, static_cast<std::size_t>(length));
    }
}

bool write_file(const std::string& path, void (*write)(Output&)) {
    Output out;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
        std::perror(path.c_str());
        return false;
    }
    write(out);
    out.flush();
    bool closed = std::fclose(out.file) == 0;
    if (out.failed || !closed) std::fprintf(stderr, "make_logs: cannot write %s\n", path.c_str());
    return !out.failed && closed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--scale") == 0)) {
        std::fprintf(stderr, "usage: make_logs DIR [--scale N]\n");
        return 2;
    }
    if (argc == 4) scale = std::max<std::uint64_t>(std::strtoull(argv[3], nullptr, 10), 1);
    std::string directory = argv[1];
    bool ok = write_file(directory + "/access.log", access_log);
    ok = write_file(directory + "/syslog", syslog) && ok;
    return ok ? 0 : 1;
}
