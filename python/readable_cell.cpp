// ReadableCell: a read-only handle on a snapshot cell.
#include <cstddef>

#include "cell_getters.hpp"
#include "classes.hpp"

namespace vorlix::py {

namespace {

// Every attribute here has a getter and no setter, so each is read-only from Python. The getters
// come from cell_getters.hpp, and the all-null entry ends the table.
PyGetSetDef getset[] = {
    {"row", cell_get_row, nullptr, nullptr, nullptr},
    {"column", cell_get_column, nullptr, nullptr, nullptr},
    {"letter", cell_get_letter, nullptr, nullptr, nullptr},
    {"value", cell_get_value, nullptr, nullptr, nullptr},
    {"formula", cell_get_formula, nullptr, nullptr, nullptr},
    {"style", cell_get_style, nullptr, nullptr, nullptr},
    {"data_type", cell_get_data_type, nullptr, nullptr, nullptr},
    {"is_formula", cell_is_formula, nullptr, nullptr, nullptr},
    {"is_value_bool", cell_is_value_bool, nullptr, nullptr, nullptr},
    {"is_value_numeric", cell_is_value_numeric, nullptr, nullptr, nullptr},
    {"is_value_integer", cell_is_value_integer, nullptr, nullptr, nullptr},
    {"is_value_datetime", cell_is_value_datetime, nullptr, nullptr, nullptr},
    {"is_value_empty", cell_is_value_empty, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The text is built by cell_repr, which is given this class's name.
PyObject* repr(PyObject* self) { return cell_repr(self, "ReadableCell"); }

// handle_dealloc<Cell> and new_handle treat a ReadableCellHandle as a Handle<Cell>, so record and
// borrow must sit at the same offsets in both, or those casts would read the wrong fields.
static_assert(offsetof(ReadableCellHandle, record) == offsetof(Handle<Cell>, record) &&
              offsetof(ReadableCellHandle, borrow) == offsetof(Handle<Cell>, borrow));

void dealloc(PyObject* self) {
    // This drops the count taken in wrap_readable_cell. The field is nulled by the exchange before
    // adopt takes over the reference.
    Ref<Sheet>::adopt(std::exchange(reinterpret_cast<ReadableCellHandle*>(self)->snapshot, nullptr));
    // The snapshot is released first, because handle_dealloc<Cell> ends with the object's memory,
    // after which the field cannot be read.
    handle_dealloc<Cell>(self);
}

PyType_Slot slots[] = {
    {Py_tp_new, (void*)no_constructor_new},
    {Py_tp_dealloc, (void*)dealloc},
    {Py_tp_repr, (void*)repr},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// The size is ReadableCellHandle's, so each instance has room for the snapshot field. Without
// Py_TPFLAGS_BASETYPE, the type cannot be subclassed.
PyType_Spec spec = {"vorlix.readable.ReadableCell", sizeof(ReadableCellHandle), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

TypeSlot readable_cell_type{&spec, "ReadableCell"};

// The cell reference moves into the new handle. The snapshot, when given, is retained once per
// handle, which keeps it alive at least as long as this cell object.
PyObject* wrap_readable_cell(Ref<Cell> c, Sheet* snapshot) {
    PyObject* o = new_handle(readable_cell_type.get(), std::move(c));
    // If new_handle failed, nothing is retained, so there is nothing for dealloc to release. A
    // null snapshot leaves the field null.
    if (o && snapshot) {
        snapshot->retain();
        reinterpret_cast<ReadableCellHandle*>(o)->snapshot = snapshot;  // tp_alloc left it null
    }
    return o;
}

}  // namespace vorlix::py
