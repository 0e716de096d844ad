// Ordering cell records by their coordinates.
#pragma once

#include <vector>

namespace vorlix {

class Cell;

// Sorts cell records ascending by (row, column), reading each record's
// coordinates once under its shared lock. Keys are unique within one sheet's
// table; records with equal keys (possible only in a hand-made list) are
// ordered by address.
void sort_cells_by_coordinate(std::vector<Cell*>& cells);

}  // namespace vorlix
