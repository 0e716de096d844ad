// Reads a spreadsheet (.xlsx) package held in memory into a new book:
// sheets in workbook order, typed values, formulas with their cached
// values, merged ranges, comments, dimensions and each cell's style as a
// style id. Every refusal names the part and, inside a sheet, the cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"
#include "xlsx/zip_reader.hpp"

namespace vorlix::xlsx {

struct SheetChoice {
    bool by_index = false;
    size_t index = 0;
    std::string name;
};

struct ReadOptions {
    std::vector<SheetChoice> sheets;  // empty: all, in workbook order
    bool all_sheets = true;
    bool values_only = false;  // no styles, comments or dimensions
    uint64_t max_cells = UINT64_MAX;
    ZipLimits limits;
};

struct ReadResult {
    Ref<Book> book;
    std::string error;               // empty on success
    std::string styles_xml;          // xl/styles.xml as read (empty when absent or values_only)
    std::vector<uint32_t> used_xfs;  // cell formats that style ids name ("xf<N>")
    bool date1904 = false;
};

// Never throws for anything in the data; memory exceptions pass through.
ReadResult read_workbook(std::string_view file, const ReadOptions& options);

// Style id of a cell format index.
std::string style_id(uint32_t xf);

// Whether a number format code shows a date or a time.
bool is_date_format_code(std::string_view code) noexcept;

// The date-time a serial stands for (1900 or 1904 system), rounded to the
// millisecond; false when the serial is not a date the format can show.
bool serial_datetime(double serial, bool date1904, DateTime& out) noexcept;

}  // namespace vorlix::xlsx
