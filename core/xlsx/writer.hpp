// Writes a book as a spreadsheet (.xlsx) file: the package's XML parts
// streamed through the zip writer. Sheet data is formatted and deflated in
// row-aligned slices on the worker pool, a few slices at a time, so memory
// beyond the book stays bounded whatever its size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.hpp"
#include "xlsx/zip_writer.hpp"

namespace vorlix::xlsx {

inline constexpr uint32_t kMaxRow = 1048576;
inline constexpr uint16_t kMaxColumn = 16384;
inline constexpr size_t kMaxText = 32767;
inline constexpr size_t kMaxFormula = 8192;
inline constexpr double kMaxRowHeight = 409.0;
inline constexpr double kMaxColumnWidth = 255.0;

// The cell formats a style id stands for: `xf` for its cells, `date_xf` for
// its date-time cells (the same format with a date-time number format when
// the style has none).
struct StyleRef {
    uint32_t xf = 0;
    uint32_t date_xf = 0;
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Per-sheet settings that the model does not hold.
struct SheetOptions {
    uint32_t freeze_row = 0;  // top-left cell of the scrolling pane; 0 = none
    uint16_t freeze_col = 0;
    uint32_t filter_top = 0, filter_bottom = 0;  // autofilter range; top 0 = none
    uint16_t filter_left = 0, filter_right = 0;
    int orientation = 0;                         // 0 unset, 1 portrait, 2 landscape
    uint32_t fit_width = 0;                      // pages wide; 0 = no fitting
    uint32_t fit_height = 0;                     // pages tall when fitting; 0 = as many as needed
    uint32_t repeat_first = 0, repeat_last = 0;  // rows printed on every page; 0 = none
    double autofit_max = 0;                      // fit column widths to contents up to this width; 0 = off
    bool gridlines = false;                      // print the grid lines
};

struct WriteOptions {
    std::string styles_xml;          // the complete xl/styles.xml
    StringMap<StyleRef> styles;      // style id -> cell formats
    uint32_t date_xf = 0;            // cell format of unstyled date-time cells
    StringMap<SheetOptions> sheets;  // by sheet name
    std::string creator = "vorlix";
    std::string created = "1980-01-01T00:00:00Z";  // W3CDTF
    int level = 1;                                 // deflate level 1..9
};

struct WriteError {
    enum Kind { None, Value, Io, TooLarge } kind = None;
    std::string message;   // Value: names the sheet and the cell
    int error_number = 0;  // Io: errno
    explicit operator bool() const noexcept { return kind != None; }
};

// Writes the whole file into sink. Holds the book's lock shared for the
// whole write and each sheet's while that sheet is written; each cell's and
// comment's lock only while it is read. On a Value error nothing is worth
// keeping of what the sink received.
WriteError write_workbook(const Book& book, const WriteOptions& options, OutputSink& sink);

}  // namespace vorlix::xlsx
