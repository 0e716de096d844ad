// The module-level functions of _vorlix.
#include "classes.hpp"
#include "entry.hpp"
#include "model/coordinates.hpp"

namespace vorlix::py {

namespace {

const char kVersion[] = VORLIX_VERSION;  // from pyproject.toml, by CMake

// Without parameters, this function is registered as METH_NOARGS, so passing any argument fails
// with the interpreter's own message.
PyObject* version() { return PyUnicode_FromString(kVersion); }

// The range of col, and of row below, is checked by arg_u16 and arg_u32 during conversion, before
// any coordinate function runs.
PyObject* column_to_letter(uint16_t col) { return str_from(column_number_to_letter(col)); }
PyObject* letter_coordinate(uint32_t row, uint16_t col) { return str_from(get_letter_coordinate(row, col)); }

}  // namespace

// The same buffer backs __version__ in module.cpp, so version() and __version__ always agree.
const char* module_version() { return kVersion; }

// The entry of nulls ends the table; add_functions stops at the first null ml_name.
PyMethodDef top_level_functions[] = {
    Function<"version", version,
             "Return the version of the library that implements this module. "
             "The text is the same as the module's __version__.\n\n"
             "Returns\n-------\nversion : str\n">::def(),
    Function<"column_number_to_letter", column_to_letter,
             "\xd0\x9f\xd1\x80\xd0\xb5\xd0\xbe\xd0\xb1\xd1\x80\xd0\xb0\xd0\xb7\xd0\xbe"
             "\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5 \xd0\xbd\xd0\xbe\xd0\xbc\xd0\xb5\xd1\x80\xd0\xb0 "
             "\xd0\xba\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xbd\xd0\xba\xd0\xb8 \xd0\xb2 \xd0\xb1\xd1\x83\xd0\xba"
             "\xd0\xb2\xd1\x83.",
             Param<"col", U16>>::def(),
    Function<"get_letter_coordinate", letter_coordinate,
             "\xd0\x9f\xd1\x80\xd0\xb5\xd0\xbe\xd0\xb1\xd1\x80\xd0\xb0\xd0\xb7\xd0\xbe"
             "\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5 \xd0\xbd\xd0\xbe\xd0\xbc\xd0\xb5\xd1\x80\xd0\xb0 "
             "\xd0\xba\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xbd\xd0\xba\xd0\xb8 \xd0\xb2 \xd0\xba\xd0\xbe\xd0\xbe"
             "\xd1\x80\xd0\xb4\xd0\xb8\xd0\xbd\xd0\xb0\xd1\x82\xd1\x83.",
             Param<"row", U32>, Param<"col", U16>>::def(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorlix::py
