// Sheet's typed rows and letter-reference helpers: write_rows, read_rows,
// cell_at and merge_range.
#include <string>

#include "classes.hpp"
#include "entry.hpp"
#include "model/cell_grid.hpp"
#include "model/coordinates.hpp"
#include "model/sheet_ops.hpp"
#include "search_ops.hpp"
#include "sheet_methods.hpp"
#include "typed_values.hpp"

namespace vorlix::py {

namespace {

// ------------------------------------------------------------ write_rows

std::string position(const char* what, size_t row, size_t col) {
    // Builds the location prefix for a conversion error, for example "argument 'rows': rows[2][5]"
    // for the sixth value of the third row.
    return std::string("argument 'rows': ") + what + "[" + std::to_string(row) + "][" + std::to_string(col) + "]";
}

// Reads one row into `values`; false with the error set.
bool read_row(PyObject* row, size_t index, AwareDatetimes aware, std::vector<CellValue>& values) {
    // Texts would be split into characters, and mappings and sets give keys
    // or an arbitrary order: none of them is a row of values.
    if (PyUnicode_Check(row) || PyBytes_Check(row) || PyByteArray_Check(row) || PyDict_Check(row) ||
        PyAnySet_Check(row)) {
        // Checked before any iteration, so such a row raises a TypeError with its index instead of
        // being read item by item.
        PyErr_Format(PyExc_TypeError, "argument 'rows': rows[%zu] is a %s, not a row of values", index,
                     type_name_of(row).c_str());
        return false;
    }
    // On failure prefix_error rewraps the pending error with the row and column position and
    // returns false, which the lambda passes on.
    auto convert = [&](PyObject* item, size_t col) {
        CellValue v;
        if (!typed_from_python(item, aware, v)) return prefix_error(position("rows", index, col));
        values.push_back(std::move(v));
        return true;
    };
    if (PyList_CheckExact(row) || PyTuple_CheckExact(row)) {
        // Items are read by index at each step: a value's conversion may run
        // Python code that changes the list.
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(row); ++j) {
            PyObject* item = PySequence_Fast_GET_ITEM(row, j);
            // The extra reference keeps the item alive even if a conversion removes it from the
            // list.
            Py_INCREF(item);
            bool ok = convert(item, size_t(j));
            Py_DECREF(item);
            if (!ok) return false;
        }
        return true;
    }
    // Subclasses of list and tuple and all other iterables take the iterator path; the error from
    // a non-iterable is replaced with a TypeError naming the row.
    PyObject* it = PyObject_GetIter(row);
    if (!it) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "argument 'rows': rows[%zu] is a %s, not an iterable of values", index,
                     type_name_of(row).c_str());
        return false;
    }
    size_t col = 0;
    while (PyObject* item = PyIter_Next(it)) {
        bool ok = convert(item, col++);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(it);
            return false;
        }
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on error, so only a pending exception tells the
    // two apart.
    return !PyErr_Occurred();
}

// Works in two passes. First every row is converted into one flat vector, along with the end
// offset of each row. Then the values are laid out as a rectangular grid and written in one call,
// so a conversion error leaves the sheet unchanged.
PyObject* write_rows(Sheet& s, PyObject* rows, std::optional<uint32_t> start_row, std::optional<uint16_t> start_col_arg,
                     std::optional<AwareDatetimes> aware_arg) {
    // start_col defaults to 1 and aware to Refuse, under which any datetime with a time zone is an
    // error.
    const uint16_t start_col = start_col_arg.value_or(1);
    const AwareDatetimes aware = aware_arg.value_or(AwareDatetimes::Refuse);

    // Every value is converted before the sheet is touched.
    std::vector<CellValue> values;
    // For rows [[1, 2], [3]], values becomes [1, 2, 3], ends becomes [2, 3] and width becomes 2.
    std::vector<size_t> ends;  // end of each row in `values`
    size_t width = 0;
    PyObject* it = PyObject_GetIter(rows);
    if (!it) return fail_argument("rows"), nullptr;
    // The length is only a hint: any object may report any length.
    Py_ssize_t hint = PyObject_LengthHint(rows, 0);
    if (hint < 0) {
        PyErr_Clear();
        hint = 0;
    }
    // Caps the reservation at 2**24 rows so a large reported length cannot force a huge
    // allocation.
    hint = std::min<Py_ssize_t>(hint, Py_ssize_t(1) << 24);
    ends.reserve(size_t(hint));
    while (PyObject* row = PyIter_Next(it)) {
        const size_t before = values.size();
        bool ok = read_row(row, ends.size(), aware, values);
        Py_DECREF(row);
        if (!ok) {
            Py_DECREF(it);
            return nullptr;
        }
        // Sizes the values buffer from the first row: with a hint of 1000 and a first row of 5
        // values, room for 5000 values is reserved.
        if (ends.empty() && hint > 1) values.reserve(size_t(hint) * (values.size() - before));
        width = std::max(width, values.size() - before);
        ends.push_back(values.size());
        // Checked after each row, so conversion stops as soon as the rows cannot fit, before the
        // rest of the input is read.
        if (width > size_t(UINT16_MAX) + 1 || ends.size() > size_t(UINT32_MAX)) {
            Py_DECREF(it);
            PyErr_SetString(PyExc_OverflowError, "write_rows: the rows do not fit in the sheet");
            return nullptr;
        }
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) return nullptr;

    CellGrid grid;
    grid.rows = uint32_t(ends.size());
    grid.columns = uint16_t(std::min<size_t>(width, UINT16_MAX));
    // A width above 65535 is refused here, because the column count must fit in 16 bits.
    if (width > UINT16_MAX) {
        PyErr_SetString(PyExc_OverflowError, "write_rows: the rows do not fit in the sheet (columns)");
        return nullptr;
    }
    // Rectangular input is moved over whole; otherwise each row is copied to its slot and short
    // rows are padded. For ends [2, 3] and width 2 the grid has 4 slots: the second row's single
    // value goes to slot 2, and slot 3 keeps a default CellValue, the same value None converts to.
    if (values.size() == ends.size() * width) {
        grid.values = std::move(values);
    } else {
        grid.values.resize(ends.size() * width);
        size_t begin = 0;
        for (size_t r = 0; r < ends.size(); ++r) {
            for (size_t i = begin; i < ends[r]; ++i) grid.values[r * width + (i - begin)] = std::move(values[i]);
            begin = ends[r];
        }
    }

    // start_row may still be absent here; where the rows then go is decided by write_grid.
    if (!write_grid_or_raise(s, grid, start_row, start_col, "write_rows: the rows do not fit in the sheet (rows)",
                             "write_rows: the rows do not fit in the sheet (columns)"))
        return nullptr;
    Py_RETURN_NONE;
}

// ------------------------------------------------------------- read_rows

PyObject* read_rows(Sheet& s, std::optional<uint32_t> min_row, std::optional<uint32_t> max_row,
                    std::optional<uint16_t> min_col, std::optional<uint16_t> max_col) {
    RangeRequest req;
    req.min_row = min_row;
    req.max_row = max_row;
    req.min_col = min_col;
    req.max_col = max_col;

    // Values are copied out under the locks; Python objects are made after.
    RangeCopy copy;
    // Only C++ data is touched inside the lambda, which is what lets it run through run_released;
    // Python objects are built only after it returns.
    run_released(true, [&] { copy = copy_range(s, req); });
    const uint64_t rows = copy.range.row_count();
    const uint64_t cols = copy.range.column_count();
    // Refuses ranges too big to build: 100000 rows by 30000 columns is 3000000000 positions, above
    // 2147483648, and raises a ValueError before any list is made.
    if (rows * cols > (uint64_t(1) << 31)) {
        PyErr_Format(PyExc_ValueError,
                     "read_rows: the range holds %llu positions, more than 2**31; read a smaller range",
                     (unsigned long long)(rows * cols));
        return nullptr;
    }
    PyObject* list = PyList_New(Py_ssize_t(rows));
    if (!list) return nullptr;
    size_t next = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        PyObject* t = PyTuple_New(Py_ssize_t(cols));
        if (!t) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, Py_ssize_t(r), t);
        // Every slot holds None before any value is converted, so releasing the list after a
        // failed conversion finds only valid references.
        for (uint64_t c = 0; c < cols; ++c) PyTuple_SET_ITEM(t, Py_ssize_t(c), Py_NewRef(Py_None));
        // Takes the copied cells in order while their row, counted from the range's first row,
        // equals r, so the cells must arrive sorted by row.
        for (; next < copy.cells.size() && copy.cells[next].row == r; ++next) {
            PyObject* v = python_from_typed(copy.cells[next].value);
            if (!v) {
                Py_DECREF(list);
                return nullptr;
            }
            // PyTuple_SET_ITEM steals v and does not release the None it replaces, so that
            // reference is dropped by hand.
            PyObject* old = PyTuple_GET_ITEM(t, copy.cells[next].col);
            PyTuple_SET_ITEM(t, copy.cells[next].col, v);
            Py_DECREF(old);
        }
    }
    return list;
}

// ------------------------------------------------ letter-reference helpers

PyObject* cell_at(Sheet& s, std::string_view ref, std::optional<std::string_view> value) {
    Coordinate at;
    // On failure the Python error comes from parse_letter_argument, so the method just returns
    // null.
    if (!parse_letter_argument(ref, at)) return nullptr;
    return wrap_cell(sheet_cell(s, at.row, at.column, value ? &*value : nullptr));
}

PyObject* merge_range(Sheet& s, PyObject* reference) {
    std::string_view ref;
    if (!arg_str(reference, "reference", ref)) return nullptr;
    const size_t colon = ref.find(':');
    // Exactly one colon is accepted: 'A1' and 'A1:B2:C3' both raise a ValueError.
    if (colon == std::string_view::npos || ref.find(':', colon + 1) != std::string_view::npos) {
        PyErr_Format(PyExc_ValueError, "invalid range reference: %R (expected two cells such as 'A1:E1')", reference);
        return nullptr;
    }
    Coordinate first, last;
    if (!parse_letter_argument(ref.substr(0, colon), first) || !parse_letter_argument(ref.substr(colon + 1), last))
        return nullptr;
    MergeCell m;
    // The corners may come in either order: 'E3:A1' gives the same merge as 'A1:E3'.
    m.start_row = std::min(first.row, last.row);
    m.end_row = std::max(first.row, last.row);
    m.start_col = std::min(first.column, last.column);
    m.end_col = std::max(first.column, last.column);
    add_merge_cells(s, m);
    Py_RETURN_NONE;
}

}  // namespace

bool write_grid_or_raise(Sheet& s, CellGrid& grid, std::optional<uint32_t> start_row, uint16_t start_col,
                         const char* rows_overflow, const char* columns_overflow) {
    GridWriteError err = GridWriteError::None;
    // Only grids with at least kReleaseThreshold values pass true to run_released. A RowOverflow
    // raises the rows message, and any other error raises the columns message.
    run_released(grid.values.size() >= kReleaseThreshold, [&] { err = write_grid(s, grid, start_row, start_col); });
    if (err == GridWriteError::None) return true;
    PyErr_SetString(PyExc_OverflowError, err == GridWriteError::RowOverflow ? rows_overflow : columns_overflow);
    return false;
}

// The returned table is static and ends in a null entry, since Sheet's prepare copies entries up
// to the first null ml_name.
PyMethodDef* sheet_row_methods() {
    using B = Borrowing;
    static PyMethodDef methods[] = {
        Method<"write_rows", write_rows, B::WhileTaking,
               "Writes rows of Python values as typed cells in one call; None leaves no cell.", Param<"rows", Object>,
               OrNone<"start_row", U32>, Param<"start_col", U16, "1", true>, OrNone<"aware", Aware>>::def(),
        Method<"read_rows", read_rows, B::WhileTaking,
               "The typed values of a range as a list of tuples, None where there is no cell.", OrNone<"min_row", U32>,
               OrNone<"max_row", U32>, OrNone<"min_col", U16>, OrNone<"max_col", U16>>::def(),
        Method<"cell_at", cell_at, B::WhileTaking,
               "The cell at a letter reference such as 'B7', created when missing (like cell()).",
               Param<"reference", Str>, OrNone<"value", Str>>::def(),
        // Mirrors add_merge_cells: an exclusive borrow for the whole call.
        Method<"merge_range", merge_range, B::Exclusive, "Adds the merged range of a reference such as 'A1:E1'.",
               Param<"reference", Object>>::def(),
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

}  // namespace vorlix::py
