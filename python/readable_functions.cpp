// The search functions of the readable submodule, over a list of snapshot cells.
#include "search_ops.hpp"

namespace vorlix::py {

// Each entry is a module function taking its operation's parameters and then `cells`, searched
// with the interpreter lock released. GetValueCell and GetCellsByRange have no run over a
// sequence, so they are absent. The all-null entry ends the table.
PyMethodDef readable_functions[] = {
    Search<FindCellByCoords>::function(),        Search<FindValueByCoords>::function(),
    Search<FindCellByRegex>::function(),         Search<FindCellByStr>::function(),
    Search<FindCellByLetter>::function(),        Search<FindCellsByRegex>::function(),
    Search<FindCellsByStr>::function(),          Search<FindCellsForRowsByRegex>::function(),
    Search<FindCellsForColsByRegex>::function(), Search<FindCellsMultiRegex>::function(),
    Search<FindCellsBetweenRegex>::function(),   Search<FindCellsRangeRows>::function(),
    Search<FindCellsRangeCols>::function(),      Search<FindValuesByColRows>::function(),
    Search<FindValuesByRowCols>::function(),     {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorlix::py
