// Output of the document writer: bytes go into a block the caller provides
// (the storage of the final string, say) and move to a buffer of the sink's
// own only when that block runs out, so an under-sized block costs one copy
// and never a lost byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace vorlix {

class TextSink {
public:
    // Writes into [block, block + size) first.
    TextSink(char* block, size_t size) noexcept : begin_(block), cur_(block), end_(block + size) {}
    // No block: writes into storage of its own, `reserve` bytes to start with.
    explicit TextSink(size_t reserve) { grow(reserve); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    // A pointer with room for n bytes; write there, then commit the new end.
    char* room(size_t n) {
        if (size_t(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void commit(char* end) noexcept { cur_ = end; }

    void put(const char* s, size_t n) {
        std::memcpy(room(n), s, n);
        cur_ += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put(char c) {
        *room(1) = c;
        ++cur_;
    }

    std::string_view text() const noexcept { return {begin_, size_t(cur_ - begin_)}; }
    // Whether the text left the caller's block for storage of the sink's own.
    bool moved() const noexcept { return own_ && begin_ == own_.get(); }

    // Writers OR in the bytes they copy; one set top bit marks a non-ASCII text.
    void note_bytes(uint64_t bits) noexcept { high_bits_ |= bits; }
    bool ascii() const noexcept { return (high_bits_ & 0x8080808080808080ull) == 0; }

private:
    void grow(size_t n);

    char* begin_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::unique_ptr<char[]> own_;
    uint64_t high_bits_ = 0;
};

}  // namespace vorlix
