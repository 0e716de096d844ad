// Python values to typed cell values and back, without text classification.
#pragma once

#include "binding.hpp"
#include "model/value.hpp"

#include <exception>
#include <string>

namespace vorlix::py {

// What to do with a datetime that carries a time zone.
enum class AwareDatetimes { Refuse, ToUtc };

// Reads the `aware` keyword: None refuses aware datetimes, "utc" converts them.
bool arg_aware(PyObject* o, AwareDatetimes& out);
// arg_aware as a parameter converter (python/entry.hpp).
struct Aware {
    using type = AwareDatetimes;
    static bool convert(PyObject* o, const char*, AwareDatetimes& out) { return arg_aware(o, out); }
};

// The value of a Python object by its type: None gives Empty (no cell);
// bool, int (32-bit Integer when it fits, else a Number that must hold it
// exactly), float and objects with __float__ (Number), naive datetime and
// date (DateTime), str (Text, kept exactly). Returns false with the error set.
bool typed_from_python(PyObject* o, AwareDatetimes aware, CellValue& out);

// The Python object of a value: None, str, float, int, bool or datetime.
// Date-times that Python's datetime cannot hold (years outside 1 to 9999,
// leap seconds) come back as their text form.
PyObject* python_from_typed(const CellValue& v);

// Makes sure the datetime C API is loaded.
bool load_datetime_api();

// The fields of a datetime.datetime (its tzinfo ignored).
DateTime datetime_fields(PyObject* dt);

}  // namespace vorlix::py

namespace vorlix::py {

// Runs work() with the interpreter lock released when `release` is set (long
// native work), taking it back before anything work() threw goes on.
template <class F>
void run_released(bool release, F&& work) {
    if (!release) {
        work();
        return;
    }
    std::exception_ptr err;
    PyThreadState* ts = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        err = std::current_exception();
    }
    PyEval_RestoreThread(ts);
    if (err) std::rethrow_exception(err);
}

// Batches below this many cells are quicker done than the lock is handed over.
inline constexpr size_t kReleaseThreshold = 16384;

// Re-raises a pending TypeError, ValueError or OverflowError with `where`
// in front of its message (the original becomes the cause); other errors
// pass unchanged. Always returns false.
bool prefix_error(const std::string& where);

}  // namespace vorlix::py
