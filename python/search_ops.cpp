#include "search_ops.hpp"

#include "platform/pool.hpp"

namespace vorlix::py {

PyObject* search_result_to_python(SearchResult&& r, CellWrap wrap) {
    struct Visitor {
        CellWrap wrap;
        PyObject* operator()(Ref<Cell>& c) const {
            if (!c) Py_RETURN_NONE;
            return wrap(std::move(c));
        }
        PyObject* operator()(std::vector<Ref<Cell>>& cells) const {
            // Each reference moves into its handle: no count changes per cell.
            PyObject* list = PyList_New(Py_ssize_t(cells.size()));
            if (!list) return nullptr;
            for (size_t i = 0; i < cells.size(); ++i) {
                PyObject* h = wrap(std::move(cells[i]));
                if (!h) {
                    Py_DECREF(list);
                    return nullptr;
                }
                PyList_SET_ITEM(list, Py_ssize_t(i), h);
            }
            return list;
        }
        PyObject* operator()(std::optional<std::string>& s) const {
            if (!s) Py_RETURN_NONE;
            return str_from(*s);
        }
        PyObject* operator()(std::string& s) const { return str_from(s); }
        PyObject* operator()(std::vector<std::string>& texts) const {
            PyObject* list = PyList_New(Py_ssize_t(texts.size()));
            if (!list) return nullptr;
            for (size_t i = 0; i < texts.size(); ++i) {
                PyObject* s = str_from(texts[i]);
                if (!s) {
                    Py_DECREF(list);
                    return nullptr;
                }
                PyList_SET_ITEM(list, Py_ssize_t(i), s);
            }
            return list;
        }
    };
    return std::visit(Visitor{wrap}, r);
}

bool parse_letter_argument(std::string_view letter, Coordinate& out) {
    std::optional<Coordinate> c = parse_letter_reference(letter);
    if (!c) {
        PyObject* text = str_from(letter);
        if (!text) return false;
        PyErr_Format(PyExc_ValueError, "invalid letter reference: %R", text);
        Py_DECREF(text);
        return false;
    }
    out = *c;
    return true;
}

bool convert_cells_argument(PyObject* o, std::vector<Ref<Cell>>& out, Ref<Sheet>& snapshot) {
    PyTypeObject* type = readable_cell_type.get();
    if (!type) return false;
    bool first = true;
    auto item = [&](PyObject* e, Ref<Cell>& ref) {
        if (!to_record(e, type, "ReadableCell", ref)) return false;
        // The first element's snapshot is held, so a later equal pointer is that same snapshot.
        Sheet* s = reinterpret_cast<ReadableCellHandle*>(e)->snapshot;
        if (first)
            snapshot = Ref<Sheet>(s);
        else if (snapshot.get() != s)
            snapshot.reset();
        first = false;
        return true;
    };
    if (!to_vector(o, out, item)) return fail_argument("cells");
    if (out.empty()) snapshot.reset();
    return true;
}

bool snapshot_cells_argument(PyObject* o, SnapshotCells& out) {
    const bool is_list = PyList_CheckExact(o);
    if (!is_list && !PyTuple_CheckExact(o)) return false;
    PyTypeObject* type = readable_cell_type.get();
    if (!type) {
        PyErr_Clear();  // the general conversion meets and reports it again
        return false;
    }
    bool ok = true;
#if PY_VERSION_HEX >= 0x030D0000
    // One critical section for the whole walk: it sees the list as it is at one moment.
    Py_BEGIN_CRITICAL_SECTION(o);
#endif
    const Py_ssize_t n = Py_SIZE(o);
    PyObject* const* items = is_list ? reinterpret_cast<PyListObject*>(o)->ob_item : &PyTuple_GET_ITEM(o, 0);
    Sheet* snapshot =
        n > 0 && Py_TYPE(items[0]) == type ? reinterpret_cast<ReadableCellHandle*>(items[0])->snapshot : nullptr;
    ok = snapshot != nullptr;
    // The snapshot's order exists from its build on and never changes.
    const std::vector<Cell*>* order = nullptr;
    if (ok) {
        SharedGuard g(snapshot->lock);
        order = &snapshot->ordered_cells();
    }
    // A pointer compare per element, split over the pool: the elements
    // cannot change meanwhile (the interpreter lock, or the list's critical
    // section, is held and their fields are set once). An element borrowed
    // exclusively takes the general road.
    auto foreign = [&](size_t i) {
        PyObject* e = items[i];
        auto* h = reinterpret_cast<ReadableCellHandle*>(e);
        return Py_TYPE(e) != type || h->snapshot != snapshot || h->borrow.load(std::memory_order_relaxed) < 0;
    };
    try {
        // The common case, the snapshot's own list, writes nothing: one
        // pass finds every element in its place.
        if (ok && order->size() == size_t(n) &&
            first_match(size_t(n), [&](size_t i) {
                return foreign(i) || (*order)[i] != reinterpret_cast<ReadableCellHandle*>(items[i])->record;
            }) == size_t(n)) {
            out.whole = true;
        } else if (ok) {
            out.seq.resize(size_t(n));
            ok = first_match(size_t(n), [&](size_t i) {
                     if (foreign(i)) return true;
                     out.seq[i] = reinterpret_cast<ReadableCellHandle*>(items[i])->record;
                     return false;
                 }) == size_t(n);
        }
    } catch (...) {
        ok = false;
    }
    // Taken while the elements, and through them the snapshot, are certainly alive.
    if (ok) out.snapshot = Ref<Sheet>(snapshot);
#if PY_VERSION_HEX >= 0x030D0000
    Py_END_CRITICAL_SECTION();
#endif
    if (!ok) {
        out.seq.clear();
        out.whole = false;
        return false;
    }
    return true;
}

}  // namespace vorlix::py
