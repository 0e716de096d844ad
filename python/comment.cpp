// Comment: a live handle on one comment record.
#include "classes.hpp"

namespace vorlix::py {

namespace {

// Dereferences the record with no check of its own; every caller here takes the handle's borrow
// first.
Comment& comment_of(PyObject* self) { return *as_handle<Comment>(self)->record; }

// Copies what `read` takes under the comment's shared lock, then builds the
// result with the lock released (building can run Python code that writes
// this comment, through another handle or a finaliser).
template <class Read, class Build>
PyObject* read_comment(PyObject* self, Read&& read, Build&& build) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<Comment>(self)->borrow)) return nullptr;
        Comment& c = comment_of(self);
        // The lambda's scope bounds the SharedGuard, and each read returns a copy (the author
        // string by value, for example), so build never touches the record.
        auto copied = [&] {
            SharedGuard g(c.lock);
            return read(c);
        }();
        return build(copied);
    });
}

PyObject* text_result(const std::string& s) { return str_from(s); }
PyObject* number_result(unsigned long n) { return PyLong_FromUnsignedLong(n); }

PyObject* get_author(PyObject* self, void*) {
    return read_comment(
        self, [](Comment& c) { return c.author; }, text_result);
}
PyObject* get_text(PyObject* self, void*) {
    return read_comment(
        self, [](Comment& c) { return c.text; }, text_result);
}
PyObject* get_row(PyObject* self, void*) {
    return read_comment(
        self, [](Comment& c) { return (unsigned long)c.row; }, number_result);
}
PyObject* get_column(PyObject* self, void*) {
    return read_comment(
        self, [](Comment& c) { return (unsigned long)c.column; }, number_result);
}
PyObject* get_coordinate(PyObject* self, void*) {
    return read_comment(
        self,
        [](Comment& c) {
            // The two numbers copied under the lock become a (row, column) tuple, for example (4,
            // 1).
            return Coordinate{c.row, c.column};
        },
        [](const Coordinate& co) { return Py_BuildValue("(kk)", (unsigned long)co.row, (unsigned long)co.column); });
}

// The setters take the handle exclusively and convert under the name "val".
template <std::string Comment::*Field>
int set_field(PyObject* self, PyObject* value, void*) {
    // There is one instantiation per std::string member, and the member pointer selects which
    // field the setter writes.
    return guarded([&]() -> int {
        if (!value) return refuse_delete();
        Borrow b;
        // Unlike Cell's setters, this setter borrows the comment handle exclusively.
        if (!b.exclusive(as_handle<Comment>(self)->borrow)) return -1;
        std::string_view text;
        if (!arg_str(value, "val", text)) return -1;
        // The owned copy is made before the lock, so the exclusive section holds only the move.
        std::string s(text);
        Comment& c = comment_of(self);
        ExclusiveGuard g(c.lock);
        (c.*Field) = std::move(s);
        return 0;
    });
}

// coordinate, row and column have no setter; only author and text can be assigned.
PyGetSetDef getset[] = {
    {"author", get_author, set_field<&Comment::author>, nullptr, nullptr},
    {"text", get_text, set_field<&Comment::text>, nullptr, nullptr},
    {"coordinate", get_coordinate, nullptr, nullptr, nullptr},
    {"row", get_row, nullptr, nullptr, nullptr},
    {"column", get_column, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, (void*)no_constructor_new},
    {Py_tp_dealloc, (void*)handle_dealloc<Comment>},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// No repr slot is given, and comment_type is registered without a prepare step, so this table is
// used as it stands.
PyType_Spec spec = {"vorlix.Comment", sizeof(Handle<Comment>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

TypeSlot comment_type{&spec, "Comment"};

}  // namespace vorlix::py
