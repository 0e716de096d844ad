// The book's document as Python data, built from a copy of its records.
#pragma once

#include "binding.hpp"
#include "model/document_copy.hpp"

namespace vorlix::py {

// The dict that json.loads gives for the document's text (same keys in the
// same order, same types and values), built without the text. Needs the
// interpreter lock and no record lock. NULL with an exception set on failure.
PyObject* document_to_python(const DocumentCopy& doc);

// Whether `loads` is the json module's own loads function, whose result the
// direct build reproduces.
bool is_stock_json_loads(PyObject* json_module, PyObject* loads);

}  // namespace vorlix::py
