// Sheet: a live handle on a sheet of a book (its searches are in sheet_search.cpp).
#include "classes.hpp"
#include "entry.hpp"
#include "model/sheet_ops.hpp"
#include "sheet_methods.hpp"

namespace vorlix::py {

namespace {

// Dereferences the handle's record without any check; every caller in this file takes a shared
// borrow on the same handle first.
Sheet& sheet_of(PyObject* self) { return *as_handle<Sheet>(self)->record; }

// Turns a function of a Sheet into a getset getter: the shared borrow lasts for the whole read,
// and when it cannot be taken the getter returns null without calling Impl.
template <PyObject* (*Impl)(Sheet&)>
PyObject* getter(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Sheet>(self)->borrow)) return nullptr;
        return Impl(sheet_of(self));
    });
}

// An absent value reaches sheet_cell as a null pointer and a given one as a pointer to the
// caller's text, so sheet_cell can tell a missing value from any given text.
PyObject* cell(Sheet& s, uint32_t row, uint16_t col, std::optional<std::string_view> value) {
    return wrap_cell(sheet_cell(s, row, col, value ? &*value : nullptr));
}

PyObject* set_state(Sheet& s, std::string_view state) {
    set_sheet_state(s, std::string(state));
    Py_RETURN_NONE;
}

// The MergeCell fields are filled in the same order as the Python parameters: start_row, end_row,
// start_col, end_col.
PyObject* add_merge(Sheet& s, uint32_t start_row, uint32_t end_row, uint16_t start_col, uint16_t end_col) {
    add_merge_cells(s, MergeCell{start_row, end_row, start_col, end_col});
    Py_RETURN_NONE;
}

PyObject* add_comment_to(Sheet& s, uint32_t row, uint16_t col, std::string_view text, std::string_view author) {
    add_comment(s, row, col, std::string(text), std::string(author));
    Py_RETURN_NONE;
}

// ------------------------------------------------------------- getters

PyObject* get_name(Sheet& s) { return str_from(sheet_name(s)); }
PyObject* get_state(Sheet& s) { return str_from(sheet_state(s)); }
PyObject* get_max_row(Sheet& s) { return PyLong_FromUnsignedLong(sheet_max_row(s)); }
PyObject* get_max_column(Sheet& s) { return PyLong_FromUnsignedLong(sheet_max_column(s)); }
PyObject* get_cells(Sheet& s) { return handle_list(sheet_cells(s), wrap_cell); }
PyObject* get_comments(Sheet& s) { return handle_list(sheet_comments(s), wrap_comment); }

// Python calls a setter with a null value on `del sheet.name`, which is refused; the 0 and -1
// returns follow the setter protocol.
int set_name(PyObject* self, PyObject* value, void*) {
    return guarded([&]() -> int {
        if (!value) return refuse_delete();
        Borrow b;
        if (!b.shared(as_handle<Sheet>(self)->borrow)) return -1;
        std::string_view name;
        if (!arg_str(value, "name", name)) return -1;
        set_sheet_name(sheet_of(self), std::string(name));
        return 0;
    });
}

// Name and cell count are copied under the sheet's shared lock and the text is built after the
// lock is released; a sheet named Data with 3 cells gives "Sheet (Data) cells: 3".
PyObject* repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Sheet>(self)->borrow)) return nullptr;
        Sheet& s = sheet_of(self);
        std::string name;
        size_t count;
        {
            SharedGuard g(s.lock);
            name = s.name;
            count = s.cells.size();
        }
        std::string text = "Sheet (" + name + ") cells: " + std::to_string(count);
        return str_from(text);
    });
}

using B = Borrowing;
using RowNum = Param<"row_num", U32>;
using ColNum = Param<"col_num", U16>;

// Has no null entry of its own: prepare copies it and adds the terminator. Only add_merge_cells
// and add_comment ask for an exclusive borrow; every other method here takes a shared one.
PyMethodDef model_methods[] = {
    Method<"cell", cell, B::Shared, "", Param<"row", U32>, Param<"col", U16>, OrNone<"value", Str>>::def(),
    Method<"set_sheet_state", set_state, B::Shared, "", Param<"state", Str>>::def(),
    Method<"add_merge_cells", add_merge, B::Exclusive, "", Param<"start_row", U32>, Param<"end_row", U32>,
           Param<"start_col", U16>, Param<"end_col", U16>>::def(),
    Method<"add_comment", add_comment_to, B::Exclusive, "", Param<"row", U32>, Param<"col", U16>, Param<"text", Str>,
           Param<"author", Str>>::def(),
    Method<"set_height_row", Core<set_height_row>::call, B::Shared, "", RowNum, Param<"val", Double>>::def(),
    Method<"set_hidden_row", Core<set_hidden_row>::call, B::Shared, "", RowNum, Param<"val", Bool>>::def(),
    Method<"set_width_column", Core<set_width_column>::call, B::Shared, "", ColNum, Param<"val", Double>>::def(),
    Method<"set_hidden_column", Core<set_hidden_column>::call, B::Shared, "", ColNum, Param<"val", Bool>>::def(),
    Method<"get_height_by_row", Core<get_height_by_row>::call, B::Shared, "", RowNum>::def(),
    Method<"get_hidden_by_row", Core<get_hidden_by_row>::call, B::Shared, "", RowNum>::def(),
    Method<"get_width_by_column", Core<get_width_by_column>::call, B::Shared, "", ColNum>::def(),
    Method<"get_hidden_by_column", Core<get_hidden_by_column>::call, B::Shared, "", ColNum>::def(),
    Method<"delete_cols", Core<delete_cols>::call, B::Shared, "", Param<"idx", U16>, Param<"amount", U16>>::def(),
    Method<"delete_rows", Core<delete_rows>::call, B::Shared, "", Param<"idx", U32>, Param<"amount", U32>>::def(),
};

PyObject* get_merge_cells(Sheet& s) { return merge_cells_list(sheet_merge_cells(s)); }

PyGetSetDef getset[] = {
    {"name", getter<get_name>, set_name, nullptr, nullptr},
    {"sheet_state", getter<get_state>, nullptr, nullptr, nullptr},
    {"max_row", getter<get_max_row>, nullptr, nullptr, nullptr},
    {"max_column", getter<get_max_column>, nullptr, nullptr, nullptr},
    {"cells", getter<get_cells>, nullptr, nullptr, nullptr},
    {"merge_cells", getter<get_merge_cells>, nullptr, nullptr, nullptr},
    {"comments", getter<get_comments>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type's Py_tp_methods slot points into this vector's buffer, so the vector must not grow or
// be reassigned once prepare has set that pointer.
std::vector<PyMethodDef> all_methods;

PyType_Slot slots[] = {
    {Py_tp_new, (void*)no_constructor_new},
    {Py_tp_dealloc, (void*)handle_dealloc<Sheet>},
    {Py_tp_repr, (void*)repr},
    {Py_tp_methods, nullptr},  // model and search methods, joined in prepare()
    {Py_tp_getset, getset},
    {0, nullptr},
};

// Joins the local table with the search, row and Arrow tables, copying each external table up to
// its null sentinel, appends one terminator, then points the Py_tp_methods slot at the result;
// until it runs, that slot holds null.
void prepare() {
    all_methods.assign(std::begin(model_methods), std::end(model_methods));
    for (PyMethodDef* m = sheet_search_methods(); m->ml_name; ++m) all_methods.push_back(*m);
    for (PyMethodDef* m = sheet_row_methods(); m->ml_name; ++m) all_methods.push_back(*m);
    for (PyMethodDef* m = sheet_arrow_methods(); m->ml_name; ++m) all_methods.push_back(*m);
    all_methods.push_back({nullptr, nullptr, 0, nullptr});
    for (PyType_Slot& s : slots)
        if (s.slot == Py_tp_methods) s.pfunc = all_methods.data();
}

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass Sheet, and the immutable-type flag
// stops attributes from being set on the type itself.
PyType_Spec spec = {"vorlix.Sheet", sizeof(Handle<Sheet>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

// Registers the spec under the name Sheet together with prepare, which fills the method slot.
TypeSlot sheet_type{&spec, "Sheet", prepare};

}  // namespace vorlix::py
