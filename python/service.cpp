// Service: the base class of services written in Python. It keeps the
// connection object it was given and owns a book behind its own lock.
#include "classes.hpp"
#include "entry.hpp"

namespace vorlix::py {

namespace {

// The service's book and the lock taken before the book's.
class BookHolder : public RefCounted {
public:
    // The lock is mutable so it can be taken through a const holder. access() hands it out paired
    // with the book.
    mutable RwLock lock;
    Book book;
};

// conn_db is a strong reference and is null after service_clear. holder owns one count of its
// BookHolder, set in service_new and released in service_dealloc. borrow guards method entry.
struct ServiceObject {
    PyObject_HEAD PyObject* conn_db;
    BookHolder* holder;
    BorrowFlag borrow;
};

ServiceObject* as_service(PyObject* o) { return reinterpret_cast<ServiceObject*>(o); }
// The holder must be non-null here. It is set in service_new and nulled only in service_dealloc.
BookAccess access(PyObject* self) { return {&as_service(self)->holder->book, &as_service(self)->holder->lock}; }

// The holder is made before allocation, so if tp_alloc fails, the Ref's destructor frees it. After
// success, leak moves that count into the raw field, and borrow is constructed in place because
// tp_alloc only zeroes memory.
PyObject* service_new(PyTypeObject* type, PyObject* conn_db) {
    auto holder = Ref<BookHolder>::make();
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    ServiceObject* s = as_service(self);
    Py_INCREF(conn_db);
    s->conn_db = conn_db;
    s->holder = holder.leak();
    new (&s->borrow) BorrowFlag(0);
    return self;
}
using New = Constructor<"Service", service_new, Param<"conn_db", Object>>;

// Instances of a heap type hold a reference to their type, so the type is visited too. The holder
// is not a Python object and is not visited.
int service_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_service(self)->conn_db);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Only conn_db can form a cycle. The holder stays, so methods called after a clear still reach the
// book, and _conn_db reads as None.
int service_clear(PyObject* self) {
    Py_CLEAR(as_service(self)->conn_db);
    return 0;
}

// The type is saved before tp_free releases the memory. The object is untracked before its fields
// are cleared so the collector never traverses it half-torn. The final DECREF drops the instance's
// reference to its heap type.
void service_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    ServiceObject* s = as_service(self);
    Py_CLEAR(s->conn_db);
    Ref<BookHolder>::adopt(std::exchange(s->holder, nullptr));
    tp->tp_free(self);
    Py_DECREF(tp);
}

// This adapter is used by MethodDecl: flag gives the borrow to check, and borrowed gives the book
// with its lock.
struct ServiceSelf {
    static constexpr const char* class_name = "Service";
    static BorrowFlag& flag(PyObject* self) { return as_service(self)->borrow; }
    static BookAccess borrowed(PyObject* self) { return access(self); }
};

// This runs Op on the book under a shared borrow; if the borrow is refused, it returns null
// without calling Op.
template <PyObject* (*Op)(BookAccess)>
PyObject* noarg(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_service(self)->borrow)) return nullptr;
        return Op(access(self));
    });
}

// The entry points that subclasses implement; the base versions refuse.
PyObject* summary_0(BookAccess, PyObject*, PyObject* /*kwargs*/) {
    PyErr_SetString(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
    return nullptr;
}

// Like summary_0, this raises NotImplementedError, so a subclass must override it to be usable.
PyObject* fmt_0(BookAccess, PyObject* /*kwargs*/) {
    PyErr_SetString(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
    return nullptr;
}

// A list, or an instance of a subclass of list (target "PyList").
struct ListArg {
    using type = PyObject*;
    // The object itself is stored with no new reference taken; arg_list alone decides whether it
    // is accepted.
    static bool convert(PyObject* o, const char* name, type& out) {
        out = o;
        return arg_list(o, name);
    }
};

// The result is a new reference, or None once service_clear has nulled the field.
PyObject* get_conn_db(PyObject* self, void*) {
    Borrow b;
    if (!b.shared(as_service(self)->borrow)) return nullptr;
    PyObject* c = as_service(self)->conn_db;
    if (!c) Py_RETURN_NONE;
    Py_INCREF(c);
    return c;
}

PyObject* get_sheets(PyObject* self, void*) { return noarg<book_sheets>(self, nullptr); }

PyObject* repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_service(self)->borrow)) return nullptr;
        // The qualified name of the actual type is used, so a Python subclass shows its own name,
        // for example "MyService, sheets: 3".
        PyObject* qual = PyType_GetQualName(Py_TYPE(self));
        if (!qual) return nullptr;
        size_t n = book_sheet_count(access(self));
        PyObject* text = PyUnicode_FromFormat("%U, sheets: %zu", qual, n);
        Py_DECREF(qual);
        return text;
    });
}

// The alias fixes the self adapter to ServiceSelf and the borrowing to shared, so each entry below
// gives only its name, work, shape and parameters.
template <Text Name, auto Work, class S, class... Ps>
using ServiceMethod = MethodDecl<ServiceSelf, Name, Work, Borrowing::Shared, "", S, Ps...>;

// _add_sheet takes sheet_state with a default of "visible" when it is omitted.
PyMethodDef methods[] = {
    ServiceMethod<"summary_0", summary_0, Shape<1, true>, Param<"sheets", ListArg>>::def(),
    ServiceMethod<"_fmt_0", fmt_0, Shape<0, true>>::def(),
    ServiceMethod<"_add_sheet", book_add_sheet, Plain, Param<"name", Str>,
                  Param<"sheet_state", Str, "\"visible\"">>::def(),
    ServiceMethod<"_copy_sheet", book_copy_sheet, Plain, Param<"sheet", SheetRecord>>::def(),
    ServiceMethod<"_get_sheet_index", book_get_sheet_index, Plain, Param<"idx", Long>>::def(),
    ServiceMethod<"_get_sheet_name", book_get_sheet_name, Plain, Param<"name", Str>>::def(),
    ServiceMethod<"to_json", book_to_json, Plain>::def(),
    ServiceMethod<"to_dict", book_to_dict, Plain>::def(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"_conn_db", get_conn_db, nullptr, nullptr, nullptr},
    {"_sheets", get_sheets, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, (void*)New::doc.data()},
    {Py_tp_new, (void*)New::call},
    {Py_tp_dealloc, (void*)service_dealloc},
    {Py_tp_traverse, (void*)service_traverse},
    {Py_tp_clear, (void*)service_clear},
    {Py_tp_repr, (void*)repr},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE lets Python subclasses override summary_0 and _fmt_0. Py_TPFLAGS_HAVE_GC is
// needed because conn_db may refer back to the service.
PyType_Spec spec = {"vorlix.Service", sizeof(ServiceObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};

}  // namespace

TypeSlot service_type{&spec, "Service"};

// This returns false for an object that is not a Service or a subclass of it. The out parameters
// are written only when it returns true.
bool service_book(PyObject* o, BookAccess& access_out, BorrowFlag*& borrow) {
    PyTypeObject* t = service_type.get();
    if (!t || !PyObject_TypeCheck(o, t)) return false;
    access_out = access(o);
    borrow = &as_service(o)->borrow;
    return true;
}

}  // namespace vorlix::py
