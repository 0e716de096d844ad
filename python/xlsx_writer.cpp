// _vorlix._xlsx_write: the native half of vorlix.xlsx.write. The Python half
// checks the options, builds the style sheet and hands over a file
// descriptor; this half writes the file with the interpreter lock released.
#include <cerrno>

#include "classes.hpp"
#include "entry.hpp"
#include "xlsx/writer.hpp"

namespace vorlix::py {

// Returning false with no error set means `o` is not a Service, and xlsx_write then raises its own
// TypeError. A set error means the check itself failed.
bool service_book(PyObject* o, BookAccess& access, BorrowFlag*& borrow);  // service.cpp

namespace {

// Expects a 13-item tuple: freeze row and column, filter top, left, bottom and right, orientation,
// fit width and height, repeat first and last, autofit maximum, gridlines. The text after ';'
// replaces PyArg's default error message. 'p' accepts any object by its truth value.
bool to_sheet_options(PyObject* t, xlsx::SheetOptions& o) {
    unsigned long fr, fc, ft, fl, fb, frt, fw, fh, rf, rl;
    int orientation, gridlines;
    double autofit;
    if (!PyArg_ParseTuple(t, "kkkkkkikkkkdp;sheet options", &fr, &fc, &ft, &fl, &fb, &frt, &orientation, &fw, &fh, &rf,
                          &rl, &autofit, &gridlines))
        return false;
    // 'k' converts without overflow checking, so these bounds guard the narrowing casts below.
    // Rows and fits must fit 32 bits and columns 16; e.g. a freeze column of 65536 raises
    // OverflowError.
    if (fr > 0xFFFFFFFFul || ft > 0xFFFFFFFFul || fb > 0xFFFFFFFFul || rf > 0xFFFFFFFFul || rl > 0xFFFFFFFFul ||
        fc > 0xFFFF || fl > 0xFFFF || frt > 0xFFFF || fw > 0xFFFFFFFFul || fh > 0xFFFFFFFFul) {
        PyErr_SetString(PyExc_OverflowError, "sheet option out of range");
        return false;
    }
    o.freeze_row = uint32_t(fr);
    o.freeze_col = uint16_t(fc);
    o.filter_top = uint32_t(ft);
    o.filter_left = uint16_t(fl);
    o.filter_bottom = uint32_t(fb);
    o.filter_right = uint16_t(frt);
    o.orientation = orientation;
    o.fit_width = uint32_t(fw);
    o.fit_height = uint32_t(fh);
    o.repeat_first = uint32_t(rf);
    o.repeat_last = uint32_t(rl);
    o.autofit_max = autofit;
    o.gridlines = gridlines != 0;
    return true;
}

// The plan is a 7-tuple: styles XML str, style map dict, date xf, sheets dict, creator str,
// created str, level. 'U' demands str and 'O!' demands a dict or a subclass of it.
bool to_options(PyObject* plan, xlsx::WriteOptions& o) {
    PyObject *styles_xml, *style_map, *sheets, *creator, *created;
    unsigned long date_xf;
    int level;
    if (!PyArg_ParseTuple(plan, "UO!kO!UUi;write plan", &styles_xml, &PyDict_Type, &style_map, &date_xf, &PyDict_Type,
                          &sheets, &creator, &created, &level))
        return false;
    std::string_view s;
    if (!to_str(styles_xml, s)) return false;
    o.styles_xml = s;
    if (!to_str(creator, s)) return false;
    o.creator = s;
    if (!to_str(created, s)) return false;
    o.created = s;
    o.date_xf = uint32_t(date_xf);
    o.level = level;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // Each style id maps to a two-int tuple (xf, date) stored as 32-bit values. One bad entry
    // fails the whole plan.
    while (PyDict_Next(style_map, &pos, &key, &value)) {
        unsigned long xf, date;
        if (!to_str(key, s) || !PyArg_ParseTuple(value, "kk;style reference", &xf, &date)) return false;
        o.styles[std::string(s)] = {uint32_t(xf), uint32_t(date)};
    }
    pos = 0;
    // Each sheet name maps to a tuple read by to_sheet_options.
    while (PyDict_Next(sheets, &pos, &key, &value)) {
        xlsx::SheetOptions so;
        if (!to_str(key, s) || !to_sheet_options(value, so)) return false;
        o.sheets[std::string(s)] = so;
    }
    return true;
}

// Accepts a Book (its record and borrow flag, with no service lock) or whatever service_book
// accepts, which may add a lock. The book is resolved first, then the descriptor and the plan,
// then the borrow, and only then is the lock released.
PyObject* xlsx_write(PyObject* book_arg, PyObject* file, PyObject* plan) {
    BookAccess access{nullptr, nullptr};
    BorrowFlag* flag = nullptr;
    PyTypeObject* book_t = book_type.get();
    if (!book_t) return nullptr;
    if (PyObject_TypeCheck(book_arg, book_t)) {
        access.book = as_handle<Book>(book_arg)->record;
        flag = &as_handle<Book>(book_arg)->borrow;
    } else if (!service_book(book_arg, access, flag)) {
        if (PyErr_Occurred()) return nullptr;
        PyErr_Format(PyExc_TypeError, "write() needs a vorlix Book or Service, not %.200s", Py_TYPE(book_arg)->tp_name);
        return nullptr;
    }
    // Takes an int or an object with fileno(). The descriptor is only written to here, never
    // closed.
    int fd = PyObject_AsFileDescriptor(file);
    if (fd < 0) return nullptr;
    xlsx::WriteOptions options;
    if (!to_options(plan, options)) return nullptr;

    Borrow b;
    // Taken only after every argument is parsed, so a parse error never touches the flag.
    if (!b.shared(*flag)) return nullptr;
    xlsx::WriteError err;
    int sink_errno = 0;
    // The call's arguments keep the book (or service) alive while the lock is released.
    Py_BEGIN_ALLOW_THREADS xlsx::FdSink sink(fd);
    // Taken after the interpreter lock is released, so waiting for the service lock never holds up
    // other Python threads.
    if (access.service_lock) access.service_lock->lock_shared();
    try {
        err = xlsx::write_workbook(*access.book, options, sink);
    } catch (...) {
        if (access.service_lock) access.service_lock->unlock_shared();
        // The exception skips Py_END_ALLOW_THREADS, so the service lock is dropped and the
        // interpreter lock taken back by hand before rethrowing.
        Py_BLOCK_THREADS throw;
    }
    if (access.service_lock) access.service_lock->unlock_shared();
    // Copied out here because the sink goes out of scope with the block that Py_END_ALLOW_THREADS
    // closes.
    sink_errno = sink.error();
    // Value and TooLarge raise ValueError with the writer's message. Io raises OSError from the
    // sink's errno, or from EIO when the sink recorded none.
    Py_END_ALLOW_THREADS switch (err.kind) {
        case xlsx::WriteError::None: Py_RETURN_NONE;
        case xlsx::WriteError::Value:
        case xlsx::WriteError::TooLarge: PyErr_SetString(PyExc_ValueError, err.message.c_str()); return nullptr;
        case xlsx::WriteError::Io:
            errno = sink_errno ? sink_errno : EIO;
            PyErr_SetFromErrno(PyExc_OSError);
            return nullptr;
    }
    return nullptr;
}

PyMethodDef write_def = PositionalFunction<"_xlsx_write", xlsx_write,
                                           "Writes the book as .xlsx into the open file descriptor; use "
                                           "vorlix.xlsx.write.",
                                           Param<"book", Object>, Param<"fd", Object>, Param<"plan", Object>>::def();

}  // namespace

// Same pattern as the reader's registration: the module is self, its name is __module__, and the
// function reference is dropped after PyModule_AddObjectRef.
bool add_xlsx_writer(PyObject* module) {
    PyObject* modname = PyModule_GetNameObject(module);
    if (!modname) return false;
    PyObject* f = PyCFunction_NewEx(&write_def, module, modname);
    Py_DECREF(modname);
    if (!f) return false;
    // Private: reached by vorlix.xlsx, not listed in __all__.
    int rc = PyModule_AddObjectRef(module, "_xlsx_write", f);
    Py_DECREF(f);
    return rc == 0;
}

}  // namespace vorlix::py
