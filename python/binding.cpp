/*
 * Implements the shared binding helpers: raising and rewriting errors, taking borrow flags,
 * creating type objects lazily, matching call arguments to parameter slots, and converting Python
 * objects to C++ values. Conversions and matchers return false with a Python exception already
 * set; callers add the argument name with fail_argument. match and match_tuple first fill
 * positional slots, then pass keywords to match_keywords, which checks for duplicates,
 * positional-only misuse and missing required parameters. A borrow flag counts shared borrows as
 * positive values and marks an exclusive borrow with -1.
 */
#include "binding.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlix::py {

// ---------------------------------------------------------------- errors

PyObject* internal_failure_type() {
    // The type is created once and cached; if creation fails the static stays null, so the next
    // call tries again.
    static PyObject* type = nullptr;
    if (!type) {
        type = PyErr_NewExceptionWithDoc("vorlix.InternalFailure",
                                         "An operation met a condition it cannot handle. Derived from BaseException.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

void raise_internal_failure(std::string_view message) {
    // A failure while reporting a failure cannot be reported.
    PyObject* type = internal_failure_type();
    if (!type) {
        std::fputs("uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
    // An empty message, as from guarded's catch-all, is given a fixed text so the exception is
    // never blank.
    if (message.empty()) message = "internal failure";
    // "replace" turns bytes that are not valid UTF-8, for example from e.what(), into U+FFFD
    // instead of failing the decode.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "replace");
    if (!text) {
        std::fputs("uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

std::string type_name_of(PyObject* o) {
    PyObject* name = PyType_GetQualName(Py_TYPE(o));
    if (name) {
        Py_ssize_t n;
        const char* s = PyUnicode_AsUTF8AndSize(name, &n);
        if (s) {
            std::string out(s, size_t(n));
            Py_DECREF(name);
            return out;
        }
        Py_DECREF(name);
    }
    // Reached only after a failure, which is cleared so the caller can raise its own error with
    // the placeholder name.
    PyErr_Clear();
    return "<failed to extract type name>";
}

void raise_cannot_convert(PyObject* o, const char* target) {
    // Appended piece by piece: GCC 12 misreads `"'" + std::string&&` as an
    // overlapping copy (-Wrestrict).
    std::string msg(1, '\'');
    msg += type_name_of(o);
    msg += "' object cannot be converted to '";
    msg += target;
    msg += '\'';
    // For a float where target is "PyString", the message is: 'float' object cannot be converted
    // to 'PyString'.
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

bool fail_argument(const char* name) {
    if (!PyErr_Occurred()) {
        ensure_error();
        return false;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing turns a lazily set exception into an instance, so its str() and __cause__ can be
    // read.
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* text = value ? PyObject_Str(value) : nullptr;
    // If str() of the old value fails, an empty text is used rather than giving up on the rewrite.
    if (!text) {
        PyErr_Clear();
        text = PyUnicode_FromString("");
    }
    // With name "idx" and text "'str' object cannot be interpreted as an integer", the message is
    // "argument 'idx': 'str' object cannot be interpreted as an integer".
    PyObject* msg = text ? PyUnicode_FromFormat("argument '%s': %U", name, text) : nullptr;
    Py_XDECREF(text);
    PyObject* cause = value ? PyException_GetCause(value) : nullptr;
    // The fetched references are dropped here; only the cause is carried over to the new
    // exception, not the traceback or context.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    // If building the message failed, that failure (such as MemoryError) stays pending, because
    // the original TypeError is already gone.
    if (!msg) {
        Py_XDECREF(cause);
        return false;
    }
    PyObject* exc = PyObject_CallOneArg(PyExc_TypeError, msg);
    Py_DECREF(msg);
    if (!exc) {
        Py_XDECREF(cause);
        return false;
    }
    if (cause) PyException_SetCause(exc, cause);  // steals cause
    // Passing the instance as the value raises exc itself, with its cause attached.
    PyErr_SetObject(PyExc_TypeError, exc);
    Py_DECREF(exc);
    return false;
}

PyObject* ensure_error() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
}

// --------------------------------------------------------------- borrows

bool Borrow::shared(BorrowFlag& f) {
    // The loop retries with the freshly read count whenever another thread changed it, re-checking
    // for -1 each time; acquire pairs with the release in release().
    intptr_t v = f.load(std::memory_order_relaxed);
    do {
        if (v == -1) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return false;
        }
    } while (!f.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed));
    // flag_ is set only on success, so after a failed attempt the Borrow owns nothing and its
    // destructor does nothing.
    flag_ = &f;
    exclusive_ = false;
    return true;
}

bool Borrow::exclusive(BorrowFlag& f) {
    intptr_t expected = 0;
    // This succeeds only from 0: any shared count, such as 2, or an existing -1 makes the exchange
    // fail.
    if (!f.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return false;
    }
    flag_ = &f;
    exclusive_ = true;
    return true;
}

void Borrow::release() noexcept {
    if (!flag_) return;
    // An exclusive holder is the only holder, so storing 0 is enough; a shared holder decrements
    // instead, for example from 3 to 2.
    if (exclusive_)
        flag_->store(0, std::memory_order_release);
    else
        flag_->fetch_sub(1, std::memory_order_release);
    // Clearing flag_ means the destructor does nothing after an explicit release.
    flag_ = nullptr;
}

// --------------------------------------------------------------- handles

PyTypeObject* TypeSlot::get() {
    if (type) return type;
    // prepare runs before each attempt until one succeeds; after that the cached type is returned
    // directly.
    if (prepare) prepare();
    PyObject* t = PyType_FromSpec(spec);
    if (!t) {
        // PyErr_Print reports the cause and clears it, so the internal failure can be set in its
        // place.
        PyErr_Print();
        raise_internal_failure(std::string("failed to create type object for ") + class_name);
        return nullptr;
    }
    type = reinterpret_cast<PyTypeObject*>(t);
    return type;
}

PyObject* no_constructor_new(PyTypeObject* type, PyObject*, PyObject*) {
    // tp_name is "vorlix.Sheet": the class name is the part after the last dot.
    const char* name = type->tp_name;
    if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", name);
    return nullptr;
}

int refuse_delete() {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
}

// ------------------------------------------------------ argument matching

namespace {

// With cls "Book" and function "add_sheet" the result is "Book.add_sheet()"; for a module function
// it is "add_sheet()".
std::string full_name(const Params& p) {
    std::string s;
    if (p.cls) {
        s += p.cls;
        s += '.';
    }
    s += p.function;
    s += "()";
    return s;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        // Two names give 'a' and 'b'; three or more give 'a', 'b', and 'c'; a single name stands
        // alone.
        if (i > 0) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        s += "'" + names[i] + "'";
    }
    return s;
}

bool too_many_positional(const Params& p, Py_ssize_t given) {
    std::string msg = full_name(p);
    int n = int(p.names.size());
    // With names {name, sheet_state}, required 1 and 3 given: "Book.add_sheet() takes from 1 to 2
    // positional arguments but 3 were given".
    if (p.required == n)
        msg += " takes " + std::to_string(n);
    else
        msg += " takes from " + std::to_string(p.required) + " to " + std::to_string(n);
    msg += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

bool add_kwarg(PyObject** kwargs, PyObject* key, PyObject* value) {
    // The dict is created on the first surplus keyword, so kwargs stays null when there are none.
    if (!*kwargs) {
        *kwargs = PyDict_New();
        if (!*kwargs) return false;
    }
    return PyDict_SetItem(*kwargs, key, value) == 0;
}

// Shared by both calling conventions: keys/values of keyword arguments.
bool match_keywords(const Params& p, Py_ssize_t nkw, PyObject* const* keys, PyObject* const* values, PyObject** slots,
                    PyObject** kwargs) {
    const char* const* names = p.names.begin();
    const int n = int(p.names.size());
    std::vector<std::string> posonly_given;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = keys[k];
        Py_ssize_t klen;
        const char* kname = PyUnicode_AsUTF8AndSize(key, &klen);
        if (!kname) return false;
        std::string_view kv(kname, size_t(klen));
        int found = -1;
        // Only names from index positional_only onward can be bound by keyword.
        for (int i = p.positional_only; i < n; ++i) {
            if (kv == names[i]) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            // A slot already filled by position or by an earlier keyword makes this a duplicate.
            if (slots[found]) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full_name(p).c_str(),
                             names[found]);
                return false;
            }
            slots[found] = values[k];
            continue;
        }
        bool positional_only = false;
        for (int i = 0; i < p.positional_only; ++i)
            if (kv == names[i]) positional_only = true;
        // With **kwargs, any keyword that matches no bindable name, including a positional-only
        // name, goes into the surplus dict instead of raising an error.
        if (p.var_keywords) {
            if (!add_kwarg(kwargs, key, values[k])) return false;
            continue;
        }
        if (positional_only) {
            // Misused positional-only names are collected so that one error lists all of them.
            posonly_given.emplace_back(kv);
            continue;
        }
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", full_name(p).c_str(), key);
        return false;
    }
    if (!posonly_given.empty()) {
        std::string msg = full_name(p) + " got some positional-only arguments passed as keyword arguments: " +
                          quoted_list(posonly_given);
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
    }
    std::vector<std::string> missing;
    // Required parameters are the first `required` names, so only those slots are checked.
    for (int i = 0; i < p.required; ++i)
        if (!slots[i]) missing.emplace_back(names[i]);
    if (!missing.empty()) {
        std::string msg = full_name(p) + " missing " + std::to_string(missing.size()) + " required positional " +
                          (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing);
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool match(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
           PyObject** kwargs) {
    const Py_ssize_t n = Py_ssize_t(p.names.size());
    if (nargs > n) return too_many_positional(p, nargs);
    // slots needs room for every parameter; absent ones are set to null so callers can tell which
    // optional arguments were omitted.
    for (Py_ssize_t i = 0; i < n; ++i) slots[i] = i < nargs ? args[i] : nullptr;
    if (kwargs) *kwargs = nullptr;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // With no keywords and every required position filled, there is nothing left to check.
    if (nkw == 0 && nargs >= p.required) return true;  // the common case
    // In the fast-call convention keyword values follow the positional ones in args, so args +
    // nargs lines up with kwnames.
    bool ok = match_keywords(p, nkw, nkw ? &PyTuple_GET_ITEM(kwnames, 0) : nullptr, args + nargs, slots, kwargs);
    // On failure, a partly built surplus dict is released so the caller owns nothing.
    if (!ok && kwargs && *kwargs) Py_CLEAR(*kwargs);
    return ok;
}

bool match_tuple(const Params& p, PyObject* args, PyObject* kwds, HeldReferences& held, PyObject** slots,
                 PyObject** kwargs) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // The keywords as references of our own: matching and converting can run
    // code (hashing a key into **kwargs, reading an argument) that changes
    // the dict, and the slots must stay valid for the whole call.
    std::vector<PyObject*> keys, values;
    if (kwds) {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwds, &pos, &k, &v)) {
            held.hold(k);
            held.hold(v);
            keys.push_back(k);
            values.push_back(v);
        }
    }
    const Py_ssize_t n = Py_ssize_t(p.names.size());
    if (nargs > n) return too_many_positional(p, nargs);
    for (Py_ssize_t i = 0; i < n; ++i) slots[i] = i < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
    if (kwargs) *kwargs = nullptr;
    bool ok = match_keywords(p, Py_ssize_t(keys.size()), keys.data(), values.data(), slots, kwargs);
    if (!ok && kwargs && *kwargs) Py_CLEAR(*kwargs);
    return ok;
}

// ------------------------------------------------------------ conversions

bool to_str(PyObject* o, std::string_view& out) {
    // Only str and its subclasses are accepted; the view points into the str's UTF-8 buffer and is
    // valid only while o lives.
    if (!PyUnicode_Check(o)) {
        raise_cannot_convert(o, "PyString");
        return false;
    }
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    out = std::string_view(s, size_t(n));
    return true;
}

static bool out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
}

bool to_u16(PyObject* o, uint16_t& out) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    // Values that fit in long but not in 16 bits, such as -1 or 70000, are rejected with
    // OverflowError.
    if (v < 0 || v > 65535) return out_of_range();
    out = uint16_t(v);
    return true;
}

bool to_u32(PyObject* o, uint32_t& out) {
    unsigned long long v;
    // Exact ints skip __index__; other objects, such as bool or int subclasses, go through
    // PyNumber_Index first.
    if (PyLong_CheckExact(o)) {
        v = PyLong_AsUnsignedLongLong(o);
    } else {
        PyObject* idx = PyNumber_Index(o);
        if (!idx) return false;
        v = PyLong_AsUnsignedLongLong(idx);
        Py_DECREF(idx);
    }
    // -1 cast to unsigned is also the failure value, so PyErr_Occurred tells a real 2**64-1 apart
    // from an error, including the OverflowError raised for negatives.
    if (v == (unsigned long long)-1 && PyErr_Occurred()) return false;
    if (v > 0xFFFFFFFFull) return out_of_range();
    out = uint32_t(v);
    return true;
}

bool to_long(PyObject* o, long& out) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool to_double(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    // PyFloat_AsDouble uses __float__ or __index__; its -1.0 result is ambiguous without the error
    // check.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

static bool is_numpy_bool(PyObject* o) {
    PyTypeObject* tp = Py_TYPE(o);
    PyObject* qual = PyType_GetQualName(tp);
    if (!qual) {
        PyErr_Clear();
        return false;
    }
    // A numpy boolean is recognized by its qualified name plus __module__ "numpy", without
    // importing numpy; any failed lookup counts as "not numpy".
    bool name_ok =
        PyUnicode_CompareWithASCIIString(qual, "bool_") == 0 || PyUnicode_CompareWithASCIIString(qual, "bool") == 0;
    Py_DECREF(qual);
    if (!name_ok) return false;
    PyObject* mod = PyObject_GetAttrString(reinterpret_cast<PyObject*>(tp), "__module__");
    if (!mod) {
        PyErr_Clear();
        return false;
    }
    bool numpy = PyUnicode_Check(mod) && PyUnicode_CompareWithASCIIString(mod, "numpy") == 0;
    Py_DECREF(mod);
    return numpy;
}

bool to_bool(PyObject* o, bool& out) {
    // Only True, False and numpy booleans are accepted; ints such as 1 are refused rather than
    // tested for truth.
    if (o == Py_True) {
        out = true;
        return true;
    }
    if (o == Py_False) {
        out = false;
        return true;
    }
    if (is_numpy_bool(o)) {
        PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
        if (!nb || !nb->nb_bool) {
            std::string msg = "object of type '" + type_name_of(o) + "' does not define a '__bool__' conversion";
            PyErr_SetString(PyExc_AttributeError, msg.c_str());
            return false;
        }
        int r = nb->nb_bool(o);
        if (r < 0) return false;
        out = r != 0;
        return true;
    }
    raise_cannot_convert(o, "PyBool");
    return false;
}

bool to_list(PyObject* o) {
    if (PyList_Check(o)) return true;
    raise_cannot_convert(o, "PyList");
    return false;
}

bool check_sequence(PyObject* o) {
    // str is a sequence, but it is refused first with its own message so it is never split into
    // characters.
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(o)) {
        raise_cannot_convert(o, "Sequence");
        return false;
    }
    return true;
}

PyObject* list_item_ref(PyObject* list, Py_ssize_t i) {
    PyObject* item = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    Py_BEGIN_CRITICAL_SECTION(list);
#endif
    // The size is read under the same lock as the item; an i at or past the end yields null with
    // no exception.
    if (i < PyList_GET_SIZE(list)) {
        item = PyList_GET_ITEM(list, i);
        Py_INCREF(item);
    }
#if PY_VERSION_HEX >= 0x030D0000
    Py_END_CRITICAL_SECTION();
#endif
    return item;
}

// ---------------------------------------------------------------- results

PyObject* str_from(std::string_view s) { return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), nullptr); }

PyObject* optional_str(const std::optional<std::string>* s) {
    // A null pointer and an empty optional both give None.
    if (!s || !*s) Py_RETURN_NONE;
    return str_from(**s);
}

}  // namespace vorlix::py
