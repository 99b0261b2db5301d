#include "count/engine/key_hash.h"

#include <algorithm>
#include <memory>

#include "count/engine/engine.h"

std::uint64_t key_hash_bits = ~std::uint64_t{0};

namespace {

// Folded a piece at a time into a buffer on the stack; a key that fits in one piece is hashed at
// once, a longer one through XXH3's streaming state, which gives the same hash.
constexpr std::size_t fold_piece = 4096;

std::size_t fold_into(const char* key, std::size_t length, unsigned char* into) {
    std::size_t n = std::min(length, fold_piece);
    for (std::size_t i = 0; i < n; ++i) into[i] = key_byte(static_cast<unsigned char>(key[i]), true);
    return n;
}

bool has_capital(const char* key, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(key[i] - 'A') < 26) return true;
    }
    return false;
}

struct FreeState {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

}  // namespace

std::uint64_t folded_key_hash(const char* key, std::size_t length) {
    if (!has_capital(key, length)) return XXH3_64bits(key, length);
    unsigned char piece[fold_piece];
    if (length <= fold_piece) return XXH3_64bits(piece, fold_into(key, length, piece));
    std::unique_ptr<XXH3_state_t, FreeState> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) exit_out_of_memory();
    for (std::size_t done = 0; done < length;) {
        std::size_t n = fold_into(key + done, length - done, piece);
        if (XXH3_64bits_update(state.get(), piece, n) != XXH_OK) exit_out_of_memory();
        done += n;
    }
    return XXH3_64bits_digest(state.get());
}
