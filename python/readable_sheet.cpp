// ReadableSheet: a read-only handle on a snapshot sheet. Its searches
// release the interpreter lock (all but get_value_cell).
#include "classes.hpp"
#include "model/sheet_ops.hpp"
#include "search_ops.hpp"

namespace vorlix::py {

namespace {

// The record is dereferenced with no borrow check of its own, so callers take the shared borrow
// first.
const Sheet& snapshot_of(PyObject* self) { return *as_handle<Sheet>(self)->record; }

// This turns a reader of a const Sheet into a getset getter. It takes the handle's shared borrow
// and calls Impl only if that succeeds, returning null otherwise.
template <PyObject* (*Impl)(const Sheet&)>
PyObject* getter(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Sheet>(self)->borrow)) return nullptr;
        return Impl(snapshot_of(self));
    });
}

PyObject* get_name(const Sheet& s) { return str_from(sheet_name(s)); }
PyObject* get_state(const Sheet& s) { return str_from(sheet_state(s)); }
PyObject* get_max_row(const Sheet& s) { return PyLong_FromUnsignedLong(sheet_max_row(s)); }
PyObject* get_max_column(const Sheet& s) { return PyLong_FromUnsignedLong(sheet_max_column(s)); }
PyObject* get_cells(const Sheet& s) {
    // Each cell becomes a ReadableCell holding this snapshot, so the snapshot outlives every cell
    // in the list. The const_cast is needed because the wrapper stores a Sheet* it can retain.
    return handle_list(sheet_cells(s), CellWrap{wrap_readable_cell, const_cast<Sheet*>(&s)});
}
PyObject* get_merge_cells(const Sheet& s) { return merge_cells_list(sheet_merge_cells(s)); }

PyObject* repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Sheet>(self)->borrow)) return nullptr;
        const Sheet& s = snapshot_of(self);
        std::string text;
        {
            // The name and cell count are read under the snapshot's shared lock. The Python string
            // is made only after the guard's scope ends.
            SharedGuard g(s.lock);
            text = "ReadableSheet (" + s.name + ") cells: " + std::to_string(s.cells.size());
        }
        return str_from(text);
    });
}

// readable_method releases the interpreter lock by default. Each method takes the handle's shared
// borrow and, while searching, the snapshot's shared lock.
PyMethodDef methods[] = {
    // get_value_cell keeps the interpreter lock, like the Sheet methods.
    Search<GetValueCell>::readable_method<false>(),     Search<GetCellsByRange>::readable_method(),
    Search<FindCellByRegex>::readable_method(),         Search<FindCellByStr>::readable_method(),
    Search<FindCellByCoords>::readable_method(),        Search<FindCellByLetter>::readable_method(),
    Search<FindValueByCoords>::readable_method(),       Search<FindCellsByRegex>::readable_method(),
    Search<FindCellsByStr>::readable_method(),          Search<FindCellsForRowsByRegex>::readable_method(),
    Search<FindCellsForColsByRegex>::readable_method(), Search<FindCellsMultiRegex>::readable_method(),
    Search<FindCellsBetweenRegex>::readable_method(),   Search<FindCellsRangeRows>::readable_method(),
    Search<FindCellsRangeCols>::readable_method(),      Search<FindValuesByColRows>::readable_method(),
    Search<FindValuesByRowCols>::readable_method(),     {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"name", getter<get_name>, nullptr, nullptr, nullptr},
    {"sheet_state", getter<get_state>, nullptr, nullptr, nullptr},
    {"max_row", getter<get_max_row>, nullptr, nullptr, nullptr},
    {"max_column", getter<get_max_column>, nullptr, nullptr, nullptr},
    {"cells", getter<get_cells>, nullptr, nullptr, nullptr},
    {"merge_cells", getter<get_merge_cells>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, (void*)no_constructor_new},
    {Py_tp_dealloc, (void*)handle_dealloc<Sheet>},
    {Py_tp_repr, (void*)repr},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// The size is a plain Handle<Sheet>, with no extra field: a sheet holds no outer snapshot the way
// a ReadableCell does.
PyType_Spec spec = {"vorlix.readable.ReadableSheet", sizeof(Handle<Sheet>), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

// This is registered on the readable submodule by fill_readable, along with the finder and
// ReadableCell types.
TypeSlot readable_sheet_type{&spec, "ReadableSheet"};

}  // namespace vorlix::py
