// Sheet's search methods: the shared searches over the live sheet.
#include "search_ops.hpp"
#include "sheet_methods.hpp"

namespace vorlix::py {

// Each entry comes from Search<...>::sheet_method for one search type. The table is static so the
// returned pointer stays valid, and it ends in a null entry because Sheet's prepare copies entries
// up to the null name.
PyMethodDef* sheet_search_methods() {
    static PyMethodDef methods[] = {
        Search<FindValueByCoords>::sheet_method(),
        Search<GetValueCell>::sheet_method(),
        Search<FindCellByRegex>::sheet_method(),
        Search<FindCellByStr>::sheet_method(),
        Search<FindCellByLetter>::sheet_method(),
        Search<FindCellsByRegex>::sheet_method(),
        Search<FindCellsByStr>::sheet_method(),
        Search<FindCellsForRowsByRegex>::sheet_method(),
        Search<FindCellsForColsByRegex>::sheet_method(),
        Search<FindCellsMultiRegex>::sheet_method(),
        Search<FindCellsBetweenRegex>::sheet_method(),
        Search<FindCellsRangeRows>::sheet_method(),
        Search<FindCellsRangeCols>::sheet_method(),
        Search<GetCellsByRange>::sheet_method(),
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

}  // namespace vorlix::py
