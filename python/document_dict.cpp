/*
 * Turns a DocumentCopy, whose texts sit in one arena and are addressed by TextRef, into plain
 * Python data: a dict holding a "sheets" list. Each sheet becomes a dict of name, state, optional
 * merge ranges, cell dicts, row and column dimension tables and comment dicts. Each build interns
 * every key string once in Names and shares it across all the dicts, while RowInts and
 * CellTemplate cut allocations per cell. Every builder returns a new reference, or nullptr with
 * the Python error set, and releases its owned intermediate objects on the way out.
 * is_stock_json_loads separately tests whether a loads function is the one defined in a given json
 * module.
 */
#include "document_dict.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace vorlix::py {

namespace {

// The keys and the repeated values, each made once per build. Sharing one str
// among many dicts is invisible to equality, and interned keys hash once.
struct Names {
    // clang-format off
    enum : int {
        // The enumerators index both objs and kText, so the two lists must keep the same order;
        // count sizes both arrays.
        sheets, name, sheet_state, merge_cells, cells, row_dimensions, column_dimensions, comments,
        row, column, value, formula, data_type, style_id, hidden_value,
        rows, row_num, height, hidden, default_height, columns, col_num, width, default_width,
        author, text,
        // These are the values written under data_type for the named types, not keys.
        dt_general, dt_text, dt_number, dt_bool, dt_datetime, dt_formula,
        count
    };
    OwnedRef objs[count];

    bool make() {
        static constexpr const char* kText[count] = {
            "sheets", "name", "sheet_state", "merge_cells", "cells", "row_dimensions", "column_dimensions",
            "comments", "row", "column", "value", "formula", "data_type", "style_id", "hidden_value",
            "rows", "row_num", "height", "hidden", "default_height", "columns", "col_num", "width",
            "default_width", "author", "text", "General", "s", "n", "b", "d", "f"};
        // clang-format on
        for (int i = 0; i < count; ++i) {
            // On failure, make returns false with the error set, and the strings already made stay
            // owned by objs.
            objs[i].reset(PyUnicode_InternFromString(kText[i]));
            if (!objs[i].get()) return false;
        }
        return true;
    }
    PyObject* operator[](int i) const noexcept { return objs[i].get(); }
    PyObject* data_type_name(DataType t) const noexcept {
        switch (t) {
            case DataType::General: return objs[dt_general].get();
            case DataType::Text: return objs[dt_text].get();
            case DataType::Number: return objs[dt_number].get();
            case DataType::Bool: return objs[dt_bool].get();
            case DataType::DateTime: return objs[dt_datetime].get();
            case DataType::Formula: return objs[dt_formula].get();
            // Other has no shared string. cell_dict never asks for it and reads that type's text
            // from the cell's extras instead.
            case DataType::Other: break;
        }
        return nullptr;
    }
};

// Sets d[key] = v, taking over the reference to v; false (error set) when v
// is NULL or the insertion fails.
inline bool put(PyObject* d, PyObject* key, PyObject* v) {
    // The reference to v is dropped whether or not the insertion succeeds, so callers pass a fresh
    // reference and never release it themselves. A NULL v lets a failed builder call be passed
    // straight in.
    if (!v) return false;
    const int rc = PyDict_SetItem(d, key, v);
    Py_DECREF(v);
    return rc == 0;
}

inline PyObject* new_ref(PyObject* o) {
    Py_INCREF(o);
    return o;
}

// Numbers the document writes as null when they are not finite.
inline PyObject* number(double d) { return std::isfinite(d) ? PyFloat_FromDouble(d) : new_ref(Py_None); }

inline PyObject* text(const DocumentCopy& doc, TextRef t) {
    const std::string_view s = doc.text(t);
    // No error handler is given, so decoding is strict: invalid UTF-8 in the arena raises
    // UnicodeDecodeError and yields nullptr.
    return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), nullptr);
}

// A text known to be ASCII.
inline PyObject* ascii_text(const DocumentCopy& doc, TextRef t) {
    // A maximum character of 127 makes a one-byte ASCII string whose buffer the arena bytes fill
    // directly, which skips UTF-8 decoding.
    PyObject* s = PyUnicode_New(Py_ssize_t(t.size), 127);
    if (s) std::memcpy(PyUnicode_1BYTE_DATA(s), doc.arena.data() + t.offset, t.size);
    return s;
}

// Cells of one row share their row's int.
class RowInts {
public:
    ~RowInts() { Py_XDECREF(obj_); }
    PyObject* get(uint32_t row) {
        // Only the last row is cached, so sharing needs consecutive cells of one row: rows 1, 1,
        // 2, 1 make three int objects.
        if (!obj_ || row != row_) {
            PyObject* fresh = PyLong_FromUnsignedLong(row);
            if (!fresh) return nullptr;
            Py_XDECREF(obj_);
            obj_ = fresh;
            row_ = row;
        }
        // Each call returns a new reference, which matches put, since put consumes one.
        return new_ref(obj_);
    }

private:
    PyObject* obj_ = nullptr;
    uint32_t row_ = 0;
};

PyObject* cell_value(const DocumentCopy& doc, const CellCopy& c) {
    switch (c.kind) {
        case ValueKind::Empty: return new_ref(Py_None);
        case ValueKind::Number: return number(c.number);
        case ValueKind::Integer: return PyLong_FromLong(c.integer);
        case ValueKind::Bool: return new_ref(c.boolean ? Py_True : Py_False);
        case ValueKind::Text:
        // A datetime is emitted as the text stored for it, not as a datetime object; the ascii
        // flag selects the faster copy.
        case ValueKind::DateTime: return c.text_ascii ? ascii_text(doc, c.text) : text(doc, c.text);
    }
    // This is reached only for a kind outside the listed ones, which becomes None.
    return new_ref(Py_None);
}

// A plain cell's dict: a copy of a template holding the four keys, whose
// values are then replaced. Cloning the template's key table costs less than
// growing a new table key by key.
class CellTemplate {
public:
    bool make(const Names& n) {
        dict_.reset(PyDict_New());
        if (!dict_.get()) return false;
        // None is only a placeholder. cell_dict overwrites all four values, and this keeps the
        // keys in the same order for every plain cell.
        for (int key : {Names::row, Names::column, Names::value, Names::data_type})
            if (PyDict_SetItem(dict_.get(), n[key], Py_None) < 0) return false;
        return true;
    }
    PyObject* copy() const { return PyDict_Copy(dict_.get()); }

private:
    OwnedRef dict_;
};

PyObject* cell_dict(const DocumentCopy& doc, const Names& n, const CellTemplate& plain, RowInts& rows,
                    const CellCopy& c) {
    // kNoExtra marks a cell without extras. Such a cell gets the template copy; any other cell
    // gets a fresh dict, since it may add formula, style and hidden keys.
    const CellExtraCopy* x = c.extra == kNoExtra ? nullptr : &doc.extras[c.extra];
    OwnedRef d(x ? PyDict_New() : plain.copy());
    if (!d.get()) return nullptr;
    if (!put(d.get(), n[Names::row], rows.get(c.row)) || !put(d.get(), n[Names::column], PyLong_FromLong(c.column)) ||
        !put(d.get(), n[Names::value], cell_value(doc, c)))
        return nullptr;
    if (x && x->has_formula && !put(d.get(), n[Names::formula], text(doc, x->formula))) return nullptr;
    // Named data types reuse the shared strings from Names, while DataType::Other takes its text
    // from the extras.
    PyObject* dtype = c.dtype == DataType::Other ? text(doc, x->data_type) : new_ref(n.data_type_name(c.dtype));
    if (!put(d.get(), n[Names::data_type], dtype)) return nullptr;
    if (x && x->has_style && !put(d.get(), n[Names::style_id], text(doc, x->style))) return nullptr;
    if (x && x->has_hidden_value && !put(d.get(), n[Names::hidden_value], text(doc, x->hidden_value))) return nullptr;
    return d.release();
}

template <class Entry, class Fields>
PyObject* dimensions(const Names& n, int table, int number_key, int size_key, const std::vector<Entry>& entries,
                     Fields fields, int default_key, double default_size) {
    // The result has the shape {table: {"<num>": {number key, size key, "hidden"}}, default key:
    // size}. For example, row 12 gives key "12" holding {"row_num": 12, "height": ..., "hidden":
    // False}. The table is left out when entries are empty.
    OwnedRef d(PyDict_New());
    if (!d.get()) return nullptr;
    if (!entries.empty()) {
        OwnedRef t(PyDict_New());
        if (!t.get()) return nullptr;
        for (const Entry& e : entries) {
            auto [num, size] = fields(e);
            char buf[16];
            // The number is written in decimal, so the inner table is keyed by strings rather than
            // ints.
            const char* end = std::to_chars(buf, buf + sizeof buf, num).ptr;
            OwnedRef key(PyUnicode_FromStringAndSize(buf, end - buf));
            OwnedRef entry(PyDict_New());
            // key and entry are owned, so returning early here releases both.
            if (!key.get() || !entry.get()) return nullptr;
            if (!put(entry.get(), n[number_key], PyLong_FromUnsignedLong(num)) ||
                !put(entry.get(), n[size_key], number(size)) ||
                !put(entry.get(), n[Names::hidden], new_ref(e.hidden ? Py_True : Py_False)))
                return nullptr;
            if (PyDict_SetItem(t.get(), key.get(), entry.get()) < 0) return nullptr;
        }
        if (!put(d.get(), n[table], t.release())) return nullptr;
    }
    if (!put(d.get(), n[default_key], number(default_size))) return nullptr;
    return d.release();
}

PyObject* sheet_dict(const DocumentCopy& doc, const Names& n, const SheetCopy& s) {
    OwnedRef d(PyDict_New());
    if (!d.get()) return nullptr;
    if (!put(d.get(), n[Names::name], text(doc, s.name)) ||
        !put(d.get(), n[Names::sheet_state], text(doc, s.sheet_state)))
        return nullptr;
    // merge_cells is present only when the sheet has merges, each written as a four-item list
    // [start_row, end_row, start_col, end_col]. Cells and comments are always present, possibly
    // empty.
    if (!s.merge_cells.empty()) {
        OwnedRef list(PyList_New(Py_ssize_t(s.merge_cells.size())));
        if (!list.get()) return nullptr;
        for (size_t i = 0; i < s.merge_cells.size(); ++i) {
            const MergeCell& m = s.merge_cells[i];
            PyObject* bounds = Py_BuildValue("[kkkk]", (unsigned long)m.start_row, (unsigned long)m.end_row,
                                             (unsigned long)m.start_col, (unsigned long)m.end_col);
            if (!bounds) return nullptr;
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), bounds);
        }
        if (!put(d.get(), n[Names::merge_cells], list.release())) return nullptr;
    }
    {
        OwnedRef list(PyList_New(Py_ssize_t(s.cells.size())));
        if (!list.get()) return nullptr;
        // Both helpers live for one sheet, so the row cache and the template are never shared
        // between sheets.
        RowInts rows;
        CellTemplate plain;
        if (!plain.make(n)) return nullptr;
        for (size_t i = 0; i < s.cells.size(); ++i) {
            PyObject* c = cell_dict(doc, n, plain, rows, s.cells[i]);
            if (!c) return nullptr;
            // PyList_SET_ITEM takes the cell dict's reference. If a failure comes before the list
            // is filled, the unset slots stay NULL, and the list's release handles them.
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), c);
        }
        if (!put(d.get(), n[Names::cells], list.release())) return nullptr;
    }
    if (!put(d.get(), n[Names::row_dimensions],
             dimensions(
                 n, Names::rows, Names::row_num, Names::height, s.rows,
                 [](const RowDimension& r) { return std::pair(r.row_num, r.height); }, Names::default_height,
                 s.default_height)) ||
        !put(d.get(), n[Names::column_dimensions],
             dimensions(
                 n, Names::columns, Names::col_num, Names::width, s.columns,
                 [](const ColumnDimension& c) { return std::pair(uint32_t(c.col_num), c.width); }, Names::default_width,
                 s.default_width)))
        return nullptr;
    // Comment dicts carry row, column, author and text, and they are built fresh rather than from
    // a template.
    OwnedRef comments(PyList_New(Py_ssize_t(s.comments.size())));
    if (!comments.get()) return nullptr;
    for (size_t i = 0; i < s.comments.size(); ++i) {
        const CommentCopy& cm = s.comments[i];
        OwnedRef c(PyDict_New());
        if (!c.get()) return nullptr;
        if (!put(c.get(), n[Names::row], PyLong_FromUnsignedLong(cm.row)) ||
            !put(c.get(), n[Names::column], PyLong_FromLong(cm.column)) ||
            !put(c.get(), n[Names::author], text(doc, cm.author)) || !put(c.get(), n[Names::text], text(doc, cm.text)))
            return nullptr;
        PyList_SET_ITEM(comments.get(), Py_ssize_t(i), c.release());
    }
    if (!put(d.get(), n[Names::comments], comments.release())) return nullptr;
    return d.release();
}

}  // namespace

PyObject* document_to_python(const DocumentCopy& doc) {
    Names n;
    // The key strings are made once per call and shared by every sheet built from it.
    if (!n.make()) return nullptr;
    OwnedRef sheets(PyList_New(Py_ssize_t(doc.sheets.size())));
    if (!sheets.get()) return nullptr;
    for (size_t i = 0; i < doc.sheets.size(); ++i) {
        PyObject* s = sheet_dict(doc, n, doc.sheets[i]);
        if (!s) return nullptr;
        PyList_SET_ITEM(sheets.get(), Py_ssize_t(i), s);
    }
    OwnedRef d(PyDict_New());
    if (!d.get() || !put(d.get(), n[Names::sheets], sheets.release())) return nullptr;
    return d.release();
}

bool is_stock_json_loads(PyObject* json_module, PyObject* loads) {
    // Only a Python function whose globals are the given module's own dict, meaning one defined in
    // that module, is accepted; a C function or a wrapper defined elsewhere gives false.
    if (!PyModule_Check(json_module) || !PyFunction_Check(loads) ||
        PyFunction_GetGlobals(loads) != PyModule_GetDict(json_module))
        return false;
    PyObject* code = PyFunction_GetCode(loads);
    OwnedRef name(PyObject_GetAttrString(code, "co_name"));
    // A code object without co_name counts as not stock, and the lookup error is cleared so no
    // exception leaks out.
    if (!name.get()) {
        PyErr_Clear();
        return false;
    }
    // The code's name must be exactly "loads", so another function of the json module assigned as
    // loads is also rejected.
    return PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), "loads") == 0;
}

}  // namespace vorlix::py
