// Cell's typed additions: typed_value and set_value_text.
#include "cell_getters.hpp"
#include "classes.hpp"
#include "entry.hpp"
#include "typed_values.hpp"

namespace vorlix::py {

namespace {

// Copies the whole CellValue under the shared lock and converts it to its Python type only after
// the lock is released.
PyObject* get_typed_value(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Cell>(self)->borrow)) return nullptr;
        Cell& c = *as_handle<Cell>(self)->record;
        CellValue v;
        {
            SharedGuard g(c.lock);
            v = c.value;
        }
        return python_from_typed(v);
    });
}

PyObject* set_value_text(Cell& c, std::string_view text) {
    // Unlike the value setter, this one does not classify the text through parse_cell_text, so
    // "12" stays a text rather than becoming a number.
    CellValue v = CellValue::text(text);
    ExclusiveGuard g(c.lock);
    c.assign_value(std::move(v));
    Py_RETURN_NONE;
}

}  // namespace

PyMethodDef* cell_typed_methods() {
    // The table is a function-local static, so each call returns the same null-terminated table
    // that prepare copies from.
    static PyMethodDef methods[] = {
        Method<"set_value_text", set_value_text, Borrowing::Shared,
               "Stores the text as a text, without classifying it.", Param<"value", Str>>::def(),
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

PyGetSetDef* cell_typed_getset() {
    static PyGetSetDef getset[] = {
        {"typed_value", get_typed_value, nullptr,
         "The value as its Python type: str, float, int, bool, datetime, or None when empty.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return getset;
}

}  // namespace vorlix::py
