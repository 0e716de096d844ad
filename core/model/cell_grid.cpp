/*
 * Writes a CellGrid into a sheet and copies a rectangle back out. write_grid checks bounds, then
 * either appends fresh records past the last used row without lookups, or looks up every target
 * and preallocates the missing records before any cell changes. copy_range walks the sheet's
 * coordinate-ordered list from the range's first key.
 */
#include "cell_grid.hpp"

#include <algorithm>

namespace vorlix {

namespace {

// Frees records made for a write that did not happen.
struct FreshCells {
    // Entries from used onward were never filed; the destructor deletes them whether the fill
    // finished or threw.
    std::vector<Cell*> cells;
    size_t used = 0;
    ~FreshCells() {
        for (size_t i = used; i < cells.size(); ++i) delete cells[i];
    }
};

}  // namespace

GridWriteError write_grid(Sheet& sheet, CellGrid& grid, std::optional<uint32_t> start_row, uint16_t start_col,
                          uint32_t* first_row) {
    const size_t width = grid.columns;
    // Column 65530 with width 10 would end on 65539, so it is refused before any lock is taken.
    if (width > 0 && size_t(start_col) + width - 1 > UINT16_MAX) return GridWriteError::ColumnOverflow;

    ExclusiveGuard g(sheet.lock);
    uint64_t base;
    if (start_row) {
        base = *start_row;
    } else {
        // In 64 bits: a last row of UINT32_MAX gives 2^32, which is refused instead of wrapping to
        // 0.
        base = uint64_t(sheet.max_row()) + 1;
        if (base > UINT32_MAX) return GridWriteError::RowOverflow;
    }
    if (grid.rows > 0 && base + grid.rows - 1 > UINT32_MAX) return GridWriteError::RowOverflow;
    if (first_row) *first_row = uint32_t(base);

    // Rows beyond the last used one hold no cells: an append needs no
    // lookups. The records are all made first (a failed allocation frees
    // them and leaves the sheet as it was), then filed under their keys
    // without another look at their memory.
    if (sheet.cells.empty() || base > sheet.max_row()) {
        size_t count = 0;
        for (const CellValue& v : grid.values) count += v.kind() != ValueKind::Empty;
        std::vector<Sheet::FreshCell> fresh;
        fresh.reserve(count);
        try {
            for (size_t i = 0; i < grid.values.size(); ++i) {
                CellValue& v = grid.values[i];
                if (v.kind() == ValueKind::Empty) continue;
                // Row-major index: with width 3, i = 7 is grid row 2, column 1.
                const uint32_t row = uint32_t(base + i / width);
                const uint16_t col = uint16_t(start_col + i % width);
                const DataType t = data_type_of(v.kind());
                auto* cell = new Cell(row, col, CellValue(), t);
                cell->value = std::move(v);
                cell->retain();  // the table's reference
                cell->tables.store(1, std::memory_order_relaxed);
                fresh.push_back({cell, pack_key(row, col)});
            }
            // Inside the try, so a failed reservation also deletes every record made above.
            sheet.reserve_cells(count);
        } catch (...) {
            for (const Sheet::FreshCell& f : fresh) delete f.cell;
            throw;
        }
        sheet.insert_appended(fresh);
        return GridWriteError::None;
    }

    // Otherwise some positions hold cells: every record and table slot is
    // allocated before the first cell changes.
    std::vector<Cell*> existing(grid.values.size(), nullptr);
    // existing keeps each lookup's result so the second pass does not search again; missing counts
    // the positions without a record.
    size_t missing = 0;
    for (size_t r = 0; r < grid.rows; ++r) {
        for (size_t c = 0; c < width; ++c) {
            const size_t i = r * width + c;
            if (grid.values[i].kind() == ValueKind::Empty) continue;
            existing[i] = sheet.cells.find(uint32_t(base + r), uint16_t(start_col + c));
            missing += existing[i] == nullptr;
        }
    }
    FreshCells fresh;
    fresh.cells.reserve(missing);
    // Placeholders at (0, 0) that get their coordinates and type below; a throw here frees those
    // made so far.
    for (size_t i = 0; i < missing; ++i) fresh.cells.push_back(new Cell(0, 0, CellValue(), DataType::General));
    sheet.reserve_cells(missing);

    for (size_t r = 0; r < grid.rows; ++r) {
        for (size_t c = 0; c < width; ++c) {
            const size_t i = r * width + c;
            CellValue& v = grid.values[i];
            if (v.kind() == ValueKind::Empty) continue;
            // An existing record is changed in place under its own exclusive lock.
            if (Cell* old = existing[i]) {
                ExclusiveGuard cg(old->lock);
                old->assign_value(std::move(v));
                continue;
            }
            // used ends equal to missing, so the destructor deletes nothing.
            Cell* cell = fresh.cells[fresh.used++];
            cell->row = uint32_t(base + r);
            cell->column = uint16_t(start_col + c);
            cell->dtype = data_type_of(v.kind());
            cell->value = std::move(v);
            sheet.insert_cell(Ref<Cell>(cell));
        }
    }
    return GridWriteError::None;
}

RangeCopy copy_range(const Sheet& sheet, const RangeRequest& request) {
    RangeCopy out;
    SharedGuard g(sheet.lock);
    CellRange& range = out.range;
    range.min_row = request.min_row.value_or(1);
    range.max_row = request.max_row.value_or(sheet.max_row());
    range.min_col = request.min_col.value_or(1);
    range.max_col = request.max_col.value_or(sheet.max_column());
    // An empty request still returns the resolved range, with no cells.
    if (range.empty() || sheet.cells.empty()) return out;

    const std::vector<Cell*>& order = sheet.ordered_cells();
    const uint64_t first = pack_key(range.min_row, range.min_col);
    // Keys order by row then column, so this finds the first record at or after (min_row,
    // min_col).
    auto it = std::lower_bound(order.begin(), order.end(), first,
                               [](const Cell* c, uint64_t key) { return pack_key(c->row, c->column) < key; });
    for (; it != order.end(); ++it) {
        const Cell* c = *it;
        SharedGuard cg(c->lock);
        // Past max_row the walk ends; cells of rows in between that lie outside the columns are
        // skipped.
        if (c->row > range.max_row) break;
        if (c->column < range.min_col || c->column > range.max_col) continue;
        // A cell at (4, 3) in a range starting at row 3, column 2 is stored as (1, 1).
        out.cells.push_back({c->row - range.min_row, uint16_t(c->column - range.min_col), c->value});
    }
    return out;
}

}  // namespace vorlix
