// Sheet's methods beyond its own source: searches, typed rows, Arrow.
#pragma once

#include "binding.hpp"
#include "classes.hpp"
#include "model/cell_grid.hpp"

namespace vorlix::py {

// A Sheet method whose handle is borrowed only while the record is taken:
// these methods let the interpreter lock go during long native work, and a
// borrow held across it would make another thread's exclusive borrow
// (add_merge_cells, add_comment) fail. An Exclusive method holds its
// exclusive borrow for the whole call, as the method it mirrors does.
template <PyObject* (*Impl)(Sheet&, PyObject* const*, Py_ssize_t, PyObject*), bool Exclusive = false>
PyObject* sheet_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        auto& flag = as_handle<Sheet>(self)->borrow;
        Borrow b;
        if (!(Exclusive ? b.exclusive(flag) : b.shared(flag))) return nullptr;
        Ref<Sheet> sheet(as_handle<Sheet>(self)->record);
        if (!Exclusive) b.release();
        return Impl(*sheet, args, nargs, kwnames);
    });
}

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
