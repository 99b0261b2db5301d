#pragma once
// Temporary files for data the engine writes out when it passes its memory budget and reads back
// later. A file has no name from the moment it exists (O_TMPFILE, or mkstemp and unlink at once),
// so nothing is left behind by any end of the process, SIGKILL included, and only this process
// can open it (mode 0600). Writes and reads go through large buffers, and every one is checked:
// a fault is kept in the writer or reader and named by spill_fault_message.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Files -------------------------------------------------------------------------------

// Closed when it goes, so a file cannot outlive its owner by mistake.
struct SpillFile {
    int descriptor = -1;
    std::string directory;   // where it was made, named in messages
    std::uint64_t size = 0;  // bytes written to it so far

    SpillFile() = default;
    SpillFile(SpillFile&& other) noexcept;
    SpillFile& operator=(SpillFile&& other) noexcept;
    ~SpillFile();
};

// $TMPDIR when it is set and not empty, otherwise /tmp.
std::string spill_directory();

// Makes a file with no name in `directory`. Returns 0, or the errno of the failure.
int open_spill_file(SpillFile& file, const std::string& directory);

// The same through mkstemp and an unlink at once: what open_spill_file falls back to where the
// file system refuses O_TMPFILE.
int open_unlinked_spill_file(SpillFile& file, const std::string& directory);

void close_spill_file(SpillFile& file);

// ---- Faults ------------------------------------------------------------------------------

struct SpillFault {
    int error = 0;  // errno; 0 none
    bool reading = false;
    std::string directory;
};

// "linetally: cannot write temporary data in DIR: REASON", or "cannot read".
std::string spill_fault_message(const SpillFault& fault);

// For tests: writes or reads to fail after so many have succeeded (counted over every file),
// with the given errno. UINT64_MAX: none fails.
struct SpillFaultKnob {
    std::atomic<std::uint64_t> writes_before_failure{UINT64_MAX};
    std::atomic<int> write_error{ENOSPC};
    std::atomic<std::uint64_t> reads_before_failure{UINT64_MAX};
    std::atomic<int> read_error{EIO};
};
extern SpillFaultKnob spill_fault_knob;

// ---- Writing -----------------------------------------------------------------------------

constexpr std::size_t spill_buffer_bytes = std::size_t{1} << 20;

// Appends to one file through a buffer; several writers must not share a file.
struct SpillWriter {
    SpillFile* file = nullptr;
    std::vector<char> buffer;
    std::size_t used = 0;
    int error = 0;  // the first failed write; later writes are dropped
};

void start_writing(SpillWriter& writer, SpillFile& file, std::size_t buffer_bytes = spill_buffer_bytes);

// Adds the bytes; a block as large as the buffer goes straight to the file. False once a write
// has failed.
bool spill_write(SpillWriter& writer, const void* bytes, std::size_t length);

// Writes out what the buffer holds; the file's size then counts every byte given.
bool spill_flush(SpillWriter& writer);

// Bytes given to the writer so far: where the next one lands in the file.
std::uint64_t spill_position(const SpillWriter& writer);

// ---- Reading -----------------------------------------------------------------------------

// Reads `length` bytes of a file from `offset` on, through a buffer; readers of one file (and
// its writer) do not disturb one another.
struct SpillReader {
    const SpillFile* file = nullptr;
    std::uint64_t next = 0;  // file offset of the next byte to fill the buffer with
    std::uint64_t end = 0;
    std::vector<char> buffer;
    std::size_t at = 0;      // next byte to take from the buffer
    std::size_t filled = 0;  // bytes in the buffer
    int error = 0;           // a failed read, or EIO when the file ends before `end`
};

void start_reading(SpillReader& reader, const SpillFile& file, std::uint64_t offset, std::uint64_t length,
                   std::size_t buffer_bytes = spill_buffer_bytes);

// Bytes left to take.
std::uint64_t spill_left(const SpillReader& reader);

// The next `length` bytes, in one piece inside the reader's buffer (which grows for a long
// piece), valid until the next call; null when fewer are left or a read fails (`error` says).
const char* spill_take(SpillReader& reader, std::size_t length);

// The next byte, or false as spill_take.
inline bool spill_take_byte(SpillReader& reader, unsigned char& byte) {
    if (reader.at < reader.filled) {
        byte = static_cast<unsigned char>(reader.buffer[reader.at++]);
        return true;
    }
    const char* taken = spill_take(reader, 1);
    if (!taken) return false;
    byte = static_cast<unsigned char>(*taken);
    return true;
}
