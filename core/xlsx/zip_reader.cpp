/*
 * Reads a zip archive held in a caller-owned buffer, which must outlive the reader and every
 * stream it starts. open scans backward for the end-of-directory record, follows a zip64 locator
 * when a field is saturated, and walks the central directory into entries_, indexed by exact and
 * by ASCII-folded name. stream checks an entry's local header, sizes and limits, then points a
 * ZipStream at the packed bytes; read drains such a stream into one string. ZipStream::next
 * inflates with raw zlib, holds the output to the declared size and CRC, and only a fully checked
 * entry adds to the reader's running total, which later limits subtract from.
 */
#include "xlsx/zip_reader.hpp"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace vorlix::xlsx {

namespace {

// Little-endian readers: bytes 50 4B give u16 0x4B50.
uint16_t u16(const unsigned char* p) noexcept { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) noexcept {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t u64(const unsigned char* p) noexcept { return uint64_t(u32(p)) | (uint64_t(u32(p + 4)) << 32); }

constexpr uint32_t kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
// Folds ASCII A to Z only; every other byte, including those of UTF-8 sequences, passes unchanged.
std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

constexpr uint32_t kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;

}  // namespace

bool ZipReader::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

bool ZipReader::open(std::string_view data) {
    data_ = data;
    entries_.clear();
    const auto* base = reinterpret_cast<const unsigned char*>(data.data());
    const size_t n = data.size();
    if (n < 22) return fail("not a zip archive (too short for its directory)");
    // The end record sits in the last 22 + 65535 bytes (its comment is at most 64 kB).
    size_t end = std::string_view::npos;
    // Walks i down from n-22 so the record nearest the end wins; for n = 100, i runs from 78 to 0,
    // and for larger files it goes no further back than the longest comment allows.
    for (size_t i = n - 22 + 1; i-- > (n > 22 + 65535 ? n - 22 - 65535 : 0);) {
        if (u32(base + i) == kEndSig) {
            end = i;
            break;
        }
    }
    if (end == std::string_view::npos) return fail("not a zip archive (no end of central directory)");
    uint64_t count = u16(base + end + 10);
    uint64_t dir_size = u32(base + end + 12);
    uint64_t dir_offset = u32(base + end + 16);
    // A saturated 32-bit field sends the reader to the zip64 end record, whose offset sits 8 bytes
    // into the 20-byte locator just before the end record.
    if ((count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) && end >= 20 &&
        u32(base + end - 20) == kLocator64Sig) {
        uint64_t rec = u64(base + end - 20 + 8);
        // rec > n is tested first so n - rec cannot wrap; 56 bytes covers the fields read below.
        if (rec > n || n - rec < 56 || u32(base + rec) != kEnd64Sig)
            return fail("corrupt zip archive (bad zip64 end record)");
        count = u64(base + rec + 32);
        dir_size = u64(base + rec + 40);
        dir_offset = u64(base + rec + 48);
    }
    // Tested as a subtraction so dir_offset + dir_size cannot overflow.
    if (dir_offset > n || dir_size > n - dir_offset) return fail("corrupt zip archive (directory outside the file)");
    // Each directory record takes at least 46 bytes: a count beyond that is a lie.
    if (count > dir_size / 46) return fail("corrupt zip archive (entry count larger than the directory)");
    // The count is bounded by the check above, so a forged count cannot force a huge allocation.
    entries_.reserve(size_t(count));
    size_t p = size_t(dir_offset);
    const size_t dir_end = size_t(dir_offset + dir_size);
    for (uint64_t k = 0; k < count; ++k) {
        // p stays at or below dir_end because each record's full length is checked before p moves,
        // so dir_end - p cannot wrap.
        if (dir_end - p < 46 || u32(base + p) != kCentralSig) return fail("corrupt zip archive (bad directory record)");
        const unsigned char* r = base + p;
        ZipEntry e;
        const uint16_t flags = u16(r + 8);
        e.method = u16(r + 10);
        e.crc = u32(r + 16);
        e.compressed = u32(r + 20);
        e.size = u32(r + 24);
        const size_t name_len = u16(r + 28), extra_len = u16(r + 30), comment_len = u16(r + 32);
        e.local_offset = u32(r + 42);
        // Each length is at most 65535, so the sum cannot overflow; this keeps the name and extra
        // reads inside the directory.
        if (dir_end - p - 46 < name_len + extra_len + comment_len)
            return fail("corrupt zip archive (bad directory record)");
        e.name.assign(reinterpret_cast<const char*>(r + 46), name_len);
        // Zip64 sizes and offset, in the order of the fields that overflowed.
        const unsigned char* x = r + 46 + name_len;
        const unsigned char* x_end = x + extra_len;
        // An extra field is a 2-byte id, a 2-byte length and its data; one that runs past the
        // extra area ends the walk.
        while (x_end - x >= 4) {
            const uint16_t id = u16(x), len = u16(x + 2);
            if (x_end - x - 4 < len) break;
            if (id == 1) {
                const unsigned char* f = x + 4;
                const unsigned char* f_end = f + len;
                // Reads 8 more bytes only if they are there; otherwise the field keeps its
                // saturated 32-bit value.
                auto take = [&](uint64_t& field) {
                    if (f_end - f >= 8) {
                        field = u64(f);
                        f += 8;
                    }
                };
                if (e.size == 0xFFFFFFFF) take(e.size);
                if (e.compressed == 0xFFFFFFFF) take(e.compressed);
                if (e.local_offset == 0xFFFFFFFF) take(e.local_offset);
            }
            x += 4 + len;
        }
        if (flags & 1) return fail("entry '" + e.name + "' is encrypted");
        if (e.method != 0 && e.method != 8)
            return fail("entry '" + e.name + "' uses compression method " + std::to_string(e.method) +
                        " (only stored and deflated are read)");
        p += 46 + name_len + extra_len + comment_len;
        entries_.push_back(std::move(e));
    }
    // by_name_ keys view names stored in entries_, which no longer changes, so they stay valid
    // until the next open; an exact duplicate name fails the open.
    by_name_.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (!by_name_.emplace(entries_[i].name, i).second)
            return fail("entry '" + entries_[i].name + "' appears twice in the zip archive");
    by_folded_name_.clear();
    // emplace keeps the first entry, so of two names differing only in ASCII case, folded lookup
    // returns the earlier one.
    for (size_t i = 0; i < entries_.size(); ++i) by_folded_name_.emplace(folded(entries_[i].name), i);
    return true;
}

const ZipEntry* ZipReader::find(std::string_view name) const {
    if (auto it = by_name_.find(name); it != by_name_.end()) return &entries_[it->second];
    // Part names compare without regard to ASCII case.
    if (auto it = by_folded_name_.find(folded(name)); it != by_folded_name_.end()) return &entries_[it->second];
    return nullptr;
}

bool ZipReader::stream(const ZipEntry& e, ZipStream& s) {
    const auto* base = reinterpret_cast<const unsigned char*>(data_.data());
    const size_t n = data_.size();
    const std::string what = "entry '" + e.name + "'";
    // The 30 fixed bytes must fit and start with the signature; the data starts after this
    // header's own name and extra lengths (offsets 26 and 28), which may differ from the
    // directory's.
    if (e.local_offset > n || n - e.local_offset < 30 || u32(base + e.local_offset) != kLocalSig)
        return fail("corrupt zip archive (" + what + " has no local header)");
    const unsigned char* h = base + e.local_offset;
    const uint64_t start = e.local_offset + 30 + u16(h + 26) + u16(h + 28);
    if (start > n || e.compressed > n - start) return fail("truncated zip archive (" + what + " runs past the end)");
    // The declared size is checked first, then the inflater is held to it, so
    // a lying header cannot make it grow either.
    const uint64_t limit =
        std::min(limits.max_entry_size, limits.max_total_size - std::min(limits.max_total_size, total_read_));
    // Example: 2 MiB from 1 KiB gives 2097152 / 1024 = 2048, above the default ratio of 1000, so
    // it is refused; entries up to the allowance skip the ratio, and max with 1 avoids dividing by
    // zero.
    const bool bomb = e.size > limit || (e.size > limits.ratio_allowance &&
                                         e.size / std::max<uint64_t>(1, e.compressed) > limits.max_ratio);
    if (bomb)
        return fail("zip bomb refused (" + what + " inflates to " + std::to_string(e.size) + " bytes from " +
                    std::to_string(e.compressed) + ")");
    if (e.method == 0 && e.compressed != e.size)
        return fail("corrupt zip archive (" + what + " is stored with two sizes)");
    // The stream borrows a slice of data_ and a pointer to total_read_, so the reader must outlive
    // it.
    s.what_ = what;
    s.packed_ = std::string_view(data_.data() + start, size_t(e.compressed));
    s.declared_ = e.size;
    s.expected_crc_ = e.crc;
    s.stored_ = e.method == 0;
    s.total_ = &total_read_;
    return true;
}

bool ZipReader::read(const ZipEntry& e, std::string& out) {
    out.clear();
    ZipStream s;
    if (!stream(e, s)) return false;
    // The reservation is capped at 4 GiB because e.size comes from the archive.
    out.reserve(size_t(std::min<uint64_t>(e.size, uint64_t(1) << 32)));
    while (!s.done())
        if (!s.next(out, size_t(1) << 30)) {
            out.clear();
            return fail(s.error());
        }
    return true;
}

ZipStream::~ZipStream() {
    if (z_) {
        inflateEnd(static_cast<z_stream*>(z_));
        delete static_cast<z_stream*>(z_);
    }
}

bool ZipStream::fail(std::string message) {
    error_ = std::move(message);
    // done_ ends read's loop; later calls to next return false since error_ is set.
    done_ = true;
    return false;
}

bool ZipStream::next(std::string& out, size_t max) {
    if (!error_.empty()) return false;
    if (done_) return true;
    const size_t old = out.size();
    if (stored_) {
        const size_t take = size_t(std::min<uint64_t>(max, packed_.size() - in_used_));
        out.append(packed_.substr(in_used_, take));
        in_used_ += take;
    } else {
        if (!started_) {
            auto* z = new z_stream{};
            // Negative window bits select raw deflate, as zip entries carry no zlib header.
            if (inflateInit2(z, -15) != Z_OK) {
                delete z;
                return fail("cannot start inflating " + what_);
            }
            z_ = z;
            z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_.data()));
        }
        auto* z = static_cast<z_stream*>(z_);
        // Never more than declared, plus one byte to catch a header that lied.
        const uint64_t room = declared_ - produced_ + 1;
        // 1 << 30 keeps counts within zlib's uInt; with declared 100 and produced 100, room is 1,
        // so only an overlong stream fills it.
        const size_t want = size_t(std::min<uint64_t>({uint64_t(max), room, uint64_t(1) << 30}));
        out.resize(old + want);
        z->next_out = reinterpret_cast<Bytef*>(out.data() + old);
        z->avail_out = uInt(want);
        int rc = Z_OK;
        while (z->avail_out > 0) {
            if (z->avail_in == 0) {
                // in_used_ counts bytes handed to zlib, not bytes consumed; avail_in holds the
                // rest.
                const size_t chunk = std::min<size_t>(packed_.size() - in_used_, 1u << 30);
                z->avail_in = uInt(chunk);
                in_used_ += chunk;
            }
            rc = inflate(z, Z_NO_FLUSH);
            if (rc != Z_OK) break;
        }
        out.resize(old + (want - z->avail_out));
        // Z_BUF_ERROR after every input byte was handed over and consumed means the deflate data
        // stops before its end.
        if (rc == Z_BUF_ERROR && z->avail_in == 0 && in_used_ == packed_.size()) {
            out.resize(old);
            return fail("truncated zip archive (" + what_ + " ends before its data does)");
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            out.resize(old);
            return fail("corrupt zip archive (" + what_ + ": " + (z->msg ? z->msg : "bad deflate data") + ")");
        }
        started_ = true;
        if (rc == Z_STREAM_END) done_ = true;
    }
    started_ = true;
    const size_t got = out.size() - old;
    produced_ += got;
    if (produced_ > declared_) {
        out.resize(old);
        return fail("corrupt zip archive (" + what_ + ": more data than its declared size)");
    }
    crc_ = uint32_t(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data() + old), got));
    if (stored_ && in_used_ == packed_.size()) done_ = true;
    // Size and checksum are checked only at the end, and only a verified entry counts toward
    // total_read_; a stored entry with no bytes reaches here on its first call.
    if (done_) {
        if (produced_ != declared_)
            return fail("corrupt zip archive (" + what_ + " is shorter than its declared size)");
        if (crc_ != expected_crc_) return fail("corrupt zip archive (" + what_ + " fails its checksum)");
        *total_ += produced_;
    }
    return true;
}

}  // namespace vorlix::xlsx
