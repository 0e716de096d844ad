// The book's document as plain values, copied out under the records' locks,
// for a caller that builds objects of its own from them once every lock is
// released (the Python dict of the document, for one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace vorlix {

// A text kept in the copy's arena.
struct TextRef {
    size_t offset;
    size_t size;
};

inline constexpr uint32_t kNoExtra = UINT32_MAX;

struct CellCopy {
    uint32_t row;
    uint16_t column;
    ValueKind kind;  // a DateTime is kept as its document text, 'T' between date and time
    DataType dtype;
    uint32_t extra;   // index into DocumentCopy::extras, or kNoExtra
    bool text_ascii;  // a Text or DateTime value without a byte above 0x7F
    union {
        double number;
        int32_t integer;
        bool boolean;
        TextRef text;  // Text and DateTime
    };
};

struct CellExtraCopy {
    bool has_formula = false, has_style = false, has_hidden_value = false;
    TextRef formula{}, style{}, hidden_value{};
    TextRef data_type{};  // when the cell's code is DataType::Other
};

struct CommentCopy {
    uint32_t row;
    uint16_t column;
    TextRef author, text;
};

struct SheetCopy {
    TextRef name{}, sheet_state{};
    std::vector<MergeCell> merge_cells;
    std::vector<CellCopy> cells;  // in (row, column) order
    std::vector<RowDimension> rows;
    double default_height = kDefaultRowHeight;
    std::vector<ColumnDimension> columns;
    double default_width = kDefaultColumnWidth;
    std::vector<CommentCopy> comments;
};

struct DocumentCopy {
    std::string arena;
    std::vector<CellExtraCopy> extras;
    std::vector<SheetCopy> sheets;

    std::string_view text(TextRef t) const noexcept { return {arena.data() + t.offset, t.size}; }
};

// Everything the document of `book` holds, read under the same locks and in
// the same order as the writer reads it.
DocumentCopy copy_document(const Book& book);

}  // namespace vorlix
