// Arrow columns into typed cells: reads record batches given through the C
// data interface into a CellGrid, column by column, without per-cell objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arrow/abi.hpp"
#include "model/cell_grid.hpp"

namespace vorlix::arrow {

// Why a table cannot be read: an unsupported column type (reported as a
// type error) or a value the cells cannot hold (a value error).
struct ImportError {
    enum Kind { Type, Value } kind;
    std::string message;
};

// How the columns of a schema are read; made from the schema once.
class GridReader {
public:
    // With convert_aware_to_utc, timestamps with a time zone are written as
    // their UTC wall-clock time; without it they are refused.
    static std::optional<ImportError> open(const ArrowSchema& schema, bool convert_aware_to_utc, GridReader& out);

    // Column names, in order (a single non-struct array is one column).
    const std::vector<std::string>& names() const noexcept { return names_; }
    size_t width() const noexcept { return columns_.size(); }

    // Appends the rows of one batch to the grid (whose width is width()).
    std::optional<ImportError> append(const ArrowArray& batch, CellGrid& grid) const;

    struct Column {
        enum class Type : uint8_t {
            Null,
            Bool,
            Int8,
            Int16,
            Int32,
            Int64,
            UInt8,
            UInt16,
            UInt32,
            UInt64,
            Float32,
            Float64,
            String,
            LargeString,
            StringView,
            Date32,
            Date64,
            Timestamp
        } type;
        int64_t unit_per_second = 1;  // timestamps
        std::string name;
    };

private:
    std::optional<ImportError> read_column(const Column& col, const ArrowArray& array, int64_t offset, int64_t length,
                                           const ArrowArray* parent, CellGrid& grid, size_t col_index,
                                           size_t first_row) const;

    std::vector<Column> columns_;
    std::vector<std::string> names_;
    bool struct_ = false;
};

}  // namespace vorlix::arrow
