// What the package writer knows of one sheet before its part is written,
// and the writers of a sheet's parts (worksheet, comments, their drawing).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "xlsx/writer.hpp"

namespace vorlix::xlsx {

// Raised inside the writer for what the file cannot hold; write_workbook
// turns it into a WriteError and nothing escapes the core.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The sink failed (its own error tells why).
struct SinkFailure {};

// "sheet 'Data', cell B3" (or "row 0, column 1" for a position the file has no name for).
std::string where(std::string_view sheet, uint32_t row, uint16_t column);
std::string quoted(std::string_view text);

struct CommentNote {
    uint32_t row;
    uint16_t column;
    std::string author;  // several comments on one cell: their authors, joined
    std::string text;
};

// Copied out of a sheet under its lock before any part is written, so that
// the content types, the workbook and the sheet's parts agree.
struct SheetPlan {
    Ref<Sheet> sheet;
    std::string name;
    std::string state;
    size_t index = 0;  // 0-based position in the book
    SheetOptions options;
    std::vector<MergeCell> merges;         // normalised, start <= end
    std::vector<RowDimension> rows;        // sorted by row
    std::vector<ColumnDimension> columns;  // sorted by column
    double default_height = kDefaultRowHeight;
    double default_width = kDefaultColumnWidth;
    std::vector<CommentNote> comments;  // one per cell, sorted by position
    bool selected = false;              // the tab that opens
};

// The worksheet part of one sheet, streamed into the open zip entry.
void write_worksheet(SheetPlan& plan, const WriteOptions& options, ZipWriter& zip);
std::string comments_xml(const SheetPlan& plan);
std::string vml_drawing(const SheetPlan& plan);

}  // namespace vorlix::xlsx
