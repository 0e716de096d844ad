// Book: a workbook held by one Python object.
#include <algorithm>
#include <cstring>
#include <optional>

#include "classes.hpp"
#include "document_dict.hpp"
#include "entry.hpp"
#include "model/book_ops.hpp"

namespace vorlix::py {

namespace {

// Holds the service lock (when there is one) around one book operation.
class ServiceLockGuard {
public:
    ServiceLockGuard(RwLock* l, bool exclusive) : l_(l), exclusive_(exclusive) {
        if (l_) exclusive_ ? l_->lock() : l_->lock_shared();
    }
    ~ServiceLockGuard() {
        if (l_) exclusive_ ? l_->unlock() : l_->unlock_shared();
    }
    ServiceLockGuard(const ServiceLockGuard&) = delete;
    ServiceLockGuard& operator=(const ServiceLockGuard&) = delete;

private:
    RwLock* l_;
    bool exclusive_;
};

}  // namespace

PyObject* book_add_sheet(BookAccess a, std::string_view name, std::optional<std::string_view> sheet_state) {
    Ref<Sheet> sheet;
    {
        ServiceLockGuard g(a.service_lock, true);
        sheet = add_sheet(*a.book, std::string(name), std::string(sheet_state.value_or("visible")));
    }
    return wrap_sheet(std::move(sheet));
}

PyObject* book_copy_sheet(BookAccess a, Ref<Sheet> source) {
    Ref<Sheet> copy;
    {
        ServiceLockGuard g(a.service_lock, true);
        copy = copy_sheet(*a.book, source);
    }
    return wrap_sheet(std::move(copy));
}

PyObject* book_get_sheet_index(BookAccess a, long idx) {
    Ref<Sheet> s;
    {
        ServiceLockGuard g(a.service_lock, false);
        s = sheet_at(*a.book, idx);
    }
    return optional_handle(wrap_sheet, std::move(s));
}

PyObject* book_get_sheet_name(BookAccess a, std::string_view name) {
    Ref<Sheet> s;
    {
        ServiceLockGuard g(a.service_lock, false);
        s = sheet_named(*a.book, name);
    }
    return optional_handle(wrap_sheet, std::move(s));
}

PyObject* book_sheets(BookAccess a) {
    std::vector<Ref<Sheet>> sheets;
    {
        ServiceLockGuard g(a.service_lock, false);
        sheets = vorlix::book_sheets(*a.book);
    }
    return handle_list(sheets, wrap_sheet);
}

namespace {

size_t document_size_hint(BookAccess a) {
    ServiceLockGuard g(a.service_lock, false);
    return book_json_size_hint(*a.book);
}

// The finished document as a str. An ASCII text still in the block becomes
// the block itself, cut to length; anything else is decoded into a new str.
PyObject* document_str(PyObject* block, const TextSink& sink) {
    const std::string_view text = sink.text();
    if (!sink.moved() && sink.ascii()) {
        if (PyUnicode_Resize(&block, Py_ssize_t(text.size())) < 0) return nullptr;  // block is freed
        return block;
    }
    // The text may still live in the block: it is let go only afterwards.
    PyObject* s;
    if (!sink.ascii()) {
        s = str_from(text);
    } else {
        s = PyUnicode_New(Py_ssize_t(text.size()), 127);
        if (s) std::memcpy(PyUnicode_1BYTE_DATA(s), text.data(), text.size());
    }
    Py_XDECREF(block);
    return s;
}

}  // namespace

PyObject* book_to_json(BookAccess a) {
    // The document is written straight into the storage of a new ASCII str
    // sized from the records; no copy is made unless the book holds non-ASCII
    // text or outgrows the estimate. Like every Book operation it keeps the
    // interpreter lock.
    const size_t hint = std::min(document_size_hint(a), size_t(PY_SSIZE_T_MAX / 2));
    PyObject* block = PyUnicode_New(Py_ssize_t(hint), 127);
    // Without a block (no memory for the estimate) the sink grows its own.
    if (!block) PyErr_Clear();
    std::optional<TextSink> sink;
    if (block)
        sink.emplace(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(block)), hint);
    else
        sink.emplace(size_t(4096));
    try {
        ServiceLockGuard g(a.service_lock, false);
        write_book_json(*a.book, *sink);
    } catch (...) {
        Py_XDECREF(block);
        throw;
    }
    return document_str(block, *sink);
}

PyObject* book_to_dict(BookAccess a) {
    OwnedRef json(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    // Looked up on every call so that json.loads is used as it currently is.
    OwnedRef loads(PyObject_GetAttrString(json.get(), "loads"));
    if (!loads) return nullptr;
    if (!is_stock_json_loads(json.get(), loads.get())) {
        OwnedRef text(book_to_json(a));
        if (!text) return nullptr;
        return PyObject_CallOneArg(loads.get(), text.get());
    }
    // The stock loads would read back exactly what the records hold: build
    // that directly from a copy taken under the locks, and make the objects
    // once every record lock is let go.
    DocumentCopy doc;
    {
        ServiceLockGuard g(a.service_lock, false);
        doc = copy_document(*a.book);
    }
    return document_to_python(doc);
}

size_t book_sheet_count(BookAccess a) {
    ServiceLockGuard g(a.service_lock, false);
    return sheet_count(*a.book);
}

// ------------------------------------------------------------ the class

namespace {

using BookHandle = Handle<Book>;

BookAccess access(PyObject* self) { return {as_handle<Book>(self)->record, nullptr}; }

PyObject* book_new(PyTypeObject* type) { return new_handle(type, Ref<Book>::make()); }
using New = Constructor<"Book", book_new>;

struct BookSelf {
    static constexpr const char* class_name = "Book";
    static BorrowFlag& flag(PyObject* self) { return as_handle<Book>(self)->borrow; }
    static BookAccess borrowed(PyObject* self) { return access(self); }
};

template <PyObject* (*Op)(BookAccess)>
PyObject* noarg(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Book>(self)->borrow)) return nullptr;
        return Op(access(self));
    });
}

PyObject* get_sheets(PyObject* self, void*) { return noarg<book_sheets>(self, nullptr); }

PyObject* repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Book>(self)->borrow)) return nullptr;
        return PyUnicode_FromFormat("Book, sheets: %zu", book_sheet_count(access(self)));
    });
}

template <Text Name, auto Work, class... Ps>
using BookMethod = MethodOf<BookSelf, Name, Work, Borrowing::Shared, "", Ps...>;

PyMethodDef methods[] = {
    BookMethod<"add_sheet", book_add_sheet, Param<"name", Str>, Param<"sheet_state", Str, "\"visible\"">>::def(),
    BookMethod<"copy_sheet", book_copy_sheet, Param<"sheet", SheetRecord>>::def(),
    BookMethod<"get_sheet_index", book_get_sheet_index, Param<"idx", Long>>::def(),
    BookMethod<"get_sheet_name", book_get_sheet_name, Param<"name", Str>>::def(),
    BookMethod<"to_json", book_to_json>::def(),
    BookMethod<"to_dict", book_to_dict>::def(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"sheets", get_sheets, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, (void*)New::doc.data()},
    {Py_tp_new, (void*)New::call},
    {Py_tp_dealloc, (void*)handle_dealloc<Book>},
    {Py_tp_repr, (void*)repr},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

PyType_Spec spec = {"vorlix.Book", sizeof(BookHandle), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

TypeSlot book_type{&spec, "Book"};

}  // namespace vorlix::py
