// Sheet's methods beyond its own source: searches, typed rows, Arrow.
#pragma once

#include "binding.hpp"
#include "classes.hpp"
#include "model/cell_grid.hpp"

namespace vorlix::py {

// Writes a converted grid, the interpreter lock let go for large ones; false
// with an OverflowError carrying the matching message when the grid would run
// past the sheet's last row or column (nothing is written then).
bool write_grid_or_raise(Sheet& s, CellGrid& grid, std::optional<uint32_t> start_row, uint16_t start_col,
                         const char* rows_overflow, const char* columns_overflow);

// Null-terminated table of Sheet's search methods.
PyMethodDef* sheet_search_methods();
// Typed rows and letter-reference helpers (sheet_rows.cpp).
PyMethodDef* sheet_row_methods();
// Arrow tables in and out (arrow_sheet.cpp).
PyMethodDef* sheet_arrow_methods();

}  // namespace vorlix::py
