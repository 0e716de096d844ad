// Moving a formula's relative references, for the cells of a shared formula:
// the file holds the formula once, at its first cell, and every other cell
// of the range means the same formula written as if filled down or across.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::xlsx {

// The formula (without its leading "=") with every reference not fixed by
// "$" moved by (rows, columns): cells, ranges, whole columns and rows, with
// or without a sheet. Quoted texts, sheet names, function names, defined
// names and structured references stay as they are; a reference moved off
// the grid becomes #REF!, as spreadsheet programs write it.
std::string shift_formula(std::string_view formula, int64_t rows, int64_t columns);

}  // namespace vorlix::xlsx
