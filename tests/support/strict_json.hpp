// Test support shared by the C++ unit tests, the stress test and the fuzz
// targets: UTF-8 checks and a strict JSON reader. Nothing here calls into
// the core, so it can serve as the core's oracle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/unicode.hpp"

namespace vorlix::test_support {

// Checks byte by byte; any byte at 0x80 or above fails, and an empty view counts as ASCII.
inline bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Strict UTF-8 decoding of one code point at s[i]: no overlong forms, no
// surrogates, nothing above U+10FFFF. Returns -1 (and advances one byte) on
// an ill-formed sequence.
inline long next_code_point(std::string_view s, size_t& i) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte fixes the sequence length, its payload bits, and the smallest code point that
    // length may encode, which is how overlong forms are caught. For example, C0 80 builds 0,
    // which is below 0x80.
    int len;
    long cp;
    long min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return -1;
    }
    // Rejects a sequence cut short by the end of the view before any continuation byte is read, so
    // s[i + k] stays in range.
    if (s.size() - i < size_t(len)) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        // Each continuation byte adds six bits. For example, C3 A9 gives 0x03, then (0x03 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    // Only a well-formed sequence advances past all its bytes. Every failure advances by one, so
    // callers resynchronise on the next byte.
    i += size_t(len);
    return cp;
}

// Stops at the first ill-formed sequence, and an empty view is valid.
inline bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (next_code_point(s, i) < 0) return false;
    return true;
}

// Narrows to char32_t and leaves the encoding to append_utf8.
inline void put_utf8(std::string& out, unsigned long cp) { append_utf8(out, char32_t(cp)); }

// Ill-formed bytes become U+FFFD: the Python layer only ever hands the core
// well-formed UTF-8.
inline std::string to_valid_utf8(std::string_view s) {
    std::string out;
    // Each ill-formed step consumes one byte, so a truncated three-byte sequence yields one U+FFFD
    // per byte. Well-formed sequences are copied unchanged from the source.
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const long cp = next_code_point(s, i);
        if (cp < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.substr(start, i - start));
    }
    return out;
}

// ---------------------------------------------------------------------------
// A strict JSON reader (RFC 8259): the whole text must be one value; strings
// must be well-formed UTF-8 with no raw control characters; duplicate keys in
// an object are refused (the document never writes one).

struct Json {
    // Only the members that match kind carry meaning; the others stay at their defaults.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    // Numbers keep their exact source spelling, so "1.0" and "1" stay distinct and no precision is
    // lost.
    std::string text;               // the number's source text, or the decoded string
    std::vector<Json> items;        // array elements, or an object's values
    std::vector<std::string> keys;  // an object's keys, one per item

    // A linear search that returns the first match, or null. The reader refuses duplicate keys, so
    // the first match is the only one. The pointer is valid only while items is not resized.
    const Json* get(std::string_view key) const {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

// Reads the view from position i_ by recursive descent, advancing i_ as it goes. The view must
// outlive the reader, and read() is meant to be called once, since i_ and err_ are not reset.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}

    // nullopt with error() set when the text is not one valid JSON value.
    std::optional<Json> read() {
        Json v;
        skip_ws();
        if (!value(v, 0)) return std::nullopt;
        skip_ws();
        // Rejects anything after the value other than whitespace. For example, "01" parses as the
        // number 0 and then fails here on the "1".
        if (i_ != s_.size()) return bad("trailing bytes");
        return v;
    }
    const char* error() const { return err_; }
    // After a failure, this is where parsing stopped, which is useful when reporting errors.
    size_t position() const { return i_; }

private:
    // Only the first reason is kept. Callers pass false upward, so error() names the innermost
    // failure, not a later generic one.
    std::nullopt_t bad(const char* why) {
        if (!err_) err_ = why;
        return std::nullopt;
    }
    bool fail(const char* why) {
        if (!err_) err_ = why;
        return false;
    }
    // Only the four JSON whitespace characters are skipped. Form feed and vertical tab are not.
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // substr clamps at the end of the view, so a partial literal such as "nul" at the end simply
    // fails to match.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) == w) {
            i_ += w.size();
            return true;
        }
        return false;
    }

    bool value(Json& v, int depth) {
        // The top value is depth 0, so arrays nested 66 deep fail here while 65 levels pass. This
        // bounds the recursion on hostile input.
        if (depth > 64) return fail("nesting too deep");
        if (i_ >= s_.size()) return fail("value expected");
        const char c = s_[i_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind = Json::String;
            return string(v.text);
        }
        // The literals are matched as prefixes, so "nullx" reads null and then fails on the
        // trailing x or on the missing separator.
        if (word("null")) {
            v.kind = Json::Null;
            return true;
        }
        if (word("true")) {
            v.kind = Json::Bool;
            v.boolean = true;
            return true;
        }
        if (word("false")) {
            v.kind = Json::Bool;
            v.boolean = false;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return fail("unexpected character");
    }

    bool digits() {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool number(Json& v) {
        const size_t start = i_;
        eat('-');
        // A leading 0 ends the integer part, so "-0" and "0.5" are accepted, while "012" stops
        // after the 0.
        if (eat('0')) {
            // no leading zeros
        } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
            digits();
        } else {
            return fail("bad number");
        }
        // A fraction point must be followed by at least one digit, so "1." is refused.
        if (eat('.') && !digits()) return fail("digits expected after '.'");
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            // At most one sign is taken. For example, "1e+5" and "1e-5" pass and "1e+-5" fails on
            // the digits check.
            if (!eat('+')) eat('-');
            if (!digits()) return fail("digits expected in exponent");
        }
        v.kind = Json::Number;
        v.text.assign(s_.substr(start, i_ - start));
        return true;
    }

    // Consumes up to four characters and builds the value most significant nibble first. For
    // example, "00e9" gives 0xE9. Case is ignored.
    bool hex4(unsigned& out) {
        // Fewer than four characters left means a truncated escape.
        if (s_.size() - i_ < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            out <<= 4;
            if (h >= '0' && h <= '9')
                out |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                out |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                out |= unsigned(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool string(std::string& out) {
        if (!eat('"')) return fail("string expected");
        out.clear();
        while (true) {
            if (i_ >= s_.size()) return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // Bytes below 0x20 must be escaped inside a JSON string, so a raw tab or newline is
            // refused.
            if (c < 0x20) return fail("raw control character in string");
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return fail("unterminated escape");
                const char e = s_[i_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        unsigned u;
                        if (!hex4(u)) return fail("bad \\u escape");
                        unsigned long cp = u;
                        // A high surrogate must be followed at once by an escaped low surrogate,
                        // since UTF-8 cannot hold a lone surrogate.
                        if (u >= 0xD800 && u <= 0xDBFF) {
                            unsigned lo;
                            if (!word("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                                return fail("lone high surrogate escape");
                            // Combines the pair into one code point. For example, D83D and DE00
                            // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                            cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                        } else if (u >= 0xDC00 && u <= 0xDFFF) {
                            return fail("lone low surrogate escape");
                        }
                        put_utf8(out, cp);
                        break;
                    }
                    default: return fail("unknown escape");
                }
                continue;
            }
            const size_t start = i_;
            // Unescaped text is validated one code point at a time and copied as its original
            // bytes.
            if (next_code_point(s_, i_) < 0) return fail("ill-formed UTF-8 in string");
            out.append(s_.substr(start, i_ - start));
        }
    }

    bool array(Json& v, int depth) {
        v.kind = Json::Array;
        eat('[');
        skip_ws();
        // Handles "[]" here, because the loop below always expects a value first.
        if (eat(']')) return true;
        while (true) {
            Json item;
            skip_ws();
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skip_ws();
            if (eat(']')) return true;
            // A comma must be followed by another value, so a trailing comma as in "[1,]" fails
            // inside value().
            if (!eat(',')) return fail("',' or ']' expected");
        }
    }

    bool object(Json& v, int depth) {
        v.kind = Json::Object;
        eat('{');
        skip_ws();
        if (eat('}')) return true;
        while (true) {
            skip_ws();
            std::string key;
            if (!string(key)) return false;
            // The duplicate check runs before the value is parsed, and is quadratic in the number
            // of keys.
            for (const auto& k : v.keys)
                if (k == key) return fail("duplicate key");
            skip_ws();
            if (!eat(':')) return fail("':' expected");
            skip_ws();
            Json item;
            if (!value(item, depth + 1)) return false;
            // The key and its item are pushed together, which keeps keys and items the same length
            // for get().
            v.keys.push_back(std::move(key));
            v.items.push_back(std::move(item));
            skip_ws();
            if (eat('}')) return true;
            if (!eat(',')) return fail("',' or '}' expected");
        }
    }

    // The reader holds only a view, so the caller's buffer must outlive it.
    std::string_view s_;
    size_t i_ = 0;
    const char* err_ = nullptr;
};

}  // namespace vorlix::test_support
