// Cell: a live handle on one cell record.
#include "cell_getters.hpp"
#include "classes.hpp"
#include "entry.hpp"
#include "typed_values.hpp"

#include <datetime.h>
#include "model/cell_text.hpp"
#include "model/coordinates.hpp"

namespace vorlix::py {

namespace {

// Dereferences the record with no check of its own; every caller in this file takes the handle's
// borrow before calling it.
Cell& cell_of(PyObject* self) { return *as_handle<Cell>(self)->record; }

// These overloads are chosen by the type a `read` lambda returns when read_locked builds with its
// default: bool for the is_* getters, unsigned long for row and column, std::string for data_type,
// and an optional string for formula, style and hidden_value.
PyObject* to_python(bool b) { return PyBool_FromLong(b); }
PyObject* to_python(unsigned long n) { return PyLong_FromUnsignedLong(n); }
PyObject* to_python(const std::string& s) { return str_from(s); }
PyObject* to_python(const std::optional<std::string>& s) { return optional_str(&s); }

// Copies what `read` takes from the record under its shared lock, then makes
// the Python result with the lock released: making an object can run Python
// code (a collection's finalisers, another thread) that writes this record.
template <class Read, class Build>
PyObject* read_locked(PyObject* self, Read&& read, Build&& build) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        // A refused shared borrow ends the getter with nullptr before the record is touched.
        if (!b.shared(as_handle<Cell>(self)->borrow)) return nullptr;
        Cell& c = cell_of(self);
        // An immediately invoked lambda bounds the SharedGuard's scope. `copied` holds the read's
        // return type by value, so nothing it holds points into the record once build runs.
        auto copied = [&] {
            SharedGuard g(c.lock);
            return read(c);
        }();
        return build(copied);
    });
}

template <class Read>
PyObject* read_locked(PyObject* self, Read&& read) {
    // With no build given, the read's result goes to the matching to_python overload; for example,
    // row's unsigned long becomes a Python int.
    return read_locked(self, read, [](const auto& v) { return to_python(v); });
}

// A null field pointer gives nullopt. Otherwise the optional is copied, empty or not, so the
// string no longer depends on the record after the lock is released.
std::optional<std::string> copy_of(const std::optional<std::string>* field) { return field ? *field : std::nullopt; }

}  // namespace

PyObject* cell_get_row(PyObject* self, void*) {
    // The cast selects the unsigned long overload of to_python, whatever integer type the record
    // stores.
    return read_locked(self, [](Cell& c) { return (unsigned long)c.row; });
}
PyObject* cell_get_column(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return (unsigned long)c.column; });
}
PyObject* cell_get_letter(PyObject* self, void*) {
    return read_locked(
        self,
        [](Cell& c) {
            // Only the two numbers are read under the lock; the letter form is made from them
            // afterwards.
            return Coordinate{c.row, c.column};
        },
        [](const Coordinate& co) { return str_from(get_letter_coordinate(co.row, co.column)); });
}
PyObject* cell_get_value(PyObject* self, void*) {
    // This getter is not built on read_locked because value_text_view may return a view that
    // points outside this frame and is only usable while the lock is held.
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Cell>(self)->borrow)) return nullptr;
        Cell& c = cell_of(self);
        // The text form lands in buf (a stored text is copied there, or to
        // the heap when longer), so the str is made after the lock is gone.
        char buf[kValueTextBuffer];
        std::string longer;
        std::string_view text;
        {
            SharedGuard g(c.lock);
            text = value_text_view(c.value, buf);
            // A view lying inside buf, or an empty one, already outlives the lock. Any other view
            // points at storage outside this frame and must be copied before the guard ends.
            const bool in_buf = text.empty() || (text.data() >= buf && text.data() < buf + sizeof buf);
            // A text that fits the stack buffer is copied there and the view is re-pointed, which
            // avoids a heap allocation; a longer text goes to `longer` instead.
            if (!in_buf && text.size() <= sizeof buf) {
                std::memcpy(buf, text.data(), text.size());
                text = std::string_view(buf, text.size());
            } else if (!in_buf) {
                longer.assign(text);
                text = longer;
            }
        }
        return str_from(text);
    });
}
PyObject* cell_get_formula(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return copy_of(c.formula()); });
}
PyObject* cell_get_style(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return copy_of(c.style()); });
}
PyObject* cell_get_hidden_value(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return copy_of(c.hidden_value()); });
}
PyObject* cell_get_data_type(PyObject* self, void*) {
    // data_type() is turned into an owning std::string under the lock, so its bytes survive the
    // lock's release.
    return read_locked(self, [](Cell& c) { return std::string(c.data_type()); });
}
PyObject* cell_is_formula(PyObject* self, void*) {
    // This is true only when a formula is stored and the data type is Formula; either one alone
    // gives False.
    return read_locked(self, [](Cell& c) { return c.has_formula() && c.dtype == DataType::Formula; });
}
// Each is_value_* getter compares the single value kind with one kind, so at most one of the five
// is True for a cell; a text value makes all five False.
PyObject* cell_is_value_bool(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return c.value.kind() == ValueKind::Bool; });
}
PyObject* cell_is_value_numeric(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return c.value.kind() == ValueKind::Number; });
}
PyObject* cell_is_value_integer(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return c.value.kind() == ValueKind::Integer; });
}
PyObject* cell_is_value_datetime(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return c.value.kind() == ValueKind::DateTime; });
}
PyObject* cell_is_value_empty(PyObject* self, void*) {
    return read_locked(self, [](Cell& c) { return c.value.kind() == ValueKind::Empty; });
}

PyObject* cell_repr(PyObject* self, const char* prefix) {
    // For example, prefix "Cell" on row 3, column 2 gives "Cell, Coords: Coordinate { row: 3,
    // column: 2 }".
    return read_locked(
        self,
        [](Cell& c) {
            return Coordinate{c.row, c.column};
        },
        [&](const Coordinate& co) {
            return PyUnicode_FromFormat("%s, Coords: Coordinate { row: %lu, column: %lu }", prefix,
                                        (unsigned long)co.row, (unsigned long)co.column);
        });
}

namespace {

// Setters convert under the name "value" and change the record under its
// exclusive lock; the handle is only borrowed shared.
template <class Apply>
int set_text_field(PyObject* self, PyObject* value, Apply apply) {
    return guarded([&]() -> int {
        // A null value means the attribute is being deleted, which these setters refuse.
        if (!value) return refuse_delete();
        Borrow b;
        if (!b.shared(as_handle<Cell>(self)->borrow)) return -1;
        std::string_view text;
        // The argument is converted before any lock is taken; if conversion fails, the record is
        // left unchanged.
        if (!arg_str(value, "value", text)) return -1;
        // apply takes the record's exclusive lock itself, after it has done its allocation or
        // parsing.
        apply(cell_of(self), text);
        return 0;
    });
}

int set_value(PyObject* self, PyObject* value, void*) {
    return set_text_field(self, value, [](Cell& c, std::string_view t) {
        // Parsing classifies the text into a typed value before the exclusive lock is taken, so
        // writers hold the lock only for the assignment.
        CellValue v = parse_cell_text(t);
        ExclusiveGuard g(c.lock);
        c.assign_value(std::move(v));
    });
}
int set_formula(PyObject* self, PyObject* value, void*) {
    return set_text_field(self, value, [](Cell& c, std::string_view t) {
        // The owned string is built before the lock, so the exclusive section covers only the
        // move.
        std::string f(t);
        ExclusiveGuard g(c.lock);
        c.set_formula(std::move(f));
    });
}
int set_style(PyObject* self, PyObject* value, void*) {
    return set_text_field(self, value, [](Cell& c, std::string_view t) {
        std::string s(t);
        ExclusiveGuard g(c.lock);
        c.ensure_extra().style = std::move(s);
    });
}
int set_hidden_value(PyObject* self, PyObject* value, void*) {
    return set_text_field(self, value, [](Cell& c, std::string_view t) {
        std::string s(t);
        ExclusiveGuard g(c.lock);
        c.ensure_extra().hidden_value = std::move(s);
    });
}

// The typed setters' work: replace the value (the formula is dropped).
PyObject* assign(Cell& c, CellValue v) {
    // Method's parameter converter has already made `v` before this runs. The exclusive lock
    // covers only the assignment, and the call returns None.
    ExclusiveGuard g(c.lock);
    c.assign_value(std::move(v));
    Py_RETURN_NONE;
}

// If conversion fails, each of these converters returns false and leaves `out` untouched.
bool number_value(PyObject* o, const char* name, CellValue& out) {
    double d;
    if (!arg_double(o, name, d)) return false;
    out = CellValue::number(d);
    return true;
}

bool integer_value(PyObject* o, const char* name, CellValue& out) {
    long v;
    if (!arg_long(o, name, v)) return false;
    // The long is checked against the 32-bit range rather than truncated: 2147483647 is stored,
    // while 2147483648 raises OverflowError.
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = CellValue::integer(int32_t(v));
    return true;
}

bool bool_value(PyObject* o, const char* name, CellValue& out) {
    bool b;
    if (!arg_bool(o, name, b)) return false;
    out = CellValue::boolean(b);
    return true;
}

// The datetime C API, imported on first use and published once. Threads
// that race to import it get the same capsule; none of them waits for
// another (a wait here, under the interpreter lock, could deadlock with an
// import that lets go of it).
std::atomic<PyDateTime_CAPI*> datetime_capi{nullptr};

const PyDateTime_CAPI* datetime_api() {
    // On the fast path, an already published pointer is loaded with acquire ordering, which pairs
    // with the acq_rel exchange below.
    if (PyDateTime_CAPI* api = datetime_capi.load(std::memory_order_acquire)) return api;
    auto* api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    // A failed import returns nullptr and leaves the import's Python error for the caller.
    if (!api) return nullptr;
    PyDateTime_CAPI* expected = nullptr;
    // A thread that loses the race returns the pointer the winner published, so every caller ends
    // up using one pointer.
    if (!datetime_capi.compare_exchange_strong(expected, api, std::memory_order_acq_rel)) return expected;
    return api;
}

bool datetime_value(PyObject* o, const char* name, CellValue& out) {
    const PyDateTime_CAPI* api = datetime_api();
    if (!api) return false;
    // Only datetime instances, including subclasses, are accepted; a date or a str raises the
    // conversion error under the argument's name.
    if (!PyObject_TypeCheck(o, api->DateTimeType)) {
        raise_cannot_convert(o, "PyDateTime");
        return fail_argument(name);
    }
    // Aware datetimes are refused. Only naive ones are stored, with their fields taken by
    // datetime_fields.
    if (PyDateTime_DATE_GET_TZINFO(o) != Py_None) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a datetime without tzinfo", name);
        return false;
    }
    out = CellValue::datetime(datetime_fields(o));
    return true;
}

// Typed wraps one of the converters above as a parameter type, so Method converts the argument to
// a CellValue before assign runs.
template <bool (*Convert)(PyObject*, const char*, CellValue&)>
using Typed = Converter<CellValue, Convert>;

// All four methods share assign and differ only in how their single "value" argument is converted.
PyMethodDef methods[] = {
    Method<"set_value_number", assign, Borrowing::Shared, "", Param<"value", Typed<number_value>>>::def(),
    Method<"set_value_integer", assign, Borrowing::Shared, "", Param<"value", Typed<integer_value>>>::def(),
    Method<"set_value_bool", assign, Borrowing::Shared, "", Param<"value", Typed<bool_value>>>::def(),
    Method<"set_value_datetime", assign, Borrowing::Shared, "", Param<"value", Typed<datetime_value>>>::def(),
    {nullptr, nullptr, 0, nullptr},
};

// Entries with a null setter are read-only; value, formula, style and hidden_value can be
// assigned.
PyGetSetDef getset[] = {
    {"row", cell_get_row, nullptr, nullptr, nullptr},
    {"column", cell_get_column, nullptr, nullptr, nullptr},
    {"letter", cell_get_letter, nullptr, nullptr, nullptr},
    {"value", cell_get_value, set_value, nullptr, nullptr},
    {"formula", cell_get_formula, set_formula, nullptr, nullptr},
    {"style", cell_get_style, set_style, nullptr, nullptr},
    {"data_type", cell_get_data_type, nullptr, nullptr, nullptr},
    {"hidden_value", cell_get_hidden_value, set_hidden_value, nullptr, nullptr},
    {"is_formula", cell_is_formula, nullptr, nullptr, nullptr},
    {"is_value_bool", cell_is_value_bool, nullptr, nullptr, nullptr},
    {"is_value_numeric", cell_is_value_numeric, nullptr, nullptr, nullptr},
    {"is_value_integer", cell_is_value_integer, nullptr, nullptr, nullptr},
    {"is_value_datetime", cell_is_value_datetime, nullptr, nullptr, nullptr},
    {"is_value_empty", cell_is_value_empty, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* repr(PyObject* self) { return cell_repr(self, "Cell"); }

// The methods and getset pointers here start as this file's own tables; prepare swaps them for the
// merged ones.
PyType_Slot slots[] = {
    {Py_tp_new, (void*)no_constructor_new},
    {Py_tp_dealloc, (void*)handle_dealloc<Cell>},
    {Py_tp_repr, (void*)repr},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// The typed additions join the tables above when the type is made.
std::vector<PyMethodDef> all_methods;
// The slots end up pointing into these vectors' storage, so the vectors must stay alive and
// unchanged while the type uses them.
std::vector<PyGetSetDef> all_getset;

void prepare() {
    all_methods.clear();
    // Copying stops at each table's null-named sentinel, and a single sentinel is appended after
    // both tables.
    for (const PyMethodDef* m = methods; m->ml_name; ++m) all_methods.push_back(*m);
    for (const PyMethodDef* m = cell_typed_methods(); m->ml_name; ++m) all_methods.push_back(*m);
    all_methods.push_back({nullptr, nullptr, 0, nullptr});
    all_getset.clear();
    for (const PyGetSetDef* g = getset; g->name; ++g) all_getset.push_back(*g);
    for (const PyGetSetDef* g = cell_typed_getset(); g->name; ++g) all_getset.push_back(*g);
    all_getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    // Slots are matched by id, so their order in `slots` does not matter.
    for (PyType_Slot& s : slots) {
        if (s.slot == Py_tp_methods) s.pfunc = all_methods.data();
        if (s.slot == Py_tp_getset) s.pfunc = all_getset.data();
    }
}

// The instance size is that of a Cell handle, and IMMUTABLETYPE stops Python code from setting
// attributes on the class.
PyType_Spec spec = {"vorlix.Cell", sizeof(Handle<Cell>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

// prepare is registered with the type, which is how the typed additions get merged into its
// tables.
TypeSlot cell_type{&spec, "Cell", prepare};

}  // namespace vorlix::py
