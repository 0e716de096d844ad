// Sheet cells as Arrow columns: one column per sheet column, typed when its
// values agree, exported through the C data and stream interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/abi.hpp"
#include "model/cell_grid.hpp"

namespace vorlix::arrow {

struct ExportColumn {
    std::string name;
    std::string format;  // "n", "b", "i", "l", "g", "tsu:", "u" or "U"
    int64_t null_count = 0;
    std::vector<uint8_t> validity;  // bit per row; empty without nulls
    std::vector<uint8_t> values;    // fixed-width values, bits for "b", offsets for strings
    std::string text;               // string bytes
};

struct ExportTable {
    int64_t rows = 0;
    std::vector<ExportColumn> columns;
};

// One column per column of the copied range. With header, the range's first
// row gives the column names (a column without a name there is named by its
// letters) and the data starts on the next row. Column types: int32 when all
// values are integers; int64 when integers mix with whole numbers beyond 32
// bits; float64 for other numbers; bool; timestamp[us] for date-times;
// string for texts and for any mix of kinds (their text forms).
ExportTable table_from_range(const RangeCopy& copy, bool header);

// Exports move nothing out of the table: the Arrow structures share it and
// keep it alive until the consumer releases them.
void export_schema(const std::shared_ptr<const ExportTable>& table, ArrowSchema* out);
void export_array(const std::shared_ptr<const ExportTable>& table, ArrowArray* out);
// A stream of one record batch (none when the table has no rows).
void export_stream(const std::shared_ptr<const ExportTable>& table, ArrowArrayStream* out);

// Microseconds since 1970-01-01 00:00:00 of a naive date-time, and back.
int64_t datetime_to_micros(const DateTime& dt) noexcept;
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept;
void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d) noexcept;

}  // namespace vorlix::arrow
