/*
 * Keeps temporary data in a nameless file that vanishes once its descriptor is closed. A writer
 * gathers small pieces in a buffer and appends them at the file's size; a reader takes consecutive
 * pieces from a given range through a buffer of its own. Both use explicit offsets, so the
 * descriptor's own position plays no part. Bytes must be flushed before they are read back, and
 * the first error sticks in the writer or reader until it is started again. Both point at the
 * SpillFile object, which must stay in place while they are in use.
 */
#include "count/engine/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>


SpillFaultKnob spill_fault_knob;

namespace {

// Whether the knob lets this write or read through: each one takes a turn off its count.
bool knob_allows(std::atomic<std::uint64_t>& turns_left) {
    // UINT64_MAX means no limit and is never counted down. With 2 turns left, two calls pass and
    // every later one is refused, since zero stays zero. A failed exchange reloads the value, so
    // threads sharing the count cannot spend the same turn twice.
    std::uint64_t left = turns_left.load(std::memory_order_relaxed);
    while (left != UINT64_MAX) {
        if (left == 0) return false;
        if (turns_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    }
    return true;
}

// Writes all the bytes at `offset`; 0 or the errno of the failure.
int write_at(int descriptor, const char* bytes, std::size_t length, std::uint64_t offset) {
    // One turn covers the whole call, however many partial writes it takes.
    if (!knob_allows(spill_fault_knob.writes_before_failure)) return spill_fault_knob.write_error.load();
    while (length > 0) {
        ssize_t wrote = pwrite(descriptor, bytes, length, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        // A write that makes no progress would otherwise repeat forever, so it is reported as a
        // full disk.
        if (wrote == 0) return ENOSPC;
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
        offset += static_cast<std::uint64_t>(wrote);
    }
    return 0;
}

// Reads exactly `length` bytes at `offset`; 0, the errno of the failure, or EIO when the file
// ends first.
int read_at(int descriptor, char* into, std::size_t length, std::uint64_t offset) {
    if (!knob_allows(spill_fault_knob.reads_before_failure)) return spill_fault_knob.read_error.load();
    while (length > 0) {
        ssize_t got = pread(descriptor, into, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO;
        into += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

// A file with a name, unlinked before anyone else can use it: where O_TMPFILE is refused.
int open_named_and_unlink(const std::string& directory) {
    std::string pattern = directory + "/linetally-XXXXXX";
    // mkostemp replaces the trailing X characters in place, so the pattern then holds the name
    // that unlink needs.
    int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) return -1;
    if (unlink(pattern.c_str()) != 0) {
        // Saved because close may overwrite errno, which the caller reads.
        int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// Errors that can mean O_TMPFILE is unsupported by the kernel or file system; others, such as a
// missing directory, are returned without trying the named file.
bool tmpfile_refused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

std::string spill_directory() {
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

int open_spill_file(SpillFile& file, const std::string& directory) {
    // Reopening drops the old file and its data, and sets the size to 0 for the first append.
    close_spill_file(file);
    file.directory = directory;
    int descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0 && tmpfile_refused(errno)) return open_unlinked_spill_file(file, directory);
    if (descriptor < 0) return errno;
    file.descriptor = descriptor;
    return 0;
}

int open_unlinked_spill_file(SpillFile& file, const std::string& directory) {
    close_spill_file(file);
    file.directory = directory;
    file.descriptor = open_named_and_unlink(directory);
    return file.descriptor < 0 ? errno : 0;
}

SpillFile::SpillFile(SpillFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), directory(std::move(other.directory)),
      size(std::exchange(other.size, 0)) {}

// The target's own descriptor is closed before it takes over the other's. Without the self-check,
// assigning a file to itself would close it and lose its data. The source is left with -1, so its
// destructor closes nothing.
SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
    if (this == &other) return *this;
    close_spill_file(*this);
    descriptor = std::exchange(other.descriptor, -1);
    directory = std::move(other.directory);
    size = std::exchange(other.size, 0);
    return *this;
}

SpillFile::~SpillFile() {
    close_spill_file(*this);
}

// May be called repeatedly: the -1 left behind makes the next call skip close. The directory is
// kept.
void close_spill_file(SpillFile& file) {
    if (file.descriptor >= 0) close(file.descriptor);
    file.descriptor = -1;
    file.size = 0;
}

std::string spill_fault_message(const SpillFault& fault) {
    return std::string("linetally: cannot ") + (fault.reading ? "read" : "write") + " temporary data in " +
           fault.directory + ": " + std::strerror(fault.error);
}

// ---- Writing -----------------------------------------------------------------------------

void start_writing(SpillWriter& writer, SpillFile& file, std::size_t buffer_bytes) {
    writer.file = &file;
    writer.buffer.resize(std::max<std::size_t>(buffer_bytes, 1));
    writer.used = 0;
    writer.error = 0;
}

namespace {

bool write_through(SpillWriter& writer, const char* bytes, std::size_t length) {
    if (writer.error) return false;
    // The size grows only after all bytes are written, so a write that fails midway leaves it at
    // the end of the last complete one.
    writer.error = write_at(writer.file->descriptor, bytes, length, writer.file->size);
    if (writer.error) return false;
    writer.file->size += length;
    return true;
}

}  // namespace

bool spill_flush(SpillWriter& writer) {
    if (writer.used == 0) return !writer.error;
    bool wrote = write_through(writer, writer.buffer.data(), writer.used);
    // The buffer is emptied even after a failure; the bytes are lost, but the error left in the
    // writer makes every later call fail too.
    writer.used = 0;
    return wrote;
}

bool spill_write(SpillWriter& writer, const void* bytes, std::size_t length) {
    if (writer.error) return false;
    if (length == 0) return true;  // an empty text may have no bytes anywhere
    const auto* from = static_cast<const char*>(bytes);
    // With an 8-byte buffer holding 6, a 3-byte piece flushes the 6 and is then buffered, while a
    // piece of 8 or more goes straight to the file after the flush, which keeps the order.
    if (length > writer.buffer.size() - writer.used) {
        if (!spill_flush(writer)) return false;
        if (length >= writer.buffer.size()) return write_through(writer, from, length);
    }
    std::memcpy(writer.buffer.data() + writer.used, from, length);
    writer.used += length;
    return true;
}

// The file offset where the next byte will land, counting bytes still buffered: 4096 in the file
// and 10 waiting give 4106.
std::uint64_t spill_position(const SpillWriter& writer) {
    return writer.file->size + writer.used;
}

// ---- Reading -----------------------------------------------------------------------------

void start_reading(SpillReader& reader, const SpillFile& file, std::uint64_t offset, std::uint64_t length,
                   std::size_t buffer_bytes) {
    reader.file = &file;
    reader.next = offset;
    reader.end = offset + length;
    // A short run needs no more than itself; a record longer than the buffer grows it.
    reader.buffer.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, std::max<std::size_t>(buffer_bytes, 1))));
    reader.at = 0;
    reader.filled = 0;
    reader.error = 0;
}

std::uint64_t spill_left(const SpillReader& reader) {
    // Bytes buffered but not yet taken, plus those of the range still in the file.
    return (reader.filled - reader.at) + (reader.end - reader.next);
}

// The pointer leads into the reader's buffer and holds only until the next call, which may move or
// reallocate it. Null means an error; asking for more than the range has left gives EIO.
const char* spill_take(SpillReader& reader, std::size_t length) {
    if (reader.error) return nullptr;
    std::size_t held = reader.filled - reader.at;
    if (length > held) {
        if (length > spill_left(reader)) {
            reader.error = EIO;
            return nullptr;
        }
        // The untaken tail moves to the front so the piece becomes contiguous. With an 8-byte
        // buffer, 2 bytes held and 5 wanted, the 2 move down and up to 6 more are read behind
        // them.
        std::memmove(reader.buffer.data(), reader.buffer.data() + reader.at, held);
        reader.at = 0;
        reader.filled = held;
        if (reader.buffer.size() < length) reader.buffer.resize(length);
        std::size_t room = reader.buffer.size() - held;
        // Capped at the range's end, so bytes of whatever follows in the file are never read; the
        // check above ensures the fill still covers the request.
        auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(room, reader.end - reader.next));
        reader.error = read_at(reader.file->descriptor, reader.buffer.data() + held, fill, reader.next);
        if (reader.error) return nullptr;
        reader.next += fill;
        reader.filled += fill;
    }
    const char* taken = reader.buffer.data() + reader.at;
    reader.at += length;
    return taken;
}
