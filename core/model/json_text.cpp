#include "json_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vorlix {

namespace {

// For each byte: 0 copies it unchanged, 'u' writes \u00xx, any other value is
// the letter written after a backslash.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}

constexpr std::array<char, 256> kEscape = make_escape_table();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes needs an escape (below 0x20, '"' or '\\').
inline bool any_escape(uint64_t w) noexcept {
    const uint64_t below_space = (w - kOnes * 0x20) & ~w;
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    return ((below_space | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs) != 0;
}

// Escapes [p, end) into out, which has room for 6 bytes per input byte.
// ORs the copied bytes into bits. Returns the new end of out.
char* escape_run(const unsigned char* p, const unsigned char* end, char* out, uint64_t& bits) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    while (p < end) {
        // Eight clean bytes at a time: most texts have no escape at all.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (any_escape(w)) break;
            bits |= w;
            std::memcpy(out, &w, 8);
            p += 8;
            out += 8;
        }
        const unsigned char* stop = std::min(end, p + 8);
        for (; p < stop; ++p) {
            const unsigned char c = *p;
            const char e = kEscape[c];
            bits |= c;
            if (e == 0) {
                *out++ = char(c);
            } else if (e == 'u') {
                const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                std::memcpy(out, buf, 6);
                out += 6;
            } else {
                out[0] = '\\';
                out[1] = e;
                out += 2;
            }
        }
    }
    return out;
}

// Input taken per room request: a long text must not ask for six times its
// size at once, which could move a well-sized block for nothing.
constexpr size_t kChunk = 4096;

}  // namespace

void TextSink::grow(size_t n) {
    const size_t used = size_t(cur_ - begin_);
    const size_t cap = std::max({size_t(end_ - begin_) * 2, used + n, size_t(4096)});
    std::unique_ptr<char[]> fresh(new char[cap]);
    if (used) std::memcpy(fresh.get(), begin_, used);
    own_ = std::move(fresh);
    begin_ = own_.get();
    cur_ = begin_ + used;
    end_ = begin_ + cap;
}

void append_json_string(std::string_view text, TextSink& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    uint64_t bits = 0;
    out.put('"');
    do {
        const auto* stop = end - p > ptrdiff_t(kChunk) ? p + kChunk : end;
        char* o = out.room(size_t(stop - p) * 6 + 1);
        o = escape_run(p, stop, o, bits);
        out.commit(o);
        p = stop;
    } while (p < end);
    out.put('"');
    out.note_bytes(bits);
}

void append_json_string(std::string_view text, std::string& out) {
    TextSink sink(text.size() + 2);
    append_json_string(text, sink);
    out.append(sink.text());
}

}  // namespace vorlix
