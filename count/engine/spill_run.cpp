/*
 * Packs records into runs of a spill file and unpacks them again. Writing goes through begin_run,
 * write_record per record and end_run; the SpillRun that comes out holds the offset and sizes
 * start_run needs. A run is one unbroken stretch, so nothing else may go through the same
 * SpillWriter meanwhile.
 */
#include "count/engine/spill_run.h"

#include <cerrno>

namespace {

constexpr std::size_t longest_varint = 10;

// Low seven bits first, with the high bit set on every byte but the last: 300 becomes AC 02.
std::size_t put_varint(unsigned char* into, std::uint64_t value) {
    std::size_t n = 0;
    while (value >= 0x80) {
        into[n++] = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    into[n++] = static_cast<unsigned char>(value);
    return n;
}

bool take_varint(SpillReader& in, std::uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        unsigned char byte = 0;
        if (!spill_take_byte(in, byte)) return false;
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        // The tenth byte has room for bit 63 alone, so more than 1 there would overflow.
        if (!(byte & 0x80)) return shift < 63 || byte <= 1;
    }
    return false;
}

}  // namespace

void begin_run(RunWriter& writer, SpillWriter& out, bool positions) {
    writer.out = &out;
    writer.run = SpillRun{};
    writer.run.offset = spill_position(out);
    writer.run.positions = positions;
}

bool write_record(RunWriter& writer, const SpillRecord& record) {
    unsigned char head[3 * longest_varint];
    std::size_t n = put_varint(head, record.text.size());
    n += put_varint(head + n, record.count);
    if (writer.run.positions) n += put_varint(head + n, record.first);
    if (!spill_write(*writer.out, head, n) || !spill_write(*writer.out, record.text.data(), record.text.size()))
        return false;
    ++writer.run.records;
    return true;
}

SpillRun end_run(RunWriter& writer) {
    // The position counts buffered bytes too, so no flush is needed first.
    writer.run.bytes = spill_position(*writer.out) - writer.run.offset;
    return writer.run;
}

void start_run(RunReader& reader, const SpillFile& file, const SpillRun& run, std::size_t buffer_bytes) {
    start_reading(reader.in, file, run.offset, run.bytes, buffer_bytes);
    reader.run = run;
    reader.records_left = run.records;
}

RunStep read_record(RunReader& reader, SpillRecord& record) {
    SpillReader& in = reader.in;
    if (in.error) return RunStep::fault;
    if (reader.records_left == 0) {
        // Bytes left over after the last record mean the run and its description disagree.
        if (spill_left(in) == 0) return RunStep::end;
        in.error = EIO;
        return RunStep::fault;
    }
    std::uint64_t length = 0;
    record.first = 0;
    // The length is checked against what is left before the take, so a damaged one cannot make the
    // buffer grow to match.
    bool whole = take_varint(in, length) && take_varint(in, record.count) &&
                 (!reader.run.positions || take_varint(in, record.first)) && length <= spill_left(in);
    const char* text = whole ? spill_take(in, static_cast<std::size_t>(length)) : nullptr;
    if (!text) {
        if (!in.error) in.error = EIO;
        return RunStep::fault;
    }
    record.text = std::string_view(text, static_cast<std::size_t>(length));
    --reader.records_left;
    return RunStep::record;
}
