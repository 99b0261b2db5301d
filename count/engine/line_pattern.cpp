// Regular expressions through PCRE2 and its JIT.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "count/engine/engine.h"
#include "count/engine/line_keys.h"

struct CompiledPattern {
    pcre2_code* code = nullptr;
    bool jit = false;  // compiled to machine code; otherwise the library's interpreter runs it
    std::uint32_t groups = 0;
};

void PatternDeleter::operator()(CompiledPattern* pattern) const {
    pcre2_code_free(pattern->code);
    delete pattern;
}

// The match data holds the whole match and the first group, which is all a key needs; the JIT
// stack grows up to a megabyte before a match fails on it.
struct MatchRoom {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    int last_error = 0;
};

void MatchRoomDeleter::operator()(MatchRoom* room) const {
    pcre2_match_data_free(room->data);
    pcre2_match_context_free(room->context);
    pcre2_jit_stack_free(room->stack);
    delete room;
}

namespace {

constexpr std::size_t jit_stack_start = std::size_t{32} << 10;
constexpr std::size_t jit_stack_most = std::size_t{1} << 20;

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "unknown error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

MatchScratch make_room() {
    MatchScratch room(new MatchRoom);
    room->data = pcre2_match_data_create(2, nullptr);
    room->context = pcre2_match_context_create(nullptr);
    room->stack = pcre2_jit_stack_create(jit_stack_start, jit_stack_most, nullptr);
    if (!room->data || !room->context || !room->stack) exit_out_of_memory();
    pcre2_set_match_limit(room->context, pattern_match_limit);
    pcre2_jit_stack_assign(room->context, nullptr, room->stack);
    return room;
}

}  // namespace

Pattern compile_pattern(std::string_view source, std::string& error) {
    int code_error = 0;
    PCRE2_SIZE error_offset = 0;
    static const char nothing = '\0';
    const char* bytes = source.empty() ? &nothing : source.data();
    // Lines are bytes, not always valid UTF-8: a pattern may not switch UTF-8 matching on.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes), source.size(), PCRE2_NEVER_UTF, &code_error,
                                     &error_offset, nullptr);
    if (!code) {
        error = error_text(code_error);
        return nullptr;
    }
    Pattern pattern(new CompiledPattern);
    pattern->code = code;
    pattern->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &pattern->groups);
    return pattern;
}

MatchOutcome find_match(const CompiledPattern& pattern, MatchScratch& scratch, std::string_view text, bool not_empty,
                        std::string_view& part) {
    if (!scratch) scratch = make_room();
    MatchRoom& room = *scratch;
    static const char nothing = '\0';  // the library wants a subject even when it is empty
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? &nothing : text.data());
    std::uint32_t options = not_empty ? PCRE2_NOTEMPTY : 0;
    int rc = pattern.jit ? pcre2_jit_match(pattern.code, subject, text.size(), 0, options, room.data, room.context)
                         : pcre2_match(pattern.code, subject, text.size(), 0, options, room.data, room.context);
    if (rc == PCRE2_ERROR_NOMATCH) return MatchOutcome::not_found;
    if (rc < 0) {
        room.last_error = rc;
        return MatchOutcome::failed;
    }
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(room.data);
    std::size_t pair = pattern.groups > 0 ? 1 : 0;
    if (offsets[2 * pair] == PCRE2_UNSET) part = text.substr(0, 0);
    else part = text.substr(offsets[2 * pair], offsets[2 * pair + 1] - offsets[2 * pair]);
    return MatchOutcome::found;
}

std::string match_failure_text(const MatchScratch& scratch) {
    return scratch ? error_text(scratch->last_error) : std::string();
}
