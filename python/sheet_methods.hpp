// The search methods of Sheet live in their own source.
#pragma once

#include "binding.hpp"

namespace vorlix::py {

// Null-terminated table of Sheet's search methods.
PyMethodDef* sheet_search_methods();
// Typed rows and letter-reference helpers (sheet_rows.cpp).
PyMethodDef* sheet_row_methods();
// Arrow tables in and out (arrow_sheet.cpp).
PyMethodDef* sheet_arrow_methods();

}  // namespace vorlix::py
