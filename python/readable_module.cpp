// The readable submodule: its classes, create_finder and the list searches.
#include "classes.hpp"

namespace vorlix::py {

PyMethodDef create_finder_def();  // finder.cpp
bool add_type(PyObject* module, TypeSlot& slot);
bool add_functions(PyObject* module, PyMethodDef* defs);

bool fill_readable(PyObject* readable) {
    for (TypeSlot* t : {&finder_type, &readable_sheet_type, &readable_cell_type})
        if (!add_type(readable, *t)) return false;
    static PyMethodDef create_finder[] = {create_finder_def(), {nullptr, nullptr, 0, nullptr}};
    return add_functions(readable, create_finder) && add_functions(readable, readable_functions);
}

}  // namespace vorlix::py
