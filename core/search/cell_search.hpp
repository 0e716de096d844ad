// Cell searches over a search sequence: the ordered cells of a sheet, or a
// caller's list of cell records in its own order (duplicates allowed).
//
// Callers keep the records alive for the duration of a call (the sheet's
// shared lock, or their own references) and turn the returned pointers into
// references before letting go. Every live cell is read under its own shared
// lock; the records of a snapshot are never written once built, so a
// sequence marked frozen reads them without one. Results follow sequence
// order whatever the number of pool workers.
//
// Needles are literal: a cell matches when its text contains the needle.
// The cell text is what the cell's value getter returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace vorlix::search {

// The records a search examines, in order, and whether they are frozen
// (snapshot records, read without their locks).
class CellSeq {
public:
    CellSeq() noexcept = default;
    CellSeq(std::span<Cell* const> cells, bool frozen = false) noexcept : cells_(cells), frozen_(frozen) {}
    CellSeq(const std::vector<Cell*>& cells, bool frozen = false) noexcept : cells_(cells), frozen_(frozen) {}
    // Frozen records with their kinds in sequence order, known without reading them.
    CellSeq(const std::vector<Cell*>& cells, const ValueKind* kinds) noexcept
        : cells_(cells), frozen_(true), kinds_(kinds) {}

    size_t size() const noexcept { return cells_.size(); }
    bool empty() const noexcept { return cells_.empty(); }
    Cell* operator[](size_t i) const noexcept { return cells_[i]; }
    Cell* front() const noexcept { return cells_.front(); }
    auto begin() const noexcept { return cells_.begin(); }
    auto end() const noexcept { return cells_.end(); }
    bool frozen() const noexcept { return frozen_; }
    const ValueKind* kinds() const noexcept { return kinds_; }

private:
    std::span<Cell* const> cells_;
    bool frozen_ = false;
    const ValueKind* kinds_ = nullptr;
};

// The search sequence of a sheet (ordered_cells; the caller holds the
// sheet's shared lock). A snapshot's comes frozen, with its kinds.
inline CellSeq sheet_sequence(const Sheet& sheet, bool snapshot) {
    const std::vector<Cell*>& cells = sheet.ordered_cells();
    if (snapshot && sheet.frozen_kinds.size() == cells.size()) return CellSeq(cells, sheet.frozen_kinds.data());
    return CellSeq(cells, snapshot);
}

// A cell's shared lock for a read, or nothing for a frozen record.
class CellReadGuard {
public:
    CellReadGuard(const Cell& c, bool frozen) noexcept : lock_(frozen ? nullptr : &c.lock) {
        if (lock_) lock_->lock_shared();
    }
    ~CellReadGuard() {
        if (lock_) lock_->unlock_shared();
    }
    CellReadGuard(const CellReadGuard&) = delete;
    CellReadGuard& operator=(const CellReadGuard&) = delete;

private:
    RwLock* lock_;
};

// Calls f with the cell's text while it is read; no allocation.
template <class F>
decltype(auto) with_cell_text(const Cell& c, bool frozen, F&& f) {
    char buf[kValueTextBuffer];
    CellReadGuard g(c, frozen);
    return f(value_text_view(c.value, buf));
}

std::string cell_text(const Cell& c, bool frozen = false);

// --- Key lookups (the caller holds the sheet's shared lock) ---------------

Cell* lookup_cell(const Sheet& sheet, uint32_t row, uint16_t col) noexcept;
// Text of the cell at the key; nullopt when there is none ("" for Empty).
std::optional<std::string> value_at(const Sheet& sheet, uint32_t row, uint16_t col, bool frozen = false);

// --- First match: the cell with the lowest position, or nullptr -----------

Cell* first_containing(CellSeq seq, std::string_view needle);
Cell* first_trimmed_equal(CellSeq seq, std::string_view value);
// Also serves letter references once the caller has parsed them.
Cell* first_at(CellSeq seq, uint32_t row, uint16_t col);
// Text of first_at, nullopt when no cell has the coordinates.
std::optional<std::string> value_of_first_at(CellSeq seq, uint32_t row, uint16_t col);

// --- Ordered scans: every kept cell, in sequence order ---------------------

std::vector<Cell*> all_containing(CellSeq seq, std::string_view needle);
std::vector<Cell*> all_trimmed_equal(CellSeq seq, std::string_view value);
// column <= col_stop, then the text (cells past the column cost no text).
std::vector<Cell*> containing_up_to_column(CellSeq seq, std::string_view needle, uint16_t col_stop);
// row <= row_stop, then the text.
std::vector<Cell*> containing_up_to_row(CellSeq seq, std::string_view needle, uint32_t row_stop);
// Inclusive bounds; a lower bound above the upper one gives nothing.
std::vector<Cell*> rows_between(CellSeq seq, uint32_t start_row, uint32_t end_row);
std::vector<Cell*> columns_between(CellSeq seq, uint16_t start_col, uint16_t end_col);

// Sequential pass with an open flag: a cell containing `before` while no
// region is open opens one; otherwise a cell containing `after` while one is
// open closes it. Returns the opening and closing cells in order.
std::vector<Cell*> region_boundaries(CellSeq seq, std::string_view before, std::string_view after);
// Every cell whose row lies in the first region's band: rows r0..r1 of the
// first opening and closing cells, or r0 onwards when nothing closes it;
// empty when nothing opens or r1 < r0 (a list not ordered by row).
std::vector<Cell*> first_region(CellSeq seq, std::string_view before, std::string_view after);

// Texts of the cells in column `col` whose row is listed in `rows` (or in
// row `row` whose column is listed in `cols`), in sequence order. Repeated
// numbers do not repeat a text; unlisted or missing cells leave no gap.
std::vector<std::string> values_in_column(CellSeq seq, uint16_t col, std::span<const uint32_t> rows);
std::vector<std::string> values_in_row(CellSeq seq, uint32_t row, std::span<const uint16_t> cols);

// --- Rectangle of a sheet (the caller holds the sheet's shared lock) ------

struct CellRange {
    uint32_t start_row = 1;
    uint32_t end_row = 1048576;
    uint16_t start_col = 1;
    uint16_t end_col = 16384;
};

// Cells inside the inclusive bounds, in (row, column) order.
std::vector<Cell*> cells_in_range(const Sheet& sheet, const CellRange& range, bool frozen = false);

}  // namespace vorlix::search
