// Finder: snapshots of a list of sheet-like objects, selected by name.
#include "search/finder.hpp"
#include "classes.hpp"
#include "entry.hpp"
#include "search_ops.hpp"
#include "snapshot_reader.hpp"

namespace vorlix::py {

namespace {

// Dereferences the handle's record directly; with_finder calls it only after it has taken a shared
// borrow on the handle's flag.
const FinderRecord& finder_of(PyObject* self) { return *as_handle<FinderRecord>(self)->record; }

// Reads every element into a snapshot; no finder comes into being unless all can be read.
bool read_sheets(PyObject* list, std::vector<Ref<Sheet>>& out) {
    // The sheets parameter uses the Object converter, which accepts anything, so this is where a
    // non-list is rejected with a message naming "sheets".
    if (!arg_list(list, "sheets")) return false;
    // The length is read once, so elements appended while the snapshots are being read are never
    // read.
    const Py_ssize_t start_len = PyList_GET_SIZE(list);
    out.reserve(size_t(start_len));
    // Reads may run Python code that changes the list: stop at the shorter length.
    for (Py_ssize_t i = 0; i < start_len; ++i) {
        OwnedRef item(list_item_ref(list, i));
        // A null item means the list has shrunk below i; the loop stops and the snapshots read so
        // far are kept, so the result is still true.
        if (!item) break;
        Ref<Sheet> snap = build_sheet_snapshot(item.get(), i);
        // One unreadable element fails the whole read with its error set, and both callers then
        // drop the partial vector.
        if (!snap) return false;
        out.push_back(std::move(snap));
    }
    return true;
}

// The snapshots are read while the interpreter lock is held, then moved into a new record that the
// new handle of `type` owns.
PyObject* finder_new(PyTypeObject* type, PyObject* list) {
    std::vector<Ref<Sheet>> sheets;
    if (!read_sheets(list, sheets)) return nullptr;
    return new_handle(type, Ref<FinderRecord>::make(std::move(sheets)));
}
using New = Constructor<"Finder", finder_new, Param<"sheets", Object>>;

// The getter and repr slots do not go through MethodDecl::call, so this helper does its own
// guarding and shared borrow, which ends when the function returns.
template <class F>
PyObject* with_finder(PyObject* self, F&& f) {
    return guarded([&]() -> PyObject* {
        Borrow b;
        if (!b.shared(as_handle<FinderRecord>(self)->borrow)) return nullptr;
        return f(finder_of(self));
    });
}

// An empty Ref becomes None, so a lookup that finds nothing returns None rather than raising.
PyObject* maybe_sheet(Ref<Sheet> s) {
    if (!s) Py_RETURN_NONE;
    return wrap_readable_sheet(std::move(s));
}

PyObject* get_sheet_index(FinderRecord& f, long idx) { return maybe_sheet(finder_sheet_at(f, idx)); }

// Element converter for to_vector; it copies the view so the stored name does not depend on the
// Python str it came from.
bool str_item(PyObject* o, std::string& out) {
    std::string_view s;
    if (!to_str(o, s)) return false;
    out.assign(s);
    return true;
}

// A sequence of names (not a str), each converted as it is read.
struct NameList {
    using type = std::vector<std::string>;
    static bool convert(PyObject* o, const char* name, type& out) {
        // If to_vector fails, fail_argument reports the failure under the parameter's name, and
        // its result becomes the conversion result.
        return to_vector(o, out, str_item) || fail_argument(name);
    }
};

// One work function for each selection function, chosen at compile time; each selected sheet is
// wrapped into a new list of readable Sheet handles.
template <std::vector<Ref<Sheet>> (*Select)(const FinderRecord&, std::span<const std::string>)>
PyObject* by_names(FinderRecord& f, std::vector<std::string> names) {
    return handle_list(Select(f, names), wrap_readable_sheet);
}

PyObject* find_by_name(FinderRecord& f, std::string_view name) { return maybe_sheet(finder_sheet_by_name(f, name)); }

PyObject* find_by_regex(FinderRecord& f, std::string_view pattern) {
    auto r = finder_sheet_by_regex(f, pattern);
    if (auto* err = std::get_if<RegexError>(&r)) {
        // A pattern that does not compile is bad input, not an internal failure.
        // The engine counts bytes of UTF-8; Python code counts characters.
        size_t at = 0;
        // The offset counts UTF-8 bytes, so only bytes that are not continuation bytes are
        // counted. For pattern "é+" (bytes C3 A9 2B) and engine offset 2, byte C3 counts and A9
        // does not, so at = 1, the index of "+"; the offset is also capped at the pattern's
        // length.
        for (size_t i = 0; i < err->offset && i < pattern.size(); ++i)
            if ((static_cast<unsigned char>(pattern[i]) & 0xC0) != 0x80) ++at;
        PyErr_Format(PyExc_ValueError, "invalid pattern at offset %zu: %s", at, err->message.c_str());
        return nullptr;
    }
    return maybe_sheet(std::get<Ref<Sheet>>(std::move(r)));
}

// Read-only property: there is no setter, so assigning to sheets raises.
PyObject* get_sheets(PyObject* self, void*) {
    return with_finder(self, [](const FinderRecord& f) { return handle_list(finder_sheets(f), wrap_readable_sheet); });
}

PyObject* repr(PyObject* self) {
    return with_finder(self, [](const FinderRecord& f) {
        size_t n;
        {
            // The count is read under the record's own lock, which is released before the string
            // is built; with three sheets the text is "Finder, sheets: 3".
            SharedGuard g(f.lock);
            n = f.sheets.size();
        }
        return PyUnicode_FromFormat("Finder, sheets: %zu", n);
    });
}

using B = Borrowing;
// Every method takes a shared borrow, and their summaries are empty, so each docstring holds only
// the text signature.
PyMethodDef methods[] = {
    Method<"get_sheet_index", get_sheet_index, B::Shared, "", Param<"idx", Long>>::def(),
    Method<"get_sheets_without_names", by_names<finder_sheets_without_names>, B::Shared, "",
           Param<"name_list", NameList>>::def(),
    Method<"get_sheets_with_names", by_names<finder_sheets_with_names>, B::Shared, "",
           Param<"name_list", NameList>>::def(),
    Method<"find_sheet_by_name", find_by_name, B::Shared, "", Param<"name", Str>>::def(),
    Method<"find_sheet_by_regex", find_by_regex, B::Shared, "", Param<"pattern", Str>>::def(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"sheets", get_sheets, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, (void*)New::doc.data()},
    {Py_tp_new, (void*)New::call},
    {Py_tp_dealloc, (void*)handle_dealloc<FinderRecord>},
    {Py_tp_repr, (void*)repr},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, and the immutable flag stops
// attributes of the class from being set.
PyType_Spec spec = {"vorlix.readable.Finder", sizeof(Handle<FinderRecord>), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};

}  // namespace

TypeSlot finder_type{&spec, "Finder"};

// create_finder: as Finder(sheets), with the record assembled while the
// interpreter lock is released.
namespace {

// Reading the snapshots touches Python objects, so it runs with the interpreter lock held; only
// building the record runs without it.
PyObject* create_finder_from(PyObject* list) {
    std::vector<Ref<Sheet>> sheets;
    if (!read_sheets(list, sheets)) return nullptr;
    PyTypeObject* type = finder_type.get();
    // The type is fetched before the lock is released, so a failure here returns before any record
    // is built.
    if (!type) return nullptr;
    Ref<FinderRecord> record;
    std::exception_ptr err = without_interpreter([&] { record = Ref<FinderRecord>::make(std::move(sheets)); });
    // An exception thrown while the lock was released is captured and rethrown here, once the lock
    // is held again, where the guarded call can turn it into a Python error.
    if (err) std::rethrow_exception(err);
    return new_handle(type, std::move(record));
}

}  // namespace

// A module function with the same sheets parameter as the Finder constructor, and no summary of
// its own.
PyMethodDef create_finder_def() {
    return Function<"create_finder", create_finder_from, "", Param<"sheets", Object>>::def();
}

}  // namespace vorlix::py
