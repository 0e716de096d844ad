/*
 * UTF-8 decoding and encoding, upper-casing aimed at matching ASCII text, and White_Space
 * trimming. decode_utf8 is the shared step: it turns each invalid byte into U+FFFD and advances
 * past one byte, so every caller keeps moving forward. The upper-casing functions take a fast path
 * for ASCII bytes and look up other code points in kUpperTable. The trim function decodes forward
 * from the front and steps back to lead bytes from the end.
 */
#include "unicode.hpp"

#include <algorithm>
#include <cstdint>

namespace vorlix {

namespace {

#include "unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;

const UpperEntry* find_upper(char32_t cp) noexcept {
    const UpperEntry* first = std::begin(kUpperTable);
    const UpperEntry* last = std::end(kUpperTable);
    // Binary search, so kUpperTable must be sorted by cp; a code point with no entry gives null.
    const UpperEntry* it = std::lower_bound(first, last, cp, [](const UpperEntry& e, char32_t c) { return e.cp < c; });
    return (it != last && it->cp == cp) ? it : nullptr;
}

// Locale-free: only 'a' through 'z' change.
inline char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

// The branch is chosen by range: U+00E9 is below 0x800, so it gives 0xC0|3 = C3 and then 0x80|0x29
// = A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Needs i < text.size(). The lead byte fixes the length and the smallest legal value; C0, C1, F5
// to FF and stray continuation bytes fall into the last branch.
char32_t decode_utf8(std::string_view text, size_t& i) noexcept {
    const size_t n = text.size();
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // Truncated sequence: for E2 80 at the end, this returns U+FFFD and advances one byte, and the
    // next call reads 80 as another U+FFFD.
    if (n - i < len) {
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if (!is_continuation(b)) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    // Only a fully valid sequence consumes all of its bytes.
    i += len;
    return cp;
}

std::string upper_for_ascii_match(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(ascii_upper(c));
            ++i;
            continue;
        }
        const size_t start = i;
        const char32_t cp = decode_utf8(text, i);
        // A decoded U+FFFD, whether invalid bytes or a real one, skips the table, and its bytes
        // are copied as they were; an invalid byte is copied alone because i moved by one.
        const UpperEntry* e = cp == kReplacement ? nullptr : find_upper(cp);
        if (e)
            out.append(e->utf8, e->len);
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

// Walks text as upper_for_ascii_match does, but compares each piece with upper at j instead of
// appending it.
bool upper_equals(std::string_view text, std::string_view upper) noexcept {
    size_t j = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (j >= upper.size() || ascii_upper(c) != upper[j]) return false;
            ++i;
            ++j;
            continue;
        }
        const char32_t cp = decode_utf8(text, i);
        const UpperEntry* e = cp == kReplacement ? nullptr : find_upper(cp);
        // Without a table entry the upper case holds no ASCII character.
        if (!e || upper.size() - j < e->len) return false;
        if (upper.compare(j, e->len, std::string_view(e->utf8, e->len)) != 0) return false;
        j += e->len;
    }
    // Text left over in upper means no match, for example "ab" against "ABC".
    return j == upper.size();
}

bool is_white_space(char32_t c) noexcept {
    // Tab, line feed, vertical tab, form feed, carriage return and space.
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    switch (c) {
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        // U+2000 through U+200A are the typographic spaces.
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) noexcept {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_white_space(decode_utf8(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        const unsigned char last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_white_space(last)) break;
            --end;
            continue;
        }
        // Step back to the lead byte (at most three continuation bytes) and
        // accept only a character that ends exactly here.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        // For text ending E3 80 80 (U+3000), start backs up two bytes to E3, and the decode ends
        // exactly at end, so the character is trimmed; a stray continuation byte decodes as U+FFFD
        // and stops the scan.
        size_t next = start;
        const char32_t cp = decode_utf8(text, next);
        if (next != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace vorlix
