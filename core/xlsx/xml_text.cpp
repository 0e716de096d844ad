#include "xlsx/xml_text.hpp"

#include <array>
#include <charconv>

#include "model/unicode.hpp"

namespace vorlix::xlsx {

namespace {

// Bytes that can be copied as they are (outside attributes).
constexpr std::array<bool, 256> make_plain(bool attribute) {
    std::array<bool, 256> t{};
    for (int b = 0x20; b < 0x80; ++b) t[b] = true;
    t['\t'] = t['\n'] = !attribute;
    t['<'] = t['>'] = t['&'] = t['_'] = t[0x7F] = false;
    if (attribute) t['"'] = false;
    return t;
}
constexpr auto kPlainText = make_plain(false);
constexpr auto kPlainAttribute = make_plain(true);

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void append_escape(std::string& out, uint32_t code) {
    static const char digits[] = "0123456789ABCDEF";
    char buf[7] = {
        '_', 'x', digits[(code >> 12) & 15], digits[(code >> 8) & 15], digits[(code >> 4) & 15], digits[code & 15],
        '_'};
    out.append(buf, 7);
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text, bool attribute) {
    const auto& plain = attribute ? kPlainAttribute : kPlainText;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && plain[static_cast<unsigned char>(text[run])]) ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= n) break;
        unsigned char b = static_cast<unsigned char>(text[i]);
        switch (b) {
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                out += "&gt;";
                ++i;
                continue;
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '"':
                out += "&quot;";
                ++i;
                continue;
            case '\r':
                out += "&#13;";
                ++i;
                continue;
            case '\n':
                out += "&#10;";
                ++i;
                continue;  // attributes only; text keeps it plain
            case '\t':
                out += "&#9;";
                ++i;
                continue;
            case '_':
                // A literal "_xHHHH_" would be read as an escape: escape its
                // underscore. Also without the closing "_": the escape of a
                // control character written next would supply one.
                if (i + 5 < n && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
                    is_hex(text[i + 4]) && is_hex(text[i + 5]))
                    append_escape(out, '_');
                else
                    out += '_';
                ++i;
                continue;
            default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            // U+007F is allowed by XML but the format escapes it like the other controls.
            append_escape(out, b);
            ++i;
            continue;
        }
        size_t next = i;
        char32_t cp = decode_utf8(text, next);
        bool invalid = (cp == 0xFFFD && !(next - i == 3 && text.compare(i, 3, "\xEF\xBF\xBD") == 0)) ||
                       (cp >= 0xD800 && cp <= 0xDFFF);
        if (invalid) {
            // One replacement per byte, as for any other ill-formed byte.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (cp == 0xFFFE || cp == 0xFFFF)
            append_escape(out, uint32_t(cp));
        else
            out.append(text.data() + i, next - i);
        i = next;
    }
}

bool needs_space_preserve(std::string_view text) noexcept {
    if (text.empty()) return false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (space(text.front()) || space(text.back())) return true;
    return text.find_first_of("\t\n\r") != std::string_view::npos || text.find("  ") != std::string_view::npos;
}

size_t utf16_length(std::string_view text) noexcept {
    size_t units = 0;
    for (unsigned char b : text) {
        if ((b & 0xC0) != 0x80) ++units;  // each lead byte starts a code point
        if (b >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
    }
    return units;
}

void append_number(std::string& out, double d) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

void append_column_letters(std::string& out, uint16_t column) {
    char buf[4];
    int n = 0;
    unsigned c = column;
    while (c > 0) {
        unsigned rem = (c - 1) % 26;
        buf[n++] = char('A' + rem);
        c = (c - 1) / 26;
    }
    while (n > 0) out += buf[--n];
}

void append_cell_ref(std::string& out, uint32_t row, uint16_t column) {
    append_column_letters(out, column);
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, row);
    out.append(buf, r.ptr);
}

std::string cell_ref(uint32_t row, uint16_t column) {
    std::string s;
    append_cell_ref(s, row, column);
    return s;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

}  // namespace

bool date_serial(const DateTime& dt, double& serial) noexcept {
    if (dt.year < 1900 || dt.year > 9999) return false;
    static const int64_t epoch = days_from_civil(1899, 12, 30);
    int64_t days = days_from_civil(dt.year, dt.month, dt.day) - epoch;
    // The 1900 system counts a 29 February 1900 that never was: earlier dates sit one lower.
    if (days < 61) days -= 1;
    const double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanos / 1e9;
    serial = double(days) + seconds / 86400.0;
    // The last instant the format shows is 9999-12-31 23:59:59.999; later
    // fractions would round into a day it does not have.
    return serial < 2958466.0 - 0.0005 / 86400.0;
}

}  // namespace vorlix::xlsx
