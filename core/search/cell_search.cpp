/*
 * Implements the searches declared in the header on top of the pool scans. First-match searches go
 * through first_match, which returns the lowest matching index; ordered scans go through
 * ordered_collect, which keeps sequence order. Each text search builds its test once per call, as
 * a TextTest pairing a literal or trimmed matcher with a KindFilter. passes() checks the
 * sequence's known kinds before it locks and reads a record. The region pass is the exception: it
 * runs serially, because each cell's test depends on the open flag left by the cells before it.
 */
#include "search/cell_search.hpp"

#include <algorithm>
#include <limits>

#include "model/cell_order.hpp"
#include "platform/pool.hpp"
#include "search/kind_filter.hpp"
#include "search/literal.hpp"
#include "search/trimmed.hpp"

namespace vorlix::search {

namespace {

template <class Pred>
Cell* first_cell(CellSeq seq, Pred&& pred) {
    // first_match reports no match as seq.size(), which becomes nullptr here. pred reads the
    // record itself, so it must take the cell's lock.
    const size_t i = first_match(seq.size(), [&](size_t k) { return pred(*seq[k]); });
    return i < seq.size() ? seq[i] : nullptr;
}

template <class Pred>
std::vector<Cell*> kept_cells(CellSeq seq, Pred&& pred) {
    // The result keeps sequence order whatever the worker count, because ordered_collect
    // concatenates per-chunk parts in chunk order.
    return ordered_collect<Cell*>(seq.size(), [&](size_t k, std::vector<Cell*>& out) {
        if (pred(*seq[k])) out.push_back(seq[k]);
    });
}

// A text test together with the kinds it can pass; test() runs with the
// cell's lock held and produces the text only for a possible kind.
template <class Matcher, KindFilter::Test kTest>
struct TextTest {
    // kinds is built from the matcher's target, which is the trimmed text for TrimmedMatcher. That
    // is what an Equals filter needs, since non-Text texts never carry white space at their ends.
    explicit TextTest(std::string_view needle) : matcher(needle), kinds(target(matcher), kTest) {}

    // The caller must hold the cell's lock or have a frozen record. possible() rejects on kind and
    // digit runs before any formatting; for example, needle "99999" skips Integer 1234 without
    // producing its text.
    bool test(const Cell& c) const {
        if (!kinds.possible(c.value)) return false;
        char buf[kValueTextBuffer];
        const std::string_view t = value_text_view(c.value, buf);
        if constexpr (kTest == KindFilter::Test::Contains)
            return matcher.found_in(t);
        else
            return matcher.equals(t);
    }
    bool test_read(const Cell& c, bool frozen) const {
        CellReadGuard g(c, frozen);
        return test(c);
    }

    static std::string_view target(const LiteralMatcher& m) { return m.needle(); }
    static std::string_view target(const TrimmedMatcher& m) { return m.target(); }

    Matcher matcher;
    KindFilter kinds;
};

using Containing = TextTest<LiteralMatcher, KindFilter::Test::Contains>;
using TrimmedEqual = TextTest<TrimmedMatcher, KindFilter::Test::Equals>;

// Whether cell k passes a text test; where the sequence knows the kinds,
// a kind that cannot pass costs no read of the record.
template <class Test>
bool passes(CellSeq seq, size_t k, const Test& t) {
    // kinds() is indexed in parallel with the sequence, so an impossible kind is rejected without
    // taking the cell's lock.
    if (seq.kinds() && !t.kinds.possible(seq.kinds()[k])) return false;
    return t.test_read(*seq[k], seq.frozen());
}

template <class Test>
Cell* first_passing(CellSeq seq, const Test& t) {
    const size_t i = first_match(seq.size(), [&](size_t k) { return passes(seq, k, t); });
    return i < seq.size() ? seq[i] : nullptr;
}

template <class Test>
std::vector<Cell*> all_passing(CellSeq seq, const Test& t) {
    return ordered_collect<Cell*>(seq.size(), [&](size_t k, std::vector<Cell*>& out) {
        if (passes(seq, k, t)) out.push_back(seq[k]);
    });
}

// row is copied under the lock so first_region can use it after the lock is gone.
struct Boundary {
    Cell* cell;
    uint32_t row;
};

// The open/close pass. Each text is copied under the cell's lock and matched
// after the lock is released. Stops once `limit` boundaries are found.
std::vector<Boundary> boundaries(CellSeq seq, std::string_view before, std::string_view after, size_t limit) {
    const Containing opens(before);
    const Containing closes(after);
    std::vector<Boundary> out;
    std::string text;
    bool open = false;
    for (Cell* c : seq) {
        // The limit is checked before the next read, so first_region, which passes 2, stops right
        // after the first open and close.
        if (out.size() >= limit) break;
        // Only one of the two tests can change the flag in a given state.
        const Containing& test = open ? closes : opens;
        uint32_t row;
        {
            char buf[kValueTextBuffer];
            CellReadGuard g(*c, seq.frozen());
            // A cell whose kind cannot pass the current test leaves the flag unchanged; leaving
            // the block through continue releases the guard.
            if (!test.kinds.possible(c->value)) continue;
            // The text is copied because buf and the lock end with the block. Reusing one string
            // keeps its capacity across cells.
            text.assign(value_text_view(c->value, buf));
            row = c->row;
        }
        if (test.matcher.found_in(text)) {
            // With before "Start" and after "End", the cells "Start", "x", "Start", "End" give
            // boundaries at 0 and 3. The second "Start" is tested only against "End".
            open = !open;
            out.push_back({c, row});
        }
    }
    return out;
}

// Sorted, duplicate-free copy of a list of numbers, for membership tests.
template <class T>
std::vector<T> number_set(std::span<const T> numbers) {
    // A sorted, deduplicated set is what binary_search needs; for example, {3, 1, 3} becomes {1,
    // 3}. It also makes repeated numbers yield one text each.
    std::vector<T> s(numbers.begin(), numbers.end());
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
}

}  // namespace

std::string cell_text(const Cell& c, bool frozen) {
    // The string is built inside with_cell_text, so the copy is made while the lock is held.
    return with_cell_text(c, frozen, [](std::string_view t) { return std::string(t); });
}

Cell* lookup_cell(const Sheet& sheet, uint32_t row, uint16_t col) noexcept { return sheet.cells.find(row, col); }

std::optional<std::string> value_at(const Sheet& sheet, uint32_t row, uint16_t col, bool frozen) {
    const Cell* c = lookup_cell(sheet, row, col);
    if (!c) return std::nullopt;
    return cell_text(*c, frozen);
}

Cell* first_containing(CellSeq seq, std::string_view needle) {
    // Every text contains an empty needle, so the first cell matches without being read.
    if (needle.empty()) return seq.empty() ? nullptr : seq.front();
    return first_passing(seq, Containing(needle));
}

Cell* first_trimmed_equal(CellSeq seq, std::string_view value) { return first_passing(seq, TrimmedEqual(value)); }

Cell* first_at(CellSeq seq, uint32_t row, uint16_t col) {
    return first_cell(seq, [&](const Cell& c) {
        CellReadGuard g(c, seq.frozen());
        // Coordinates are read under the lock too, since live records may change.
        return c.row == row && c.column == col;
    });
}

std::optional<std::string> value_of_first_at(CellSeq seq, uint32_t row, uint16_t col) {
    const Cell* c = first_at(seq, row, col);
    if (!c) return std::nullopt;
    return cell_text(*c, seq.frozen());
}

std::vector<Cell*> all_containing(CellSeq seq, std::string_view needle) {
    // An empty needle keeps every cell, in sequence order, with no reads.
    if (needle.empty()) return {seq.begin(), seq.end()};
    return all_passing(seq, Containing(needle));
}

std::vector<Cell*> all_trimmed_equal(CellSeq seq, std::string_view value) {
    return all_passing(seq, TrimmedEqual(value));
}

std::vector<Cell*> containing_up_to_column(CellSeq seq, std::string_view needle, uint16_t col_stop) {
    const Containing t(needle);
    return kept_cells(seq, [&](const Cell& c) {
        CellReadGuard g(c, seq.frozen());
        // The column test comes first, so short-circuiting spares cells past col_stop any text
        // production.
        return c.column <= col_stop && t.test(c);
    });
}

std::vector<Cell*> containing_up_to_row(CellSeq seq, std::string_view needle, uint32_t row_stop) {
    const Containing t(needle);
    return kept_cells(seq, [&](const Cell& c) {
        CellReadGuard g(c, seq.frozen());
        return c.row <= row_stop && t.test(c);
    });
}

std::vector<Cell*> rows_between(CellSeq seq, uint32_t start_row, uint32_t end_row) {
    if (start_row > end_row) return {};
    return kept_cells(seq, [&](const Cell& c) {
        CellReadGuard g(c, seq.frozen());
        return c.row >= start_row && c.row <= end_row;
    });
}

std::vector<Cell*> columns_between(CellSeq seq, uint16_t start_col, uint16_t end_col) {
    if (start_col > end_col) return {};
    return kept_cells(seq, [&](const Cell& c) {
        CellReadGuard g(c, seq.frozen());
        return c.column >= start_col && c.column <= end_col;
    });
}

std::vector<Cell*> region_boundaries(CellSeq seq, std::string_view before, std::string_view after) {
    std::vector<Cell*> out;
    // No limit: the whole sequence is scanned for alternating opens and closes.
    for (const Boundary& b : boundaries(seq, before, after, std::numeric_limits<size_t>::max())) out.push_back(b.cell);
    return out;
}

std::vector<Cell*> first_region(CellSeq seq, std::string_view before, std::string_view after) {
    const std::vector<Boundary> b = boundaries(seq, before, after, 2);
    if (b.empty()) return {};
    // An opening at row 5 and a closing at row 12 select rows 5..12. A lone opening selects row 5
    // onward, and a closing row below the opening row makes rows_between return nothing.
    const uint32_t last = b.size() == 1 ? std::numeric_limits<uint32_t>::max() : b[1].row;
    return rows_between(seq, b[0].row, last);
}

std::vector<std::string> values_in_column(CellSeq seq, uint16_t col, std::span<const uint32_t> rows) {
    if (rows.empty()) return {};
    const std::vector<uint32_t> wanted = number_set(rows);
    return ordered_collect<std::string>(seq.size(), [&](size_t k, std::vector<std::string>& out) {
        const Cell& c = *seq[k];
        char buf[kValueTextBuffer];
        CellReadGuard g(c, seq.frozen());
        // The text is copied into the result while the guard still holds the lock; the guard is
        // destroyed before buf.
        if (c.column == col && std::binary_search(wanted.begin(), wanted.end(), c.row))
            out.emplace_back(value_text_view(c.value, buf));
    });
}

std::vector<std::string> values_in_row(CellSeq seq, uint32_t row, std::span<const uint16_t> cols) {
    if (cols.empty()) return {};
    const std::vector<uint16_t> wanted = number_set(cols);
    return ordered_collect<std::string>(seq.size(), [&](size_t k, std::vector<std::string>& out) {
        const Cell& c = *seq[k];
        char buf[kValueTextBuffer];
        CellReadGuard g(c, seq.frozen());
        if (c.row == row && std::binary_search(wanted.begin(), wanted.end(), c.column))
            out.emplace_back(value_text_view(c.value, buf));
    });
}

std::vector<Cell*> cells_in_range(const Sheet& sheet, const CellRange& r, bool frozen) {
    // Inverted bounds in either direction give an empty result before any cell is gathered.
    if (r.start_row > r.end_row || r.start_col > r.end_col) return {};
    std::vector<Cell*> entries;
    entries.reserve(sheet.cells.size());
    // Every cell of the sheet is gathered, in for_each's order, since the result is sorted by
    // coordinate afterwards anyway.
    sheet.cells.for_each([&](Cell* c) { entries.push_back(c); });
    // The vector converts to a CellSeq marked not frozen, so the predicate uses the caller's
    // frozen flag directly for its guard.
    std::vector<Cell*> kept = kept_cells(entries, [&](const Cell& c) {
        CellReadGuard g(c, frozen);
        return c.row >= r.start_row && c.row <= r.end_row && c.column >= r.start_col && c.column <= r.end_col;
    });
    sort_cells_by_coordinate(kept);
    return kept;
}

}  // namespace vorlix::search
