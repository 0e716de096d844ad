// A deterministic zip container: deflated entries, fixed timestamps, sizes
// and CRC in a data descriptor after each entry so that entries stream.
// Entries are fed as pieces deflated independently (on any thread) and
// concatenated: every piece but an entry's last ends on a byte boundary with
// a non-final block, which is what lets the pieces join into one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::xlsx {

// Where the container's bytes go. write returns false on failure, with the
// cause kept by the sink.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual bool write(const void* data, size_t size) = 0;
    virtual bool flush() = 0;
};

// Writes to a file descriptor through a buffer; keeps errno on failure.
class FdSink final : public OutputSink {
public:
    explicit FdSink(int fd, size_t buffer = size_t(1) << 20) : fd_(fd) { buf_.reserve(buffer); }
    bool write(const void* data, size_t size) override;
    bool flush() override;
    int error() const noexcept { return errno_; }

private:
    bool write_all(const char* p, size_t n);
    int fd_;
    int errno_ = 0;
    std::string buf_;
};

// One independently deflated piece of an entry.
struct Piece {
    std::string data;   // raw deflate bytes
    uint32_t crc = 0;   // CRC-32 of the uncompressed text
    uint64_t size = 0;  // uncompressed length
};

// Deflates text at the given level (1..9). `last` ends the stream; otherwise
// the piece ends with a sync flush so that more pieces can follow it.
void deflate_piece(std::string_view text, bool last, int level, Piece& out);

class ZipWriter {
public:
    explicit ZipWriter(OutputSink& sink) : sink_(sink) {}

    // An entry from pieces: begin, add each piece in order (the last one
    // made with last=true), end.
    bool begin(std::string_view name);
    bool add(const Piece& piece);
    bool end();
    // A whole entry at once.
    bool add_entry(std::string_view name, std::string_view text, int level);
    // The central directory; the sink is flushed.
    bool finish();

    // Set when a size or offset exceeds what the plain (non-zip64) format holds.
    bool too_large() const noexcept { return too_large_; }

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint64_t compressed = 0, size = 0, offset = 0;
    };
    bool put(const void* p, size_t n);
    OutputSink& sink_;
    std::vector<Entry> entries_;
    uint64_t offset_ = 0;
    bool open_ = false;
    bool too_large_ = false;
};

}  // namespace vorlix::xlsx
