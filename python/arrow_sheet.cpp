// Sheet.to_arrow and Sheet.write_arrow: Arrow tables through the PyCapsule
// interface (capsules "arrow_schema", "arrow_array", "arrow_array_stream").
#include <memory>

#include "arrow/export.hpp"
#include "arrow/import.hpp"
#include "classes.hpp"
#include "entry.hpp"
#include "sheet_methods.hpp"
#include "typed_values.hpp"

namespace vorlix::py {

namespace {

using arrow::ExportTable;
using TablePtr = std::shared_ptr<const ExportTable>;

// ------------------------------------------------ the exported table object

struct SheetArrow {
    // A heap-allocated shared_ptr, because the Python object's memory is raw; to_arrow sets it
    // after allocation and dealloc deletes it.
    PyObject_HEAD TablePtr* table;
};

// Two dereferences: first to the shared_ptr, then to the table it shares.
const ExportTable& table_of(PyObject* self) { return **reinterpret_cast<SheetArrow*>(self)->table; }
const TablePtr& table_ptr(PyObject* self) { return *reinterpret_cast<SheetArrow*>(self)->table; }

// The type is read before tp_free; the final Py_DECREF releases the reference that an instance of
// a heap type holds on its type.
void sheet_arrow_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    delete reinterpret_cast<SheetArrow*>(self)->table;
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Capsule destructor: a name mismatch gives null with an exception set, which is cleared because a
// destructor cannot raise. A consumer that moved the struct out sets release to null, so then only
// the holder is freed.
template <class T>
void release_capsule(PyObject* capsule, const char* name) {
    auto* p = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
    if (!p) {
        PyErr_Clear();
        return;
    }
    if (p->release) p->release(p);  // still owned: nobody moved it out
    delete p;
}
void release_schema_capsule(PyObject* c) { release_capsule<ArrowSchema>(c, "arrow_schema"); }
void release_array_capsule(PyObject* c) { release_capsule<ArrowArray>(c, "arrow_array"); }
void release_stream_capsule(PyObject* c) { release_capsule<ArrowArrayStream>(c, "arrow_array_stream"); }

// Hands p to a new capsule. If the capsule cannot be made, the Arrow struct is released here and
// the unique_ptr frees the holder; on success the capsule's destructor takes over both.
template <class T>
PyObject* capsule(std::unique_ptr<T> p, const char* name, PyCapsule_Destructor destructor) {
    PyObject* c = PyCapsule_New(p.get(), name, destructor);
    if (!c) {
        if (p->release) p->release(p.get());
        return nullptr;
    }
    p.release();
    return c;
}

PyObject* schema_capsule(const TablePtr& table) {
    auto s = std::make_unique<ArrowSchema>();
    arrow::export_schema(table, s.get());
    return capsule(std::move(s), "arrow_schema", release_schema_capsule);
}

PyObject* arrow_c_schema(const TablePtr& table) { return schema_capsule(table); }

// The requested schema is a hint a producer may ignore; the columns keep their types.
PyObject* arrow_c_stream(const TablePtr& table, std::optional<PyObject*>) {
    auto s = std::make_unique<ArrowArrayStream>();
    arrow::export_stream(table, s.get());
    return capsule(std::move(s), "arrow_array_stream", release_stream_capsule);
}

// The array interface returns a (schema, array) pair. The schema is made first, so a failed array
// drops it. PyTuple_Pack takes its own references, so both locals are dropped whether or not the
// pair was built, and a failed pack returns null with its error.
PyObject* arrow_c_array(const TablePtr& table, std::optional<PyObject*>) {
    PyObject* schema = schema_capsule(table);
    if (!schema) return nullptr;
    auto arr = std::make_unique<ArrowArray>();
    arrow::export_array(table, arr.get());
    PyObject* array = capsule(std::move(arr), "arrow_array", release_array_capsule);
    if (!array) {
        Py_DECREF(schema);
        return nullptr;
    }
    PyObject* pair = PyTuple_Pack(2, schema, array);
    Py_DECREF(schema);
    Py_DECREF(array);
    return pair;
}

// The exported table never changes: its methods borrow nothing.
struct SheetArrowSelf {
    static constexpr const char* class_name = "SheetArrow";
    static const TablePtr& borrowed(PyObject* self) { return table_ptr(self); }
};

// rows goes out through long long.
PyObject* get_num_rows(PyObject* self, void*) { return PyLong_FromLongLong(table_of(self).rows); }
PyObject* get_num_columns(PyObject* self, void*) { return PyLong_FromSize_t(table_of(self).columns.size()); }
// PyList_SET_ITEM steals each string; if one fails, dropping the list also drops the strings
// already set.
PyObject* get_column_names(PyObject* self, void*) {
    const auto& cols = table_of(self).columns;
    PyObject* list = PyList_New(Py_ssize_t(cols.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < cols.size(); ++i) {
        PyObject* s = str_from(cols[i].name);
        if (!s) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, Py_ssize_t(i), s);
    }
    return list;
}

PyObject* sheet_arrow_repr(PyObject* self) {
    return PyUnicode_FromFormat("SheetArrow: %lld rows, %zu columns", (long long)table_of(self).rows,
                                table_of(self).columns.size());
}

// Both methods take requested_schema and ignore it.
PyMethodDef sheet_arrow_methods_table[] = {
    MethodOf<SheetArrowSelf, "__arrow_c_schema__", arrow_c_schema, Borrowing::None, "">::def(),
    MethodOf<SheetArrowSelf, "__arrow_c_stream__", arrow_c_stream, Borrowing::None, "",
             OrNone<"requested_schema", Object>>::def(),
    MethodOf<SheetArrowSelf, "__arrow_c_array__", arrow_c_array, Borrowing::None, "",
             OrNone<"requested_schema", Object>>::def(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef sheet_arrow_getset[] = {
    {"num_rows", get_num_rows, nullptr, nullptr, nullptr},
    {"num_columns", get_num_columns, nullptr, nullptr, nullptr},
    {"column_names", get_column_names, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Py_tp_new refuses construction, so a SheetArrow only comes from to_arrow, which always sets
// table.
PyType_Slot sheet_arrow_slots[] = {
    {Py_tp_new, (void*)no_constructor_new},
    {Py_tp_dealloc, (void*)sheet_arrow_dealloc},
    {Py_tp_repr, (void*)sheet_arrow_repr},
    {Py_tp_methods, sheet_arrow_methods_table},
    {Py_tp_getset, sheet_arrow_getset},
    {Py_tp_doc, (void*)"Cells of a sheet as Arrow columns; read it with pyarrow.table(), polars.DataFrame() "
                       "or any reader of the Arrow PyCapsule interface."},
    {0, nullptr},
};

PyType_Spec sheet_arrow_spec = {"vorlix.SheetArrow", sizeof(SheetArrow), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, sheet_arrow_slots};
TypeSlot sheet_arrow_type{&sheet_arrow_spec, "SheetArrow"};

// ------------------------------------------------------------ to_arrow

PyObject* to_arrow(Sheet& s, std::optional<bool> header_arg, std::optional<uint32_t> min_row,
                   std::optional<uint32_t> max_row, std::optional<uint16_t> min_col, std::optional<uint16_t> max_col) {
    // header defaults to false here, the opposite of write_arrow; unset bounds pass through as
    // nullopt to copy_range.
    const bool header = header_arg.value_or(false);
    RangeRequest req;
    req.min_row = min_row;
    req.max_row = max_row;
    req.min_col = min_col;
    req.max_col = max_col;
    // The type is fetched before any copying, so a failure returns before work is done.
    PyTypeObject* type = sheet_arrow_type.get();
    if (!type) return nullptr;
    std::unique_ptr<TablePtr> table;
    bool too_large = false;
    uint64_t positions = 0;
    // Nothing in the lambda touches Python objects; the size error is raised only after
    // run_released returns.
    run_released(true, [&] {
        RangeCopy copy = copy_range(s, req);
        // The product of rows and columns in 64 bits, e.g. 1048576 rows by 16384 columns is 2^34,
        // over the limit; exactly 2^31 passes.
        positions = copy.range.row_count() * copy.range.column_count();
        if (positions > (uint64_t(1) << 31)) {
            too_large = true;
            return;
        }
        table = std::make_unique<TablePtr>(std::make_shared<const ExportTable>(arrow::table_from_range(copy, header)));
    });
    if (too_large) {
        PyErr_Format(PyExc_ValueError,
                     "to_arrow: the range holds %llu positions, more than 2**31; export a smaller range",
                     (unsigned long long)positions);
        return nullptr;
    }
    // If allocation fails, the unique_ptr still frees the table; on success ownership moves to the
    // object.
    auto* obj = reinterpret_cast<SheetArrow*>(type->tp_alloc(type, 0));
    if (!obj) return nullptr;
    obj->table = table.release();
    return reinterpret_cast<PyObject*>(obj);
}

// ----------------------------------------------------------- write_arrow

// Owns what a producer handed over and releases it on every path.
template <class T>
struct Owned {
    // Zero-initialized, so a null release means there is nothing to release and the destructor
    // does nothing.
    T value{};
    ~Owned() {
        if (value.release) value.release(&value);
    }
};

// Always returns false so a caller can return it directly; Type errors become TypeError, all
// others ValueError.
bool import_error(const arrow::ImportError& e) {
    PyErr_Format(e.kind == arrow::ImportError::Type ? PyExc_TypeError : PyExc_ValueError, "argument 'data': %s",
                 e.message.c_str());
    return false;
}

// get_last_error is optional in the stream struct, so a missing one or a null message prints "no
// message".
bool stream_error(ArrowArrayStream& s, int code) {
    const char* msg = s.get_last_error ? s.get_last_error(&s) : nullptr;
    PyErr_Format(PyExc_ValueError, "argument 'data': the Arrow stream failed (%d): %s", code, msg ? msg : "no message");
    return false;
}

// 0 with *out null when the attribute is missing, -1 on another error.
int optional_attr(PyObject* o, const char* name, PyObject** out) {
    *out = PyObject_GetAttrString(o, name);
    // 1 with a new reference in *out.
    if (*out) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

// Moves the stream (or the one array) of `data` out of its capsules and
// reads it into the grid.
bool read_arrow(PyObject* data, bool aware_utc, bool header, CellGrid& grid) {
    // start must run on the schema before append runs on any batch, since it opens reader and sets
    // grid.columns.
    arrow::GridReader reader;
    // With header, the column names become row 1 as text, so data rows follow it.
    auto start = [&](const ArrowSchema& schema) {
        if (auto err = arrow::GridReader::open(schema, aware_utc, reader)) return import_error(*err);
        if (reader.width() > UINT16_MAX) {
            PyErr_SetString(PyExc_OverflowError, "argument 'data': more columns than a sheet holds");
            return false;
        }
        grid.columns = uint16_t(reader.width());
        if (header) {
            grid.rows = 1;
            for (const std::string& name : reader.names()) grid.values.push_back(CellValue::text(name));
        }
        return true;
    };
    // Only large batches go through run_released: length times width at or above
    // kReleaseThreshold; width is at most 65535.
    auto append = [&](const ArrowArray& batch) {
        std::optional<arrow::ImportError> err;
        run_released(size_t(batch.length) * grid.columns >= kReleaseThreshold,
                     [&] { err = reader.append(batch, grid); });
        return err ? import_error(*err) : true;
    };

    // A stream is preferred when data offers both methods.
    PyObject* method = nullptr;
    if (optional_attr(data, "__arrow_c_stream__", &method) < 0) return false;
    if (method) {
        PyObject* cap = PyObject_CallNoArgs(method);
        Py_DECREF(method);
        if (!cap) return false;
        // A wrong capsule name leaves an exception set, so the generic message is only set when
        // none is pending.
        auto* p = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(cap, "arrow_array_stream"));
        if (!p || !p->release) {
            Py_DECREF(cap);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "argument 'data': the Arrow stream was released");
            return false;
        }
        Owned<ArrowArrayStream> stream;
        // The struct is copied out and the capsule's release nulled, so the capsule's destructor
        // skips it and Owned releases it on every return below.
        stream.value = *p;
        p->release = nullptr;  // moved: the capsule no longer owns it
        Py_DECREF(cap);
        ArrowArrayStream& s = stream.value;
        Owned<ArrowSchema> schema;
        if (int rc = s.get_schema(&s, &schema.value)) return stream_error(s, rc);
        if (!start(schema.value)) return false;
        for (;;) {
            Owned<ArrowArray> batch;
            // The stream ends with a batch whose release is null; each batch's Owned releases it
            // at the end of its iteration.
            if (int rc = s.get_next(&s, &batch.value)) return stream_error(s, rc);
            if (!batch.value.release) return true;
            if (!append(batch.value)) return false;
        }
    }
    if (optional_attr(data, "__arrow_c_array__", &method) < 0) return false;
    if (!method) {
        PyErr_Format(PyExc_TypeError,
                     "argument 'data': '%s' object has neither __arrow_c_stream__ nor __arrow_c_array__ "
                     "(pass a pyarrow Table or RecordBatch, a polars DataFrame, ...)",
                     type_name_of(data).c_str());
        return false;
    }
    PyObject* pair = PyObject_CallNoArgs(method);
    Py_DECREF(method);
    if (!pair) return false;
    PyObject *schema_cap, *array_cap;
    // PyArg_ParseTuple gives borrowed references, valid only while pair is alive.
    if (!PyTuple_Check(pair) || !PyArg_ParseTuple(pair, "OO", &schema_cap, &array_cap)) {
        Py_DECREF(pair);
        PyErr_SetString(PyExc_TypeError, "argument 'data': __arrow_c_array__ did not give (schema, array) capsules");
        return false;
    }
    auto* sp = static_cast<ArrowSchema*>(PyCapsule_GetPointer(schema_cap, "arrow_schema"));
    // The array capsule is only read if the schema capsule was valid, so at most one exception is
    // pending.
    auto* ap = sp ? static_cast<ArrowArray*>(PyCapsule_GetPointer(array_cap, "arrow_array")) : nullptr;
    if (!ap || !ap->release || !sp->release) {
        Py_DECREF(pair);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "argument 'data': the Arrow array was released");
        return false;
    }
    Owned<ArrowArray> array;
    array.value = *ap;
    ap->release = nullptr;
    // Only the array is moved out; start reads *sp while pair still keeps its capsule alive, and
    // && skips append if start fails.
    bool ok = start(*sp) && append(array.value);
    Py_DECREF(pair);  // the schema stays with its capsule
    return ok;
}

PyObject* write_arrow(Sheet& s, PyObject* data, std::optional<uint32_t> start_row, std::optional<uint16_t> start_col,
                      std::optional<bool> header, std::optional<AwareDatetimes> aware) {
    CellGrid grid;
    // A missing aware counts as not ToUtc; header defaults to true here.
    if (!read_arrow(data, aware == AwareDatetimes::ToUtc, header.value_or(true), grid)) return nullptr;
    if (!write_grid_or_raise(s, grid, start_row.value_or(1), start_col.value_or(1),
                             "write_arrow: the table does not fit in the sheet (rows)",
                             "write_arrow: the table does not fit in the sheet (columns)"))
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

// The table is built once on the first call and the same pointer is returned after that.
PyMethodDef* sheet_arrow_methods() {
    using B = Borrowing;
    static PyMethodDef methods[] = {
        Method<"to_arrow", to_arrow, B::WhileTaking,
               "The cells of a range as Arrow columns (an object with __arrow_c_stream__).",
               Param<"header", Bool, "False">, OrNone<"min_row", U32>, OrNone<"max_row", U32>, OrNone<"min_col", U16>,
               OrNone<"max_col", U16>>::def(),
        Method<"write_arrow", write_arrow, B::WhileTaking,
               "Writes an Arrow table (any object with __arrow_c_stream__ or __arrow_c_array__) as typed cells.",
               Param<"data", Object>, Param<"start_row", U32, "1">, Param<"start_col", U16, "1">,
               Param<"header", Bool, "True">, OrNone<"aware", Aware>>::def(),
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

}  // namespace vorlix::py
