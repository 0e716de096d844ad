// Moving a shared formula's references: the first 4 bytes give the move
// (rows, columns), the rest is the formula. A move that sends no reference
// off the grid is undone by the opposite move, the text around references
// never changes (same bytes outside letters, digits and "$"), and the
// output stays within a small multiple of the input.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "xlsx/formula_shift.hpp"

namespace {

size_t count(std::string_view s, std::string_view what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// The formula with every run of reference characters folded to one mark,
// so that moved references compare equal.
std::string skeleton(std::string_view s) {
    std::string out;
    bool in_run = false;
    for (char c : s) {
        const bool ref = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$';
        if (ref && !in_run) out += '*';
        if (!ref) out += c;
        in_run = ref;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int16_t rows_raw, cols_raw;
    std::memcpy(&rows_raw, data, 2);
    std::memcpy(&cols_raw, data + 2, 2);
    // Row moves up to about 2^21, beyond the grid both ways.
    const int64_t rows = int64_t(rows_raw) * 64, cols = int64_t(cols_raw);
    const std::string_view formula(reinterpret_cast<const char*>(data) + 4, size - 4);

    const std::string same = vorlix::xlsx::shift_formula(formula, 0, 0);
    const std::string moved = vorlix::xlsx::shift_formula(formula, rows, cols);
    if (moved.size() > 3 * formula.size() + 8) fuzz::fail("the moved formula grew too much", formula, moved);
    if (count(moved, "#REF!") == count(formula, "#REF!")) {
        if (vorlix::xlsx::shift_formula(moved, -rows, -cols) != same)
            fuzz::fail("the opposite move does not undo the move", formula, moved);
        if (skeleton(moved) != skeleton(formula)) fuzz::fail("text outside references changed", formula, moved);
    }
    return 0;
}
