// Long keys through libxxhash itself: on x86-64 its dispatching entry points choose SSE2, AVX2 or
// AVX-512 when the program starts; they give the same hash as every other XXH3.
#include "count/engine/long_key_hash.h"

#include <algorithm>
#include <memory>

#include "count/engine/engine.h"

#if defined(__x86_64__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#else
#include <xxhash.h>
#endif

std::uint64_t key_hash_bits = ~std::uint64_t{0};

namespace {

XXH64_hash_t whole_key_xxh3(const char* key, std::size_t length) {
#if defined(__x86_64__)
    return XXH3_64bits_dispatch(key, length);
#else
    return XXH3_64bits(key, length);
#endif
}

XXH_errorcode key_piece_update(XXH3_state_t* state, const unsigned char* piece, std::size_t length) {
#if defined(__x86_64__)
    return XXH3_64bits_update_dispatch(state, piece, length);
#else
    return XXH3_64bits_update(state, piece, length);
#endif
}

// A folded key is folded a piece at a time into a buffer on the stack and hashed through XXH3's
// streaming state, which gives the hash of the whole folded key.
constexpr std::size_t fold_piece = 4096;

std::size_t fold_into(const char* key, std::size_t length, unsigned char* into) {
    std::size_t n = std::min(length, fold_piece);
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(key[i]);
        into[i] = static_cast<unsigned char>(b - 'A') < 26 ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
    }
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

std::uint64_t long_key_hash(const char* key, std::size_t length, bool fold) {
    if (!fold || !has_capital(key, length)) return whole_key_xxh3(key, length);
    std::unique_ptr<XXH3_state_t, FreeState> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) exit_out_of_memory();
    unsigned char piece[fold_piece];
    for (std::size_t done = 0; done < length;) {
        std::size_t n = fold_into(key + done, length - done, piece);
        if (key_piece_update(state.get(), piece, n) != XXH_OK) exit_out_of_memory();
        done += n;
    }
    return XXH3_64bits_digest(state.get());
}
