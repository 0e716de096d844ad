/*
 * Converts Python values to typed cell values and back. typed_from_python tries exact built-in
 * types first, then their subclasses, datetimes and dates, to_bool, and the integer and float
 * protocols, in that order. Integers become 32-bit integers, or floats when a double holds them
 * exactly, and otherwise raise an error. Time-zone-aware datetimes are refused unless the caller
 * asks for UTC, in which case they are shifted by utcoffset(). python_from_typed goes the other
 * way, and prefix_error adds a location to type, value and overflow errors.
 */
#include "typed_values.hpp"

#include <datetime.h>

#include <cmath>

namespace vorlix::py {

bool load_datetime_api() {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

// Only the exact lowercase string 'utc' selects ToUtc; 'UTC' raises a ValueError, and a missing
// argument or None means Refuse.
bool arg_aware(PyObject* o, AwareDatetimes& out) {
    if (!o || o == Py_None) {
        out = AwareDatetimes::Refuse;
        return true;
    }
    if (PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, "utc") == 0) {
        out = AwareDatetimes::ToUtc;
        return true;
    }
    PyErr_Format(PyExc_ValueError, "argument 'aware': expected None or 'utc', got %R", o);
    return false;
}

// The tzinfo is ignored, so callers pass naive or already shifted datetimes; microseconds become
// nanoseconds, so 123456 gives 123456000.
DateTime datetime_fields(PyObject* dt) {
    DateTime out;
    out.year = PyDateTime_GET_YEAR(dt);
    out.month = uint8_t(PyDateTime_GET_MONTH(dt));
    out.day = uint8_t(PyDateTime_GET_DAY(dt));
    out.hour = uint8_t(PyDateTime_DATE_GET_HOUR(dt));
    out.minute = uint8_t(PyDateTime_DATE_GET_MINUTE(dt));
    out.second = uint8_t(PyDateTime_DATE_GET_SECOND(dt));
    out.nanos = uint32_t(PyDateTime_DATE_GET_MICROSECOND(dt)) * 1000u;
    return out;
}

namespace {

bool integer_value(PyObject* o, CellValue& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) {
        if (v == -1 && PyErr_Occurred()) return false;
        if (v >= INT32_MIN && v <= INT32_MAX) {
            out = CellValue::integer(int32_t(v));
            return true;
        }
        // For example, 2**40 is outside 32 bits but converts back exactly, so it becomes a float
        // cell; 2**53 + 1 rounds to 2**53 and is refused.
        const double d = double(v);
        // 2**63 rounds up out of range; anything below converts back exactly or not at all.
        if (d < 9223372036854775808.0 && (long long)d == v) {
            out = CellValue::number(d);
            return true;
        }
    } else {
        // Values beyond 64 bits are kept only when the double compares equal to them: 2**64 is
        // stored as a float, while 2**1024 overflows the double, so that error is cleared and a
        // ValueError is raised.
        const double d = PyLong_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
        } else {
            PyObject* back = PyLong_FromDouble(d);
            if (!back) return false;
            int same = PyObject_RichCompareBool(back, o, Py_EQ);
            Py_DECREF(back);
            if (same < 0) return false;
            if (same) {
                out = CellValue::number(d);
                return true;
            }
        }
    }
    PyErr_Format(PyExc_ValueError, "integer %R is too large for a 32-bit integer and a float cannot hold it exactly",
                 o);
    return false;
}

bool datetime_value(PyObject* o, AwareDatetimes aware, CellValue& out) {
    if (PyDateTime_DATE_GET_TZINFO(o) == Py_None) {
        out = CellValue::datetime(datetime_fields(o));
        return true;
    }
    // A tzinfo whose utcoffset() is None leaves the datetime naive.
    PyObject* offset = PyObject_CallMethod(o, "utcoffset", nullptr);
    if (!offset) return false;
    if (offset == Py_None) {
        Py_DECREF(offset);
        out = CellValue::datetime(datetime_fields(o));
        return true;
    }
    if (aware == AwareDatetimes::Refuse) {
        Py_DECREF(offset);
        PyErr_Format(PyExc_ValueError, "datetime %R has a time zone; pass aware='utc' to store it as UTC", o);
        return false;
    }
    // Subtracting the offset gives the UTC wall time, so 12:00 at +02:00 becomes 10:00; the result
    // keeps its tzinfo, which datetime_fields ignores.
    PyObject* utc = PyNumber_Subtract(o, offset);
    Py_DECREF(offset);
    if (!utc) return false;
    // The result's type depends on the object that utcoffset() returned, hence the check.
    bool ok = PyDateTime_Check(utc);
    if (ok)
        out = CellValue::datetime(datetime_fields(utc));
    else
        PyErr_SetString(PyExc_TypeError, "utcoffset() did not give a timedelta");
    Py_DECREF(utc);
    return ok;
}

bool text_value(PyObject* o, CellValue& out) {
    Py_ssize_t n;
    // Fails for strings holding lone surrogates, which UTF-8 cannot encode; the error is left
    // pending.
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    out = CellValue::text(std::string_view(s, size_t(n)));
    return true;
}

bool float_value(PyObject* o, CellValue& out) {
    double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) return false;
    out = CellValue::number(d);
    return true;
}

}  // namespace

bool typed_from_python(PyObject* o, AwareDatetimes aware, CellValue& out) {
    PyTypeObject* tp = Py_TYPE(o);
    // The common exact types first, without a call.
    if (o == Py_None) {
        out = CellValue();
        return true;
    }
    if (tp == &PyFloat_Type) {
        out = CellValue::number(PyFloat_AS_DOUBLE(o));
        return true;
    }
    if (tp == &PyUnicode_Type) return text_value(o, out);
    // Order matters: bool is tested before int because True is also an int and would otherwise
    // become the integer 1.
    if (tp == &PyBool_Type) {
        out = CellValue::boolean(o == Py_True);
        return true;
    }
    if (tp == &PyLong_Type) return integer_value(o, out);
    if (PyLong_Check(o)) return integer_value(o, out);  // int subclasses, IntEnum
    if (PyFloat_Check(o)) return float_value(o, out);
    if (PyUnicode_Check(o)) return text_value(o, out);
    if (!load_datetime_api()) return false;
    // datetime is tested before date because every datetime is also a date, and the date branch
    // would drop the time.
    if (PyDateTime_Check(o)) return datetime_value(o, aware, out);
    if (PyDate_Check(o)) {
        DateTime d;
        d.year = PyDateTime_GET_YEAR(o);
        d.month = uint8_t(PyDateTime_GET_MONTH(o));
        d.day = uint8_t(PyDateTime_GET_DAY(o));
        out = CellValue::datetime(d);
        return true;
    }
    bool b;
    if (to_bool(o, b)) {  // NumPy's boolean scalar
        out = CellValue::boolean(b);
        return true;
    }
    // The error from a failed to_bool is cleared so that the number protocols can still be tried.
    PyErr_Clear();
    PyNumberMethods* nb = tp->tp_as_number;
    // The value is first turned into an exact int and then goes through the same 32-bit and
    // exact-float rules.
    if (nb && nb->nb_index) {  // NumPy integers and other exact integers
        PyObject* i = PyNumber_Index(o);
        if (!i) return false;
        bool ok = integer_value(i, out);
        Py_DECREF(i);
        return ok;
    }
    if (nb && nb->nb_float) return float_value(o, out);  // Decimal, Fraction, NumPy numbers
    PyErr_Format(PyExc_TypeError,
                 "unsupported type '%s' (expected None, bool, int, float, decimal.Decimal, datetime.datetime, "
                 "datetime.date or str)",
                 type_name_of(o).c_str());
    return false;
}

PyObject* python_from_typed(const CellValue& v) {
    switch (v.kind()) {
        case ValueKind::Empty: Py_RETURN_NONE;
        case ValueKind::Text: {
            return str_from(v.text());
        }
        case ValueKind::Number: return PyFloat_FromDouble(v.number());
        case ValueKind::Integer: return PyLong_FromLong(v.integer());
        case ValueKind::Bool: return PyBool_FromLong(v.boolean());
        case ValueKind::DateTime: {
            const DateTime d = v.datetime();
            // Python datetimes only cover years 1 to 9999, so other dates come back as their text
            // from value_text; nanoseconds are truncated to microseconds, so 123456789 gives
            // 123456.
            if (d.year >= 1 && d.year <= 9999 && d.nanos < 1000000000u) {
                if (!load_datetime_api()) return nullptr;
                return PyDateTime_FromDateAndTime(d.year, d.month, d.day, d.hour, d.minute, d.second,
                                                  int(d.nanos / 1000u));
            }
            return str_from(value_text(v));
        }
    }
    Py_RETURN_NONE;
}

}  // namespace vorlix::py

namespace vorlix::py {

// Rewraps a pending OverflowError, TypeError or ValueError, subclasses included, as the plain base
// type with "where: message", keeping the original as the cause; other errors are left untouched.
// It always returns false, so callers can return its result directly.
bool prefix_error(const std::string& where) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* target = nullptr;
    if (PyErr_GivenExceptionMatches(type, PyExc_OverflowError))
        target = PyExc_OverflowError;
    else if (PyErr_GivenExceptionMatches(type, PyExc_TypeError))
        target = PyExc_TypeError;
    else if (PyErr_GivenExceptionMatches(type, PyExc_ValueError))
        target = PyExc_ValueError;
    if (!target || !value) {
        PyErr_Restore(type, value, tb);
        return false;
    }
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(tb);
    Py_DECREF(type);
    PyObject* text = PyObject_Str(value);
    if (!text) {
        Py_DECREF(value);
        return false;
    }
    PyErr_Format(target, "%s: %U", where.c_str(), text);
    Py_DECREF(text);
    PyObject *t2, *v2, *tb2;
    PyErr_Fetch(&t2, &v2, &tb2);
    PyErr_NormalizeException(&t2, &v2, &tb2);
    if (v2)
        PyException_SetCause(v2, value);  // steals value
    else
        Py_DECREF(value);
    PyErr_Restore(t2, v2, tb2);
    return false;
}

}  // namespace vorlix::py
