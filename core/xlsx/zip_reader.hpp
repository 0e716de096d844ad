// Reads the entries of a zip archive held in memory: the central directory,
// stored and deflated entries, with limits that keep a hostile archive from
// growing without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlix::xlsx {

struct ZipEntry {
    std::string name;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0;
};

struct ZipLimits {
    uint64_t max_entry_size = uint64_t(2) << 30;   // inflated bytes of one entry
    uint64_t max_total_size = uint64_t(8) << 30;   // inflated bytes of all entries read
    uint64_t max_ratio = 1000;                     // inflated / compressed, above a small allowance
    uint64_t ratio_allowance = uint64_t(1) << 20;  // parts below this size are never ratio-checked
};

class ZipReader;

// Inflates one entry piece by piece, holding it to its declared size, its
// checksum and the reader's limits.
class ZipStream {
public:
    ZipStream() = default;
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;
    ~ZipStream();
    // Appends up to `max` more inflated bytes to out; false with error() set.
    bool next(std::string& out, size_t max);
    bool done() const noexcept { return done_; }
    const std::string& error() const noexcept { return error_; }

private:
    friend class ZipReader;
    bool fail(std::string message);
    std::string what_;
    std::string_view packed_;
    size_t in_used_ = 0;
    uint64_t declared_ = 0, produced_ = 0;
    uint32_t expected_crc_ = 0, crc_ = 0;
    bool stored_ = false, started_ = false, done_ = false;
    void* z_ = nullptr;  // z_stream
    uint64_t* total_ = nullptr;
    std::string error_;
};

class ZipReader {
public:
    // Reads the central directory; false with error() set when the archive is broken.
    bool open(std::string_view data);
    const ZipEntry* find(std::string_view name) const;
    const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
    // The entry's inflated bytes; false with error() set (naming the entry).
    bool read(const ZipEntry& e, std::string& out);
    // Starts inflating the entry piece by piece; false with error() set.
    bool stream(const ZipEntry& e, ZipStream& s);
    const std::string& error() const noexcept { return error_; }
    ZipLimits limits;

private:
    bool fail(std::string message);
    std::string_view data_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string_view, size_t> by_name_;
    std::unordered_map<std::string, size_t> by_folded_name_;  // ASCII lower case
    uint64_t total_read_ = 0;
    std::string error_;
};

}  // namespace vorlix::xlsx
