// Rectangular blocks of typed values written to or read from a sheet in one
// operation: the native side of typed rows and of Arrow tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "records.hpp"

namespace vorlix {

// Values in row-major order; an Empty value leaves its position alone (no
// cell is created and an existing one is kept as it is).
struct CellGrid {
    uint32_t rows = 0;
    uint16_t columns = 0;
    std::vector<CellValue> values;  // rows * columns

    CellValue& at(size_t row, size_t col) { return values[row * columns + col]; }
};

enum class GridWriteError { None, RowOverflow, ColumnOverflow };

// Writes the grid with its first row at start_row (or, without one, on the
// row after the sheet's last used row) and its first column at start_col.
// All or nothing: every record and every table slot is allocated before the
// first cell changes, so a failure (an error value, or std::bad_alloc)
// leaves the sheet as it was. The grid's values are moved out.
// first_row receives the sheet row of the grid's first row.
GridWriteError write_grid(Sheet& sheet, CellGrid& grid, std::optional<uint32_t> start_row, uint16_t start_col,
                          uint32_t* first_row = nullptr);

// A rectangle of the sheet, bounds inclusive.
struct CellRange {
    uint32_t min_row = 1, max_row = 0;
    uint16_t min_col = 1, max_col = 0;
    bool empty() const noexcept { return max_row < min_row || max_col < min_col; }
    uint64_t row_count() const noexcept { return empty() ? 0 : uint64_t(max_row) - min_row + 1; }
    uint32_t column_count() const noexcept { return empty() ? 0 : uint32_t(max_col) - min_col + 1; }
};

// Bounds left open default to the used range: from row 1 and column 1 to
// the sheet's max_row and max_column.
struct RangeRequest {
    std::optional<uint32_t> min_row, max_row;
    std::optional<uint16_t> min_col, max_col;
};

// Copies of the values of the cells inside a range, in (row, column) order.
struct CopiedCell {
    uint32_t row;  // relative to the range's first row
    uint16_t col;  // relative to the range's first column
    CellValue value;
};

struct RangeCopy {
    CellRange range;
    std::vector<CopiedCell> cells;
};

// Resolves the request against the sheet and copies the cells inside it,
// each under its own shared lock, all under the sheet's shared lock.
RangeCopy copy_range(const Sheet& sheet, const RangeRequest& request);

}  // namespace vorlix
