/*
 * Writes a zip archive to an OutputSink with fixed timestamps. Each entry is a local header with
 * zero CRC and sizes, then deflate pieces, then a data descriptor; calls must run begin, add for
 * each piece, end, and finish once after all entries. offset_ counts every byte handed to the sink
 * and gives each entry's header offset and the directory's start. Any size, offset or entry count
 * beyond the 32-bit format sets too_large_ and makes the call return false.
 */
#include "xlsx/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <unistd.h>

namespace vorlix::xlsx {

namespace {

// 1980-01-01 00:00, the earliest time the format holds: the same bytes on every run.
constexpr uint16_t kDosTime = 0;
// Year 0 (1980) in bits 9 up, month 1 in bits 5 to 8, day 1: the value is 33.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Bit 3: CRC and sizes follow in a data descriptor; bit 11: names are UTF-8.
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersion = 20;
constexpr uint64_t kLimit = 0xFFFFFFFFull;

void le16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Partial writes continue from where they stopped and EINTR retries; any other error keeps errno
// and stops.
bool FdSink::write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Once an error is kept every later write fails. A write that does not fit flushes first, and one
// at least as large as the buffer, e.g. 2 MiB against the default 1 MiB, goes straight to the
// descriptor.
bool FdSink::write(const void* data, size_t size) {
    if (errno_) return false;
    const char* p = static_cast<const char*>(data);
    if (buf_.size() + size > buf_.capacity()) {
        if (!flush()) return false;
        if (size >= buf_.capacity()) return write_all(p, size);
    }
    buf_.append(p, size);
    return true;
}

bool FdSink::flush() {
    if (errno_) return false;
    bool ok = write_all(buf_.data(), buf_.size());
    // The buffer is cleared even when writing fails.
    buf_.clear();
    return ok;
}

void deflate_piece(std::string_view text, bool last, int level, Piece& out) {
    z_stream z{};
    // Raw deflate (negative window bits): the container has its own framing.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Starts at deflateBound plus 64 bytes of room; the loop doubles the buffer whenever room
    // drops below 64.
    out.data.resize(deflateBound(&z, text.size()) + 64);
    const char* next = text.data();
    size_t left = text.size();  // zlib counts in 32-bit units: the text goes in slices
    size_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            const size_t slice = std::min<size_t>(left, size_t(1) << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
            z.avail_in = uInt(slice);
            next += slice;
            left -= slice;
        }
        if (out.data.size() - produced < 64) out.data.resize(out.data.size() * 2);
        const size_t room = std::min<size_t>(out.data.size() - produced, size_t(1) << 30);
        z.next_out = reinterpret_cast<Bytef*>(out.data.data() + produced);
        z.avail_out = uInt(room);
        // Flushes only once all input is in: Z_FINISH ends the stream, Z_SYNC_FLUSH ends on a byte
        // boundary with the stream left open.
        const int flush = left > 0 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        const int rc = deflate(&z, flush);
        produced += room - z.avail_out;
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&z);
            throw std::runtime_error("deflate failed");
        }
        // A sync flush is complete when deflate returns with output room to spare.
        if (last ? rc == Z_STREAM_END : (left == 0 && z.avail_in == 0 && z.avail_out > 0)) break;
    }
    deflateEnd(&z);
    out.data.resize(produced);
    // CRC from 0 over the uncompressed text; an empty text gives crc 0 and size 0.
    out.crc = uint32_t(crc32_z(0L, reinterpret_cast<const Bytef*>(text.data()), text.size()));
    out.size = text.size();
}

bool ZipWriter::put(const void* p, size_t n) {
    // offset_ grows even if the sink fails.
    offset_ += n;
    return sink_.write(p, n);
}

bool ZipWriter::begin(std::string_view name) {
    if (open_) throw std::logic_error("zip entry already open");
    // A header starting past 4 GiB - 1 could not be named by a 32-bit offset.
    if (offset_ > kLimit) {
        too_large_ = true;
        return false;
    }
    Entry e;
    e.name = std::string(name);
    e.offset = offset_;
    std::string h;
    le32(h, 0x04034b50);
    le16(h, kVersion);
    le16(h, kFlagDescriptor | kFlagUtf8);
    le16(h, kMethodDeflate);
    le16(h, kDosTime);
    le16(h, kDosDate);
    le32(h, 0);  // CRC and sizes follow the data
    le32(h, 0);
    le32(h, 0);
    le16(h, uint16_t(name.size()));
    le16(h, 0);
    h += name;
    // The entry is recorded before writing so add and end can update entries_.back().
    entries_.push_back(std::move(e));
    open_ = true;
    return put(h.data(), h.size());
}

bool ZipWriter::add(const Piece& piece) {
    Entry& e = entries_.back();
    // crc32_combine joins the running CRC with the piece's; starting from 0, the CRC of no bytes,
    // the first piece's CRC comes through unchanged.
    e.crc = uint32_t(crc32_combine(e.crc, piece.crc, z_off_t(piece.size)));
    e.size += piece.size;
    e.compressed += piece.data.size();
    return put(piece.data.data(), piece.data.size());
}

bool ZipWriter::end() {
    // open_ is cleared even when the sizes are too large, so begin can be called again.
    open_ = false;
    const Entry& e = entries_.back();
    if (e.size > kLimit || e.compressed > kLimit) {
        too_large_ = true;
        return false;
    }
    std::string d;
    le32(d, 0x08074b50);
    le32(d, e.crc);
    le32(d, uint32_t(e.compressed));
    le32(d, uint32_t(e.size));
    return put(d.data(), d.size());
}

// A failing begin skips add and end through short-circuiting.
bool ZipWriter::add_entry(std::string_view name, std::string_view text, int level) {
    Piece p;
    deflate_piece(text, true, level, p);
    return begin(name) && add(p) && end();
}

bool ZipWriter::finish() {
    const uint64_t start = offset_;
    // The end record holds the entry count in 16 bits, so at most 65535 entries.
    if (start > kLimit || entries_.size() > 0xFFFF) {
        too_large_ = true;
        return false;
    }
    std::string cd;
    for (const Entry& e : entries_) {
        // Each central record is 46 bytes plus the name and points back at the entry's local
        // header.
        le32(cd, 0x02014b50);
        le16(cd, kVersion);  // made by: MS-DOS attributes, version 2.0
        le16(cd, kVersion);
        le16(cd, kFlagDescriptor | kFlagUtf8);
        le16(cd, kMethodDeflate);
        le16(cd, kDosTime);
        le16(cd, kDosDate);
        le32(cd, e.crc);
        le32(cd, uint32_t(e.compressed));
        le32(cd, uint32_t(e.size));
        le16(cd, uint16_t(e.name.size()));
        le16(cd, 0);  // extra
        le16(cd, 0);  // comment
        le16(cd, 0);  // disk
        le16(cd, 0);  // internal attributes
        le32(cd, 0);  // external attributes
        le32(cd, uint32_t(e.offset));
        cd += e.name;
    }
    // The end record's directory size and offset are 32-bit, so the directory must also end within
    // 4 GiB - 1.
    if (start + cd.size() > kLimit) {
        too_large_ = true;
        return false;
    }
    const uint32_t cd_size = uint32_t(cd.size());
    le32(cd, 0x06054b50);
    le16(cd, 0);
    le16(cd, 0);
    le16(cd, uint16_t(entries_.size()));
    le16(cd, uint16_t(entries_.size()));
    le32(cd, cd_size);
    le32(cd, uint32_t(start));
    le16(cd, 0);
    return put(cd.data(), cd.size()) && sink_.flush();
}

}  // namespace vorlix::xlsx
