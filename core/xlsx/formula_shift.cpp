#include "xlsx/formula_shift.hpp"

#include <optional>

#include "xlsx/read_values.hpp"

namespace vorlix::xlsx {

namespace {

using part_text::kMaxColumnNumber;
using part_text::kMaxRowNumber;

bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// Characters of a name, a reference or a number written without spaces.
bool is_word(char c) noexcept {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One side of a reference: a column, a row or both, each maybe fixed by "$".
struct Part {
    bool has_col = false, has_row = false;
    bool col_fixed = false, row_fixed = false;
    int64_t col = 0, row = 0;
};

// "A1", "$A$1", "A" or "1" as exactly one part; nothing else.
std::optional<Part> parse_part(std::string_view s) {
    Part p;
    size_t i = 0;
    if (i < s.size() && s[i] == '$') p.col_fixed = true, ++i;
    size_t letters = 0;
    while (i < s.size() && is_letter(s[i]) && letters < 4) {
        p.col = p.col * 26 + ((s[i] | 0x20) - 'a' + 1);
        ++i, ++letters;
    }
    if (letters) {
        if (letters > 3 || p.col > kMaxColumnNumber) return std::nullopt;
        p.has_col = true;
    } else if (p.col_fixed) {
        // "$1": the "$" belongs to the row.
        p.col_fixed = false;
        p.row_fixed = true;
    }
    if (i < s.size() && s[i] == '$') {
        if (p.row_fixed || !p.has_col) return std::nullopt;
        p.row_fixed = true, ++i;
    }
    size_t digits = 0;
    if (i < s.size() && s[i] == '0') return std::nullopt;  // "A01" is no cell
    while (i < s.size() && is_digit(s[i]) && digits < 8) {
        p.row = p.row * 10 + (s[i] - '0');
        ++i, ++digits;
    }
    if (i != s.size()) return std::nullopt;
    if (digits) {
        if (p.row < 1 || p.row > kMaxRowNumber) return std::nullopt;
        p.has_row = true;
    } else if (p.row_fixed) {
        return std::nullopt;
    }
    if (!p.has_col && !p.has_row) return std::nullopt;
    return p;
}

// Moves a part; false when it leaves the grid.
bool move(Part& p, int64_t rows, int64_t columns) {
    if (p.has_col && !p.col_fixed) p.col += columns;
    if (p.has_row && !p.row_fixed) p.row += rows;
    return (!p.has_col || (p.col >= 1 && p.col <= kMaxColumnNumber)) &&
           (!p.has_row || (p.row >= 1 && p.row <= kMaxRowNumber));
}

void append_part(std::string& out, const Part& p) {
    if (p.has_col) {
        if (p.col_fixed) out += '$';
        char letters[3];
        int n = 0;
        for (int64_t c = p.col; c > 0; c = (c - 1) / 26) letters[n++] = char('A' + (c - 1) % 26);
        while (n) out += letters[--n];
    }
    if (p.has_row) {
        if (p.row_fixed) out += '$';
        out += std::to_string(p.row);
    }
}

// Where the word starting at i ends.
size_t word_end(std::string_view f, size_t i) {
    while (i < f.size() && is_word(f[i])) ++i;
    return i;
}

}  // namespace

std::string shift_formula(std::string_view f, int64_t rows, int64_t columns) {
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"' || c == '\'') {
            // A text, or a quoted sheet name; a doubled quote stays inside.
            size_t j = i + 1;
            for (;;) {
                if (j >= f.size()) break;
                if (f[j] == c) {
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {
            // Structured references and external book numbers, nested brackets included.
            size_t depth = 0, j = i;
            for (; j < f.size(); ++j) {
                if (f[j] == '\'' && j + 1 < f.size()) {
                    ++j;  // an escaped character of a column name
                    continue;
                }
                if (f[j] == '[')
                    ++depth;
                else if (f[j] == ']' && --depth == 0) {
                    ++j;
                    break;
                }
            }
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '#') {
            // An error value: #REF!, #DIV/0!, #N/A, #NAME?
            size_t j = i + 1;
            while (j < f.size() && (is_letter(f[j]) || is_digit(f[j]) || f[j] == '/' || f[j] == '_')) ++j;
            if (j < f.size() && (f[j] == '!' || f[j] == '?')) ++j;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!is_word(c)) {
            out += c;
            ++i;
            continue;
        }
        const size_t end = word_end(f, i);
        const std::string_view word = f.substr(i, end - i);
        // A sheet name (its reference follows) or a function name.
        if (end < f.size() && (f[end] == '!' || f[end] == '(')) {
            out.append(word);
            i = end;
            continue;
        }
        std::optional<Part> first = parse_part(word);
        if (!first) {
            out.append(word);
            i = end;
            continue;
        }
        // A range: two parts of the same kind around ":".
        std::optional<Part> second;
        size_t stop = end;
        if (end + 1 < f.size() && f[end] == ':' && is_word(f[end + 1])) {
            const size_t end2 = word_end(f, end + 1);
            second = parse_part(f.substr(end + 1, end2 - end - 1));
            if (second && (second->has_col != first->has_col || second->has_row != first->has_row)) second.reset();
            if (second) stop = end2;
        }
        // A lone column ("A") or row ("1") is a name or a number, not a reference.
        if (!second && !(first->has_col && first->has_row)) {
            out.append(word);
            i = end;
            continue;
        }
        const bool ok = move(*first, rows, columns) && (!second || move(*second, rows, columns));
        if (!ok) {
            out += "#REF!";
        } else {
            append_part(out, *first);
            if (second) {
                out += ':';
                append_part(out, *second);
            }
        }
        i = stop;
    }
    return out;
}

}  // namespace vorlix::xlsx
