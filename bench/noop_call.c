/* Two small things the benchmarks need from C:
 *   cell(...)          does nothing: the floor of a call from a Python loop;
 *   zero_counts()      callgrind's counters back to zero, and
 *   dump_counts(label) a dump of them named label (no-ops outside callgrind),
 *                      so one process can count several operations apart. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) ((void)(label))
#endif

static PyObject* cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    (void)args;
    (void)nargs;
    Py_RETURN_NONE;
}

static PyObject* zero_counts(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    CALLGRIND_ZERO_STATS;
    Py_RETURN_NONE;
}

static PyObject* dump_counts(PyObject* self, PyObject* label) {
    (void)self;
    const char* text = PyUnicode_AsUTF8(label);
    if (!text) return NULL;
    CALLGRIND_DUMP_STATS_AT(text);
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"cell", (PyCFunction)(void (*)(void))cell, METH_FASTCALL, "Does nothing."},
    {"zero_counts", zero_counts, METH_NOARGS, "Zeroes callgrind's counters."},
    {"dump_counts", dump_counts, METH_O, "Dumps callgrind's counters under a label."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "noop_call", NULL, -1, methods};

PyMODINIT_FUNC PyInit_noop_call(void) { return PyModule_Create(&module); }
