// _vorlix._xlsx_read: the native half of vorlix.xlsx.read. The Python half
// gets the file's bytes and checks the options; this half reads the package
// into a new book with the interpreter lock released.
#include <exception>
#include <new>

#include "classes.hpp"
#include "entry.hpp"
#include "xlsx/reader.hpp"
#include "xlsx/writer.hpp"

namespace vorlix::py {

namespace {

// Returns at once for None and leaves `o` as the caller built it. A list turns all_sheets off and
// adds one SheetChoice per item, in list order, so an empty list turns it off and adds none. A str
// item picks by name; any other item must be a non-negative int and picks by index. Because bool
// is an int subclass, True picks index 1.
bool to_choices(PyObject* sheets, xlsx::ReadOptions& o) {
    if (sheets == Py_None) return true;
    if (!PyList_Check(sheets)) {
        PyErr_SetString(PyExc_TypeError, "sheets must be a list of names and indexes");
        return false;
    }
    // Set before the items are checked, so a list that fails part way leaves `o` half filled;
    // xlsx_read then returns nullptr and drops it.
    o.all_sheets = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sheets); ++i) {
        PyObject* item = PyList_GET_ITEM(sheets, i);
        xlsx::SheetChoice c;
        if (PyUnicode_Check(item)) {
            std::string_view s;
            if (!to_str(item, s)) return false;
            c.name = s;
        } else {
            // PyLong_AsSsize_t raises TypeError for a non-int such as a float, and OverflowError
            // past Py_ssize_t. Both come back as -1 with the error set.
            const Py_ssize_t index = PyLong_AsSsize_t(item);
            // A real -1 is also a possible result, so only a pending error means failure; a plain
            // -1 falls through to the negative check below.
            if (index == -1 && PyErr_Occurred()) return false;
            if (index < 0) {
                PyErr_SetString(PyExc_ValueError, "a sheet index must not be negative");
                return false;
            }
            c.by_index = true;
            c.index = size_t(index);
        }
        o.sheets.push_back(std::move(c));
    }
    return true;
}

// Parses every option before taking the buffer view, so option errors need no cleanup. Reads with
// the lock released and returns a 4-tuple: the new book, the styles XML as str, the list of used
// xf ids in read order, and the date1904 flag as a bool.
PyObject* xlsx_read(PyObject* data, PyObject* sheets, PyObject* values_only, PyObject* max_cells) {
    xlsx::ReadOptions options;
    if (!to_choices(sheets, options)) return nullptr;
    options.values_only = PyObject_IsTrue(values_only) == 1;
    if (max_cells != Py_None) {
        // Negative ints raise OverflowError and non-ints raise TypeError. ULLONG_MAX is itself a
        // legal limit, so only a pending error marks failure.
        const unsigned long long m = PyLong_AsUnsignedLongLong(max_cells);
        if (m == (unsigned long long)-1 && PyErr_Occurred()) return nullptr;
        options.max_cells = m;
    }
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous byte view, and objects without the buffer protocol fail
    // here. While the view is held, a bytearray cannot be resized under the reader.
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
    xlsx::ReadResult result;
    std::exception_ptr thrown;
    // No Python object may be used between the two macros. Any exception is caught into `thrown`
    // so the lock is always taken back before it goes on.
    Py_BEGIN_ALLOW_THREADS try {
        result = xlsx::read_workbook(std::string_view(static_cast<const char*>(view.buf), size_t(view.len)), options);
    } catch (...) {
        thrown = std::current_exception();
    }
    // The view is released only once the lock is held again.
    Py_END_ALLOW_THREADS PyBuffer_Release(&view);
    // Only std::bad_alloc becomes MemoryError here; any other exception type leaves this function
    // as a C++ exception.
    if (thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
    }
    // A failed read is reported through result.error, not an exception, and becomes a ValueError
    // with that text.
    if (!result.error.empty()) {
        PyErr_SetString(PyExc_ValueError, result.error.c_str());
        return nullptr;
    }
    // From here on, each early return drops the references made so far, so nothing leaks on a
    // failed step.
    PyObject* book = new_handle(book_type.get(), std::move(result.book));
    if (!book) return nullptr;
    PyObject* xfs = PyList_New(Py_ssize_t(result.used_xfs.size()));
    if (!xfs) {
        Py_DECREF(book);
        return nullptr;
    }
    for (size_t i = 0; i < result.used_xfs.size(); ++i) {
        PyObject* n = PyLong_FromUnsignedLong(result.used_xfs[i]);
        if (!n) {
            Py_DECREF(xfs);
            Py_DECREF(book);
            return nullptr;
        }
        PyList_SET_ITEM(xfs, Py_ssize_t(i), n);
    }
    // N hands over the references to book and xfs. s# decodes the styles XML as UTF-8 into a str.
    // O takes a new reference to True or False.
    return Py_BuildValue("(Ns#NO)", book, result.styles_xml.data(), Py_ssize_t(result.styles_xml.size()), xfs,
                         result.date1904 ? Py_True : Py_False);
}

// Gives the cells of a freshly read book their final style ids (names that
// follow from the formats, so that a file written again reads back alike).
PyObject* xlsx_rename_styles(PyObject* book_arg, PyObject* names_arg) {
    PyTypeObject* book_t = book_type.get();
    if (!book_t) return nullptr;
    if (!PyObject_TypeCheck(book_arg, book_t) || !PyDict_Check(names_arg)) {
        PyErr_SetString(PyExc_TypeError, "_xlsx_rename_styles(book, names: dict)");
        return nullptr;
    }
    xlsx::StringMap<std::string> names;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // Every key and value must be a str; the first that is not stops the call before any cell is
    // touched.
    while (PyDict_Next(names_arg, &pos, &key, &value)) {
        std::string_view k, v;
        if (!to_str(key, k) || !to_str(value, v)) return nullptr;
        names[std::string(k)] = std::string(v);
    }
    Borrow b;
    // Taken only after the names are parsed; when the exclusive borrow is refused, the call
    // returns nullptr before any lock is taken.
    if (!b.exclusive(as_handle<Book>(book_arg)->borrow)) return nullptr;
    Book& book = *as_handle<Book>(book_arg)->record;
    // Locks nest book, then each sheet, then each cell. Each cell guard ends with its callback.
    ExclusiveGuard bg(book.lock);
    for (const Ref<Sheet>& sheet : book.sheets) {
        ExclusiveGuard sg(sheet->lock);
        sheet->cells.for_each([&](Cell* cell) {
            Cell& c = *cell;
            ExclusiveGuard cg(c.lock);
            // Cells with no style, or with a style missing from `names`, keep what they have. Each
            // cell is looked up once, so with {"a": "b", "b": "c"} a cell styled "a" ends as "b",
            // not "c".
            if (!c.extra || !c.extra->style) return;
            auto it = names.find(std::string_view(*c.extra->style));
            if (it != names.end()) c.extra->style = it->second;
        });
    }
    Py_RETURN_NONE;
}

// PyCFunction_NewEx keeps a pointer to this def, so it must outlive the module; hence an object at
// namespace scope rather than a local.
PyMethodDef rename_def = PositionalFunction<"_xlsx_rename_styles", xlsx_rename_styles,
                                            "Renames the cells' style ids; used by vorlix.xlsx.read.",
                                            Param<"book", Object>, Param<"names", Object>>::def();

PyMethodDef read_def = PositionalFunction<"_xlsx_read", xlsx_read,
                                          "Reads an .xlsx held in a bytes-like object into a new Book; use "
                                          "vorlix.xlsx.read.",
                                          Param<"data", Object>, Param<"sheets", Object>, Param<"values_only", Object>,
                                          Param<"max_cells", Object>>::def();

}  // namespace

// Adds both functions with the module as self and its name as __module__. PyModule_AddObjectRef
// does not steal, hence the Py_DECREF after each. If the second step fails, _xlsx_read is already
// in the module.
bool add_xlsx_reader(PyObject* module) {
    PyObject* modname = PyModule_GetNameObject(module);
    if (!modname) return false;
    PyObject* f = PyCFunction_NewEx(&read_def, module, modname);
    Py_DECREF(modname);
    if (!f) return false;
    // Private: reached by vorlix.xlsx, not listed in __all__.
    int rc = PyModule_AddObjectRef(module, "_xlsx_read", f);
    Py_DECREF(f);
    if (rc != 0) return false;
    // Fetched again because the first reference was dropped after use.
    modname = PyModule_GetNameObject(module);
    if (!modname) return false;
    f = PyCFunction_NewEx(&rename_def, module, modname);
    Py_DECREF(modname);
    if (!f) return false;
    rc = PyModule_AddObjectRef(module, "_xlsx_rename_styles", f);
    Py_DECREF(f);
    return rc == 0;
}

}  // namespace vorlix::py
