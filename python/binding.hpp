// The binding layer shared by every class: argument matching, conversions
// with their exact messages, borrow flags, handles and error mapping.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/sync.hpp"

namespace vorlix::py {

// ---------------------------------------------------------------- errors

// The exception for conditions the code cannot handle; derived directly
// from BaseException so that `except Exception` does not swallow it.
PyObject* internal_failure_type();
void raise_internal_failure(std::string_view message);

// Qualified type name of an object, or "<failed to extract type name>".
std::string type_name_of(PyObject* o);
// "'<type>' object cannot be converted to '<target>'" as a TypeError.
void raise_cannot_convert(PyObject* o, const char* target);
// Re-raises a pending TypeError as "argument '<name>': <message>", keeping
// its cause; other exception types pass unchanged. Always returns false.
bool fail_argument(const char* name);
// SystemError when the interpreter failed without setting an exception.
PyObject* ensure_error();

// Runs f, turning a C++ exception into the internal-failure exception, or
// into MemoryError when memory ran out (the core changes nothing then, so
// the caller may go on).
//
// Thread cancellation (an exiting interpreter ends daemon threads this way,
// when a call takes the interpreter lock back) passes through unchanged. Its
// handler binds a reference to an exception object that does not exist, as
// the ABI means it to; the null-reference check is off for this function.
template <class F>
[[gnu::no_sanitize("null")]] auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_failure(e.what());
    } catch (...) {
        raise_internal_failure("");
    }
    if constexpr (std::is_same_v<decltype(f()), int>)
        return -1;
    else
        return nullptr;
}

// --------------------------------------------------------------- borrows

using BorrowFlag = std::atomic<intptr_t>;

class Borrow {
public:
    Borrow() = default;
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { release(); }
    // Shared: fails with "Already mutably borrowed" while an exclusive borrow is held.
    bool shared(BorrowFlag& f);
    // Exclusive: fails with "Already borrowed" while any borrow is held.
    bool exclusive(BorrowFlag& f);
    void release() noexcept;

private:
    BorrowFlag* flag_ = nullptr;
    bool exclusive_ = false;
};

// --------------------------------------------------------------- handles

// Every object of the module: the header, one counted record reference and
// the borrow flag.
template <class R>
struct Handle {
    PyObject_HEAD R* record;
    BorrowFlag borrow;
};

template <class R>
PyObject* new_handle(PyTypeObject* type, Ref<R> record) {
    if (!type) return nullptr;
    // Through tp_alloc, so that the object matches what tp_free gives back.
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    auto* h = reinterpret_cast<Handle<R>*>(o);
    h->record = record.leak();
    new (&h->borrow) BorrowFlag(0);
    return reinterpret_cast<PyObject*>(h);
}

template <class R>
void handle_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto* h = reinterpret_cast<Handle<R>*>(self);
    Ref<R>::adopt(std::exchange(h->record, nullptr));
    tp->tp_free(self);
    Py_DECREF(tp);
}

template <class R>
Handle<R>* as_handle(PyObject* o) {
    return reinterpret_cast<Handle<R>*>(o);
}

// Type objects are made once, on first use, from their PyType_Spec.
struct TypeSlot {
    PyType_Spec* spec;
    const char* class_name;
    void (*prepare)() = nullptr;  // fills slots that are only known at run time
    PyTypeObject* type = nullptr;
    PyTypeObject* get();  // sets the internal failure (after printing the cause) on error
};

// tp_new of classes that Python code cannot construct.
PyObject* no_constructor_new(PyTypeObject* type, PyObject*, PyObject*);
// Setter helper: deleting a settable attribute.
int refuse_delete();

// ------------------------------------------------------ argument matching

struct Params {
    const char* function;  // "add_sheet"
    const char* cls;       // "Book", or nullptr for module functions
    std::initializer_list<const char*> names;
    int positional_only = 0;
    int required = 0;
    bool var_keywords = false;
};

// Matches fast-call arguments to parameter slots (borrowed references, NULL
// when absent). kwargs receives a new dict of surplus keywords when the
// parameter list has **kwargs (and there are any).
bool match(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
           PyObject** kwargs = nullptr);
// One new reference, dropped on every way out of a scope (a C++ allocation
// failure included).
class OwnedRef {
public:
    explicit OwnedRef(PyObject* o = nullptr) noexcept : o_(o) {}
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { Py_XDECREF(o_); }
    PyObject* get() const noexcept { return o_; }
    explicit operator bool() const noexcept { return o_ != nullptr; }
    PyObject* release() noexcept { return std::exchange(o_, nullptr); }
    void reset(PyObject* o) noexcept { Py_XDECREF(std::exchange(o_, o)); }

private:
    PyObject* o_;
};

// New references kept for the length of one call.
class HeldReferences {
public:
    HeldReferences() = default;
    HeldReferences(const HeldReferences&) = delete;
    HeldReferences& operator=(const HeldReferences&) = delete;
    ~HeldReferences() {
        for (PyObject* o : refs_) Py_DECREF(o);
    }
    void hold(PyObject* o) {
        refs_.push_back(o);  // may throw: the reference is taken after
        Py_INCREF(o);
    }

private:
    std::vector<PyObject*> refs_;
};

// The same for a tuple and dict (constructors); `held` keeps the keyword
// arguments alive for as long as the slots are used.
bool match_tuple(const Params& p, PyObject* args, PyObject* kwds, HeldReferences& held, PyObject** slots,
                 PyObject** kwargs = nullptr);

// ------------------------------------------------------------ conversions
// Each returns false with the exception set; wrap with fail_argument(name).

bool to_str(PyObject* o, std::string_view& out);
bool to_u16(PyObject* o, uint16_t& out);
bool to_u32(PyObject* o, uint32_t& out);
bool to_long(PyObject* o, long& out);
bool to_double(PyObject* o, double& out);
bool to_bool(PyObject* o, bool& out);
bool to_list(PyObject* o);  // list or subclass, target "PyList"
// Sequence (not str) of items converted by conv.
template <class T, class Conv>
bool to_vector(PyObject* o, std::vector<T>& out, Conv conv);
bool check_sequence(PyObject* o);  // the str refusal and the "Sequence" target

// A new reference to item i of the list, or NULL with no exception set once
// the list is shorter than i + 1 (reading items can run code that shrinks
// it). Length and item are read together, under the list's critical section
// where the interpreter has one.
PyObject* list_item_ref(PyObject* list, Py_ssize_t i);

// Argument helpers: convert and prefix the argument name on a TypeError.
inline bool arg_str(PyObject* o, const char* name, std::string_view& out) {
    return to_str(o, out) || fail_argument(name);
}
inline bool arg_u16(PyObject* o, const char* name, uint16_t& out) { return to_u16(o, out) || fail_argument(name); }
inline bool arg_u32(PyObject* o, const char* name, uint32_t& out) { return to_u32(o, out) || fail_argument(name); }
inline bool arg_long(PyObject* o, const char* name, long& out) { return to_long(o, out) || fail_argument(name); }
inline bool arg_double(PyObject* o, const char* name, double& out) { return to_double(o, out) || fail_argument(name); }
inline bool arg_bool(PyObject* o, const char* name, bool& out) { return to_bool(o, out) || fail_argument(name); }
inline bool arg_list(PyObject* o, const char* name) { return to_list(o) || fail_argument(name); }

// Takes a counted reference to the record behind an instance of `type`
// (shared borrow held only while doing so).
template <class R>
bool to_record(PyObject* o, PyTypeObject* type, const char* target, Ref<R>& out) {
    if (!PyObject_TypeCheck(o, type)) {
        raise_cannot_convert(o, target);
        return false;
    }
    Borrow b;
    if (!b.shared(as_handle<R>(o)->borrow)) return false;
    out = Ref<R>(as_handle<R>(o)->record);
    return true;
}

template <class R>
bool arg_record(PyObject* o, const char* name, PyTypeObject* type, const char* target, Ref<R>& out) {
    if (!type) return false;
    return to_record(o, type, target, out) || fail_argument(name);
}

template <class T, class Conv>
bool to_vector(PyObject* o, std::vector<T>& out, Conv conv) {
    if (!check_sequence(o)) return false;
    // The length is only a hint: an object may report any length.
    Py_ssize_t hint = PySequence_Size(o);
    if (hint < 0)
        PyErr_Clear();
    else
        out.reserve(std::min<size_t>(size_t(hint), 1u << 16));
    OwnedRef it(PyObject_GetIter(o));
    if (!it) return false;
    while (OwnedRef item{PyIter_Next(it.get())}) {
        T v;
        if (!conv(item.get(), v)) return false;
        out.push_back(std::move(v));
    }
    return !PyErr_Occurred();
}

// ---------------------------------------------------------------- results

PyObject* str_from(std::string_view s);
PyObject* optional_str(const std::optional<std::string>* s);

}  // namespace vorlix::py
