// Writes the counting benchmark's inputs into a directory. Every byte comes from a fixed
// seed, so every run and every machine times the same files.
//   make_inputs DIR [--scale N] [NAME...]    (no NAME: all of them; N divides the sizes)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Quick runs divide every line count (and every set of distinct lines) by this.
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
};

// Buffered output that reports a failed write once, at the end.
struct Output {
    std::FILE* file = nullptr;
    std::string buffer;
    void put(const std::string& text) {
        buffer += text;
        if (buffer.size() >= (1u << 20)) flush();
    }
    void flush() {
        if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) std::perror("write");
        buffer.clear();
    }
};

std::string word(std::uint64_t i) {
    std::string w;
    w += static_cast<char>('a' + i / 676 % 26);
    w += static_cast<char>('a' + i / 26 % 26);
    w += static_cast<char>('a' + i % 26);
    for (std::uint64_t k = 0; k <= i % 6; ++k) w += static_cast<char>('a' + (i * 7 + k * 3) % 26);
    return w;
}

// 10 million lines drawn from 1,000 words of 4 to 9 letters.
void words(Output& out) {
    Random r{1};
    for (std::uint64_t n = 0; n < scaled(10'000'000); ++n) out.put(word(r.below(1000)) + "\n");
}

std::string request(std::uint64_t v) {
    char line[96];
    std::snprintf(line, sizeof line, "%s user-%05llu /api/item/%llu\n", v % 3 ? "GET" : "POST",
                  static_cast<unsigned long long>(v), static_cast<unsigned long long>(v % 977));
    return line;
}

// 5 million lines drawn from 100,000 distinct requests.
void lines100k(Output& out) {
    Random r{2};
    for (std::uint64_t n = 0; n < scaled(5'000'000); ++n) out.put(request(r.below(scaled(100'000))));
}

// 2 million lines: each of 1 million distinct lines twice, in scrambled order.
void distinct1m(Output& out) {
    std::vector<std::uint32_t> order(scaled(2'000'000));
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i / 2;
    Random r{3};
    for (std::size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[r.below(i + 1)]);
    char line[32];
    for (std::uint32_t v : order) {
        std::snprintf(line, sizeof line, "line %07u\n", static_cast<unsigned>(std::uint64_t{v} * 7919 % 1'000'000));
        out.put(line);
    }
}

// 1 million distinct lines of 200 bytes (199 and the LF), sharing no long prefixes.
void unique200(Output& out) {
    Random r{4};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    for (std::uint64_t n = 0; n < scaled(1'000'000); ++n) {
        char id[24];
        std::snprintf(id, sizeof id, "%07llu ", static_cast<unsigned long long>(n));
        std::string line(199, ' ');
        for (char& c : line) c = alphabet[r.below(sizeof alphabet - 1)];
        std::memcpy(line.data() + 20, id, 8);  // the id keeps every line distinct
        out.put(line + "\n");
    }
}

// 4 lines of 25 MB: two distinct lines, each twice, that differ only in their last byte.
void long4(Output& out) {
    std::string line(scaled(25'000'000), 'x');
    Random r{5};
    for (char& c : line) c = static_cast<char>('a' + r.below(26));
    for (int n = 0; n < 4; ++n) {
        line.back() = n % 2 ? 'B' : 'A';
        out.put(line + "\n");
    }
}

std::string log_line(std::uint64_t v, Random& detail) {
    static const char* methods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
    static const char* statuses[] = {"200", "304", "404", "500"};
    char line[128];
    std::snprintf(line, sizeof line, "10.%llu.%llu.%llu - - \"%s /p/%llu HTTP/1.1\" %s\n",
                  static_cast<unsigned long long>(v >> 16 & 255), static_cast<unsigned long long>(v >> 8 & 255),
                  static_cast<unsigned long long>(v & 255), methods[v % 6],
                  static_cast<unsigned long long>(v * 2654435761u % 1'000'000), v % 32 ? "200" : statuses[detail.below(4)]);
    return line;
}

// 24 million access-log lines, about 2.5 million distinct: half from 100,000 busy clients,
// half from 2.45 million; one client in 32 gets varying statuses.
void access_log(Output& out) {
    Random r{6};
    Random detail{7};
    for (std::uint64_t n = 0; n < scaled(24'000'000); ++n) {
        std::uint64_t v = r.below(2) ? r.below(scaled(100'000)) : r.below(scaled(2'450'000));
        out.put(log_line(v, detail));
    }
}

// 20 million distinct 16-digit ids in scrambled order: the upper half a permutation of the
// line number, the lower half noise.
void ids20m(Output& out) {
    Random r{8};
    char line[32];
    for (std::uint64_t n = 0; n < scaled(20'000'000); ++n) {
        unsigned long long high = (n * 48271 + 12345) % 100'000'000;
        std::snprintf(line, sizeof line, "%08llu%08llu\n", high, static_cast<unsigned long long>(r.below(100'000'000)));
        out.put(line);
    }
}

struct Input {
    const char* name;
    void (*write)(Output&);
};

const Input inputs[] = {
    {"words", words},         {"lines100k", lines100k}, {"distinct1m", distinct1m}, {"unique200", unique200},
    {"long4", long4},         {"access_log", access_log}, {"ids20m", ids20m},
};

bool write_input(const std::string& directory, const Input& input) {
    std::string path = directory + "/" + input.name;
    Output out;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
        std::perror(path.c_str());
        return false;
    }
    input.write(out);
    out.flush();
    return std::fclose(out.file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_inputs DIR [--scale N] [NAME...]\n");
        return 2;
    }
    int first_name = 2;
    if (argc > 3 && std::strcmp(argv[2], "--scale") == 0) {
        scale = std::max<std::uint64_t>(std::strtoull(argv[3], nullptr, 10), 1);
        first_name = 4;
    }
    bool ok = true;
    for (const Input& input : inputs) {
        bool wanted = argc == first_name;
        for (int i = first_name; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], input.name) == 0;
        if (wanted) ok = write_input(argv[1], input) && ok;
    }
    return ok ? 0 : 1;
}
