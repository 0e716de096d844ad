/*
 * Parses the small fixed-form texts of a spreadsheet package: A1-style cell references, numbers,
 * boolean attributes and relationship paths. It also decides which number format codes show a date
 * or time, and turns a serial day count into a calendar date-time. Each parser answers false or an
 * empty result rather than accepting only a prefix, so the package reader can refuse a file with a
 * precise message. The path helpers work on plain strings: resolve joins a target to its source
 * part's folder, and rels_of names the part that holds a part's relationships.
 */
#include "xlsx/read_values.hpp"

#include <cmath>
#include <vector>

#include "xlsx/reader.hpp"

namespace vorlix::xlsx {

namespace part_text {

// An optional "$" may come before the letters and another before the digits, and letters are
// folded with | 0x20, so lower case is accepted. Example: "$C$12" gives column 3 ('c' - 'a' + 1)
// and row 12, and "xfd" gives 24*676 + 6*26 + 4 = 16384.
bool parse_ref(std::string_view s, uint32_t& row, uint16_t& col) noexcept {
    size_t i = 0;
    uint32_t c = 0;
    if (i < s.size() && s[i] == '$') ++i;
    const size_t letters = i;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
        // A fourth letter is refused before it is added in, so c stays at or below 18278 ("ZZZ"),
        // and the range check below then applies.
        if (i - letters >= 3) return false;
        c = c * 26 + uint32_t((s[i] | 0x20) - 'a' + 1);
        ++i;
    }
    // No letters, or a column past 16384, is refused; "XFE" gives 16385.
    if (i == letters || c > kMaxColumnNumber) return false;
    if (i < s.size() && s[i] == '$') ++i;
    uint64_t r = 0;
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // At most eight digits are read, so r stays far from overflow before the range check.
        if (i - digits >= 8) return false;
        r = r * 10 + uint64_t(s[i] - '0');
        ++i;
    }
    // The digits must run to the end of s, and row 0 is refused along with rows past 1048576.
    // Leading zeros pass here: "A01" gives row 1.
    if (i == digits || i != s.size() || r == 0 || r > kMaxRowNumber) return false;
    row = uint32_t(r);
    col = uint16_t(c);
    return true;
}

// Trims ASCII white space at both ends, then requires std::from_chars to consume all of the rest.
// An out-of-range value sets ec, and "inf" or "nan" fail the finiteness test, so neither is
// accepted.
bool parse_double(std::string_view s, double& out) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    // std::from_chars takes a leading "-" but not "+", so exactly one "+" is removed; "++1" still
    // fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// Only A to Z are lowered; bytes above 0x7F are kept as they are, so non-ASCII part names must
// match byte for byte.
std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// A null pointer (no such attribute) reads as false, and so do "0", "false" and any other text.
bool truthy(const std::string_view* v) noexcept { return v && (*v == "1" || *v == "true"); }

// Resolves a relationship target against the folder of its source part.
std::string resolve(std::string_view source, std::string_view target) {
    // An absolute target drops its "/" and starts at the root; otherwise the source's folder, up
    // to and including its last "/", is put in front. Example: source "xl/workbook.xml" and target
    // "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
    std::string path;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        const size_t slash = source.rfind('/');
        if (slash != std::string_view::npos) path.assign(source.substr(0, slash + 1));
    }
    path += target;
    // Collapse "." and ".." segments.
    std::vector<std::string> parts;
    size_t start = 0;
    // start runs to one past the last slash so the final segment is seen. Empty segments and "."
    // are dropped, and ".." removes the segment before it, or nothing at the root. Example:
    // "xl/worksheets/../media/./a.png" gives "xl/media/a.png".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string seg = path.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(std::move(seg));
        }
        start = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// Splits at the last "/"; a name without one gives "_rels/" plus the name plus ".rels" at the
// root.
std::string rels_of(std::string_view part) {
    const size_t slash = part.rfind('/');
    std::string dir(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1));
    std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
    return dir + "_rels/" + file + ".rels";
}

}  // namespace part_text

// A code counts as a date or time format when, outside quoted text, escaped characters and
// brackets, it has a d, m, y, h or s in either case, or has a bracket holding only h, m and s
// letters. An unclosed quote or bracket makes the whole code count as no date. Examples: "0.00"
// and "[Red]0" give false, "[h]:mm" and "yyyy" give true.
bool is_date_format_code(std::string_view code) noexcept {
    if (code.size() == 7) {
        bool general = true;
        for (size_t i = 0; i < 7; ++i)
            if ((code[i] | 0x20) != "general"[i]) general = false;
        if (general) return false;
    }
    // Quoted texts, escaped characters and bracketed colours or conditions say
    // nothing; an elapsed-time bracket such as [h] does.
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const size_t e = code.find('"', i + 1);
            if (e == std::string_view::npos) return false;
            i = e;
        } else if (c == '\\' || c == '_' || c == '*') {
            // "\", "_" and "*" each take the next character as their argument, so that character
            // is skipped: "\d" is a literal d, not a day.
            ++i;
        } else if (c == '[') {
            const size_t e = code.find(']', i + 1);
            if (e == std::string_view::npos) return false;
            std::string_view in = code.substr(i + 1, e - i - 1);
            // elapsed needs at least one letter, all of them h, m or s: "[hh]" returns true, while
            // "[Red]" and "[>100]" are passed over.
            bool elapsed = !in.empty();
            for (char k : in)
                if ((k | 0x20) != 'h' && (k | 0x20) != 'm' && (k | 0x20) != 's') elapsed = false;
            if (elapsed) return true;
            i = e;
        } else {
            const char l = char(c | 0x20);
            if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
        }
    }
    return false;
}

// In the 1900 system the serial range [60, 61) is refused, and days before 60 are moved by one day
// below. The 1904 system starts at serial 0. Serials at or past limit are refused, so the year
// written out always comes from a bounded range.
bool serial_datetime(double serial, bool date1904, DateTime& out) noexcept {
    // Below one day is a time without a date, which the model has no kind for.
    if (!std::isfinite(serial) || serial < (date1904 ? 0 : 1)) return false;
    if (!date1904 && serial >= 60 && serial < 61) return false;  // 29 February 1900 never was
    const double limit = date1904 ? 2957003.0 : 2958466.0;
    if (serial >= limit) return false;
    // The serial is rounded to the nearest millisecond before it is split, so a fraction just
    // short of a whole day rolls into the next day. Example: 45000.5 becomes 3888043200000 ms,
    // which is 45000 days and a rest of 43200000 ms, or 12:00:00.
    int64_t ms = std::llround(serial * 86400000.0);
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Days since 1970-01-01.
    // Days since 1970-01-01: serial 25569 in the 1900 system, 24107 in the 1904 one.
    int64_t epoch_days = date1904 ? days - 24107 : days - 25569;
    if (!date1904 && days < 60) epoch_days += 1;  // before the phantom leap day
    // civil_from_days
    int64_t z = epoch_days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    out.year = int32_t(y + (m <= 2));
    out.month = uint8_t(m);
    out.day = uint8_t(d);
    // rest is below 86400000, so the hour is 0 to 23. The millisecond remainder becomes
    // nanoseconds, so at most millisecond precision is kept.
    out.hour = uint8_t(rest / 3600000);
    out.minute = uint8_t(rest / 60000 % 60);
    out.second = uint8_t(rest / 1000 % 60);
    out.nanos = uint32_t(rest % 1000) * 1000000u;
    return true;
}

}  // namespace vorlix::xlsx
