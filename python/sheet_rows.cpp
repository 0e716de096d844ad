// Sheet's typed rows and letter-reference helpers: write_rows, read_rows,
// cell_at and merge_range.
#include <string>

#include "classes.hpp"
#include "model/cell_grid.hpp"
#include "model/coordinates.hpp"
#include "model/sheet_ops.hpp"
#include "search_ops.hpp"
#include "sheet_methods.hpp"
#include "typed_values.hpp"

namespace vorlix::py {

namespace {

template <class T, bool (*Conv)(PyObject*, const char*, T&)>
bool optional_arg(PyObject* o, const char* name, std::optional<T>& out) {
    if (!o || o == Py_None) return true;
    T v;
    if (!Conv(o, name, v)) return false;
    out = v;
    return true;
}

// ------------------------------------------------------------ write_rows

std::string position(const char* what, size_t row, size_t col) {
    return std::string("argument 'rows': ") + what + "[" + std::to_string(row) + "][" + std::to_string(col) + "]";
}

// Reads one row into `values`; false with the error set.
bool read_row(PyObject* row, size_t index, AwareDatetimes aware, std::vector<CellValue>& values) {
    // Texts would be split into characters, and mappings and sets give keys
    // or an arbitrary order: none of them is a row of values.
    if (PyUnicode_Check(row) || PyBytes_Check(row) || PyByteArray_Check(row) || PyDict_Check(row) ||
        PyAnySet_Check(row)) {
        PyErr_Format(PyExc_TypeError, "argument 'rows': rows[%zu] is a %s, not a row of values", index,
                     type_name_of(row).c_str());
        return false;
    }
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
            Py_INCREF(item);
            bool ok = convert(item, size_t(j));
            Py_DECREF(item);
            if (!ok) return false;
        }
        return true;
    }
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
    return !PyErr_Occurred();
}

const Params kWriteRows{"write_rows", "Sheet", {"rows", "start_row", "start_col", "aware"}, 0, 1};
PyObject* write_rows(Sheet& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[4];
    if (!match(kWriteRows, args, nargs, kwnames, a)) return nullptr;
    std::optional<uint32_t> start_row;
    uint16_t start_col = 1;
    AwareDatetimes aware;
    if (!optional_arg<uint32_t, arg_u32>(a[1], "start_row", start_row)) return nullptr;
    if (a[2] && a[2] != Py_None && !arg_u16(a[2], "start_col", start_col)) return nullptr;
    if (!arg_aware(a[3], aware)) return nullptr;

    // Every value is converted before the sheet is touched.
    std::vector<CellValue> values;
    std::vector<size_t> ends;  // end of each row in `values`
    size_t width = 0;
    PyObject* it = PyObject_GetIter(a[0]);
    if (!it) return fail_argument("rows"), nullptr;
    // The length is only a hint: any object may report any length.
    Py_ssize_t hint = PyObject_LengthHint(a[0], 0);
    if (hint < 0) {
        PyErr_Clear();
        hint = 0;
    }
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
        if (ends.empty() && hint > 1) values.reserve(size_t(hint) * (values.size() - before));
        width = std::max(width, values.size() - before);
        ends.push_back(values.size());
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
    if (width > UINT16_MAX) {
        PyErr_SetString(PyExc_OverflowError, "write_rows: the rows do not fit in the sheet (columns)");
        return nullptr;
    }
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

    if (!write_grid_or_raise(s, grid, start_row, start_col, "write_rows: the rows do not fit in the sheet (rows)",
                             "write_rows: the rows do not fit in the sheet (columns)"))
        return nullptr;
    Py_RETURN_NONE;
}

// ------------------------------------------------------------- read_rows

const Params kReadRows{"read_rows", "Sheet", {"min_row", "max_row", "min_col", "max_col"}, 0, 0};
PyObject* read_rows(Sheet& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[4];
    RangeRequest req;
    if (!match(kReadRows, args, nargs, kwnames, a) || !optional_arg<uint32_t, arg_u32>(a[0], "min_row", req.min_row) ||
        !optional_arg<uint32_t, arg_u32>(a[1], "max_row", req.max_row) ||
        !optional_arg<uint16_t, arg_u16>(a[2], "min_col", req.min_col) ||
        !optional_arg<uint16_t, arg_u16>(a[3], "max_col", req.max_col))
        return nullptr;

    // Values are copied out under the locks; Python objects are made after.
    RangeCopy copy;
    run_released(true, [&] { copy = copy_range(s, req); });
    const uint64_t rows = copy.range.row_count();
    const uint64_t cols = copy.range.column_count();
    if (rows * cols > (uint64_t(1) << 31)) {
        PyErr_Format(PyExc_ValueError, "read_rows: the range holds %llu positions, more than 2**31; read a smaller range",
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
        for (uint64_t c = 0; c < cols; ++c) PyTuple_SET_ITEM(t, Py_ssize_t(c), Py_NewRef(Py_None));
        for (; next < copy.cells.size() && copy.cells[next].row == r; ++next) {
            PyObject* v = python_from_typed(copy.cells[next].value);
            if (!v) {
                Py_DECREF(list);
                return nullptr;
            }
            PyObject* old = PyTuple_GET_ITEM(t, copy.cells[next].col);
            PyTuple_SET_ITEM(t, copy.cells[next].col, v);
            Py_DECREF(old);
        }
    }
    return list;
}

// ------------------------------------------------ letter-reference helpers

const Params kCellAt{"cell_at", "Sheet", {"reference", "value"}, 0, 1};
PyObject* cell_at(Sheet& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    std::string_view ref, text;
    Coordinate at;
    if (!match(kCellAt, args, nargs, kwnames, a) || !arg_str(a[0], "reference", ref)) return nullptr;
    const bool has_value = a[1] && a[1] != Py_None;
    if (has_value && !arg_str(a[1], "value", text)) return nullptr;
    if (!parse_letter_argument(ref, at)) return nullptr;
    return wrap_cell(sheet_cell(s, at.row, at.column, has_value ? &text : nullptr));
}

const Params kMergeRange{"merge_range", "Sheet", {"reference"}, 0, 1};
PyObject* merge_range(Sheet& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    std::string_view ref;
    if (!match(kMergeRange, args, nargs, kwnames, a) || !arg_str(a[0], "reference", ref)) return nullptr;
    const size_t colon = ref.find(':');
    if (colon == std::string_view::npos || ref.find(':', colon + 1) != std::string_view::npos) {
        PyErr_Format(PyExc_ValueError, "invalid range reference: %R (expected two cells such as 'A1:E1')", a[0]);
        return nullptr;
    }
    Coordinate first, last;
    if (!parse_letter_argument(ref.substr(0, colon), first) || !parse_letter_argument(ref.substr(colon + 1), last))
        return nullptr;
    MergeCell m;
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
    run_released(grid.values.size() >= kReleaseThreshold, [&] { err = write_grid(s, grid, start_row, start_col); });
    if (err == GridWriteError::None) return true;
    PyErr_SetString(PyExc_OverflowError, err == GridWriteError::RowOverflow ? rows_overflow : columns_overflow);
    return false;
}

PyMethodDef* sheet_row_methods() {
    static PyMethodDef methods[] = {
        {"write_rows", VORLIX_FAST_FN((sheet_method<write_rows>)),
         "write_rows($self, rows, start_row=None, start_col=1, aware=None)\n--\n\n"
         "Writes rows of Python values as typed cells in one call; None leaves no cell."},
        {"read_rows", VORLIX_FAST_FN((sheet_method<read_rows>)),
         "read_rows($self, min_row=None, max_row=None, min_col=None, max_col=None)\n--\n\n"
         "The typed values of a range as a list of tuples, None where there is no cell."},
        {"cell_at", VORLIX_FAST_FN((sheet_method<cell_at>)), "cell_at($self, reference, value=None)\n--\n\n"
         "The cell at a letter reference such as 'B7', created when missing (like cell())."},
        {"merge_range", VORLIX_FAST_FN((sheet_method<merge_range, true>)), "merge_range($self, reference)\n--\n\n"
         "Adds the merged range of a reference such as 'A1:E1'."},
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

}  // namespace vorlix::py
