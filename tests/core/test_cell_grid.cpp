// Typed blocks of cells: writing a grid (appends, overwrites, refusals),
// copying a range out, and the Arrow layout of a range read back in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "arrow/export.hpp"
#include "arrow/import.hpp"
#include "model/cell_grid.hpp"
#include "model/sheet_ops.hpp"

using namespace vorlix;

namespace {

// Values are row-major, index row * columns + column. So grid_of(2, 2, {1, empty, "x", true}) puts
// "x" at the second row's first column.
CellGrid grid_of(uint32_t rows, uint16_t cols, std::vector<CellValue> values) {
    CellGrid g;
    g.rows = rows;
    g.columns = cols;
    g.values = std::move(values);
    return g;
}

std::string text_at(const Sheet& s, uint32_t r, uint16_t c) {
    const Cell* cell = s.cells.find(r, c);
    return cell ? value_text(cell->value) : "<none>";
}

// The one cell at (2,3) makes row 3 the append target. A nullopt row asks write_grid to pick it
// and report it through `first`. The empty position creates no record, so the sheet holds 1 + 3 =
// 4 cells, spanning rows to 4 and columns to 5.
TEST(WriteGrid, AppendsAfterTheLastRowAndKeepsOrderAndExtent) {
    Sheet s("S", "visible");
    sheet_cell(s, 2, 3, nullptr);
    CellGrid g = grid_of(2, 2, {CellValue::integer(1), CellValue(), CellValue::text("x"), CellValue::boolean(true)});
    uint32_t first = 0;
    ASSERT_EQ(write_grid(s, g, std::nullopt, 4, &first), GridWriteError::None);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(s.cells.size(), 4u);
    EXPECT_EQ(text_at(s, 3, 4), "1");
    EXPECT_EQ(text_at(s, 3, 5), "<none>");
    EXPECT_EQ(text_at(s, 4, 5), "true");
    EXPECT_EQ(s.max_row(), 4u);
    EXPECT_EQ(s.max_column(), 5u);
    const auto& order = s.ordered_cells();
    // A strictly rising key sequence shows the kept order is sorted and holds no duplicates after
    // the append.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(pack_key(order[i - 1]->row, order[i - 1]->column), pack_key(order[i]->row, order[i]->column));
}

// Writing over (1,1) keeps the same record, so `kept` still points at it, and its formula is
// cleared. The empty middle value leaves (1,2) as it was. The new (1,3) record widens the extent
// to column 3.
TEST(WriteGrid, OverwritesExistingRecordsAndSkipsEmptyPositions) {
    Sheet s("S", "visible");
    std::string_view f = "formula";
    Ref<Cell> kept = sheet_cell(s, 1, 1, &f);
    kept->set_formula("=B1");
    sheet_cell(s, 1, 2, &f);
    CellGrid g = grid_of(1, 3, {CellValue::number(2.5), CellValue(), CellValue::text("new")});
    ASSERT_EQ(write_grid(s, g, 1u, 1), GridWriteError::None);
    EXPECT_EQ(s.cells.find(1, 1), kept.get());
    EXPECT_EQ(value_text(kept->value), "2.5");
    EXPECT_FALSE(kept->has_formula());
    EXPECT_EQ(text_at(s, 1, 2), "formula");
    EXPECT_EQ(text_at(s, 1, 3), "new");
    EXPECT_EQ(s.max_column(), 3u);
}

// Each case needs one position past the limit: appending after row UINT32_MAX, two rows starting
// there, and two columns starting at UINT16_MAX. The cell count stays 1, so a refused block writes
// nothing at all.
TEST(WriteGrid, RefusesBlocksPastTheLastRowOrColumnAndChangesNothing) {
    Sheet s("S", "visible");
    sheet_cell(s, UINT32_MAX, 1, nullptr);
    CellGrid g = grid_of(1, 1, {CellValue::integer(1)});
    EXPECT_EQ(write_grid(s, g, std::nullopt, 1), GridWriteError::RowOverflow);
    CellGrid two = grid_of(2, 1, {CellValue::integer(1), CellValue::integer(2)});
    EXPECT_EQ(write_grid(s, two, UINT32_MAX, 1), GridWriteError::RowOverflow);
    CellGrid wide = grid_of(1, 2, {CellValue::integer(1), CellValue::integer(2)});
    EXPECT_EQ(write_grid(s, wide, 5u, UINT16_MAX), GridWriteError::ColumnOverflow);
    EXPECT_EQ(s.cells.size(), 1u);
}

// A cell at row 0, column 0 never counts toward the extent. delete_cols(s, 2, 10) removes columns
// 2 to 11, taking (9,2) and (3,7). Only (0,0) remains, so both extents fall to 0.
TEST(Extent, FollowsInsertsAndDeletions) {
    Sheet s("S", "visible");
    EXPECT_EQ(s.max_row(), 0u);
    sheet_cell(s, 0, 0, nullptr);
    EXPECT_EQ(s.max_row(), 0u);  // row 0 counts as no row
    sheet_cell(s, 9, 2, nullptr);
    sheet_cell(s, 3, 7, nullptr);
    EXPECT_EQ(s.max_row(), 9u);
    EXPECT_EQ(s.max_column(), 7u);
    delete_rows(s, 9, 1);
    EXPECT_EQ(s.max_row(), 3u);
    delete_cols(s, 2, 10);
    EXPECT_EQ(s.max_column(), 0u);
    EXPECT_EQ(s.max_row(), 0u);
}

// Cells sit in rows 0 to 4 and columns 0 to 3, but the default range starts at A1: rows 1 to 4 by
// columns 1 to 3, 12 cells. Copied positions are relative, so (1,1) "11" is row 0. In the partial
// request max_col falls back to the used maximum 3, giving (2,3) "23" and (3,3) "33", the latter
// at relative row 1, column 0.
TEST(CopyRange, DefaultsToTheUsedRangeFromA1) {
    Sheet s("S", "visible");
    for (uint32_t r = 0; r <= 4; ++r)
        for (uint16_t c = 0; c <= 3; ++c) {
            std::string t = std::to_string(r * 10 + c);
            std::string_view v = t;
            sheet_cell(s, r, c, &v);
        }
    RangeCopy all = copy_range(s, {});
    EXPECT_EQ(all.range.min_row, 1u);
    EXPECT_EQ(all.range.max_row, 4u);
    EXPECT_EQ(all.range.min_col, 1u);
    EXPECT_EQ(all.range.max_col, 3u);
    ASSERT_EQ(all.cells.size(), 12u);
    EXPECT_EQ(all.cells.front().row, 0u);
    EXPECT_EQ(value_text(all.cells.front().value), "11");
    RangeRequest req;
    req.min_row = 2;
    req.max_row = 3;
    req.min_col = 3;
    RangeCopy part = copy_range(s, req);
    ASSERT_EQ(part.cells.size(), 2u);
    EXPECT_EQ(value_text(part.cells[1].value), "33");
    EXPECT_EQ(part.cells[1].row, 1u);
    EXPECT_EQ(part.cells[1].col, 0u);
}

TEST(ArrowDates, CivilDaysRoundTripAndKnownInstants) {
    // A step of 9973 days over about 273,000 years either side of 1970 reaches negative years and
    // every month length.
    for (int64_t days = -100000000; days <= 100000000; days += 9973) {
        int64_t y;
        unsigned m, d;
        arrow::civil_from_days(days, y, m, d);
        EXPECT_EQ(arrow::days_from_civil(y, m, d), days);
    }
    EXPECT_EQ(arrow::days_from_civil(1970, 1, 1), 0);
    // The 10957 days of 1970 to 1999 plus 31 for January and 29 for February 2000 give 11017.
    EXPECT_EQ(arrow::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(arrow::days_from_civil(1969, 12, 31), -1);
    DateTime dt;
    dt.year = 2024;
    dt.month = 1;
    dt.day = 5;
    dt.hour = 7;
    dt.minute = 8;
    dt.second = 9;
    dt.nanos = 250000000;
    // 19727 days to 2024-01-05 times 86400, plus 25689 seconds, gives 1704438489 seconds; the
    // 250000000 nanoseconds add 250000 microseconds.
    EXPECT_EQ(arrow::datetime_to_micros(dt), 1704438489250000);
}

TEST(ArrowLayout, ColumnsAreTypedAndReadBackThroughTheCInterface) {
    Sheet s("S", "visible");
    DateTime when;
    when.year = 1900;
    CellGrid g = grid_of(3, 6,
                         {
                             CellValue::text("i"),
                             CellValue::text("f"),
                             CellValue::text("b"),
                             CellValue::text("t"),
                             CellValue::text("s"),
                             CellValue(),
                             CellValue::integer(-4),
                             CellValue::number(0.5),
                             CellValue::boolean(true),
                             CellValue::datetime(when),
                             CellValue::text("größer als zwölf"),
                             CellValue(),
                             CellValue(),
                             CellValue::integer(2),
                             CellValue::boolean(false),
                             CellValue(),
                             CellValue::integer(7),
                             CellValue(),
                         });
    ASSERT_EQ(write_grid(s, g, 1u, 1), GridWriteError::None);
    RangeRequest req;
    req.max_col = 6;
    // A shared pointer, because export_schema and export_array take one for the C structs to keep
    // until they are released.
    auto table = std::make_shared<const arrow::ExportTable>(arrow::table_from_range(copy_range(s, req), true));
    ASSERT_EQ(table->rows, 2);
    std::vector<std::string> formats, names;
    for (const auto& c : table->columns) {
        formats.push_back(c.format);
        names.push_back(c.name);
    }
    EXPECT_EQ(formats, (std::vector<std::string>{"i", "g", "b", "tsu:", "u", "n"}));
    EXPECT_EQ(names, (std::vector<std::string>{"i", "f", "b", "t", "s", "F"}));
    EXPECT_EQ(table->columns[0].null_count, 1);

    ArrowSchema schema;
    ArrowArray array;
    arrow::export_schema(table, &schema);
    arrow::export_array(table, &array);
    arrow::GridReader reader;
    ASSERT_FALSE(arrow::GridReader::open(schema, false, reader));
    CellGrid back;
    back.columns = uint16_t(reader.width());
    ASSERT_FALSE(reader.append(array, back));
    // Values are checked only after both releases, so the read grid must not point into the
    // exported buffers.
    array.release(&array);
    schema.release(&schema);
    ASSERT_EQ(back.rows, 2u);
    EXPECT_EQ(back.at(0, 0), CellValue::integer(-4));
    EXPECT_EQ(back.at(1, 0).kind(), ValueKind::Empty);
    EXPECT_EQ(back.at(1, 1), CellValue::number(2.0));  // float64 column: integers widen
    EXPECT_EQ(back.at(0, 2), CellValue::boolean(true));
    EXPECT_EQ(back.at(0, 3), CellValue::datetime(when));
    EXPECT_EQ(back.at(0, 4), CellValue::text("größer als zwölf"));
    EXPECT_EQ(back.at(1, 4), CellValue::text("7"));  // mixed kinds: text forms
    EXPECT_EQ(back.at(0, 5).kind(), ValueKind::Empty);
}

// A decimal column is a Type error naming the column. A timestamp with a zone is a Value error
// unless the second argument of open is true.
TEST(ArrowLayout, UnsupportedAndAwareColumnsAreRefused) {
    // Fields in order: format, name, metadata, flags, child count, children, dictionary, release,
    // private data; the test owns these on the stack, so release stays null.
    ArrowSchema child{"d:10,2", "price", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
    ArrowSchema* children[] = {&child};
    ArrowSchema root{"+s", "", nullptr, 0, 1, children, nullptr, nullptr, nullptr};
    arrow::GridReader reader;
    auto err = arrow::GridReader::open(root, false, reader);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, arrow::ImportError::Type);
    EXPECT_NE(err->message.find("column 'price'"), std::string::npos);
    child.format = "tsu:UTC";
    err = arrow::GridReader::open(root, false, reader);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, arrow::ImportError::Value);
    EXPECT_FALSE(arrow::GridReader::open(root, true, reader));
}

}  // namespace

namespace {

// Each 16-byte view starts with a length. Up to 12 bytes sit inline after it; longer strings hold
// a 4-byte prefix, then a data buffer index and an offset. The buffers are validity (null: no
// nulls), views, one data buffer, then the int64 sizes of the data buffers.
TEST(ArrowLayout, StringViewsReadInlineAndOutOfLineAndRefuseBadBufferIndexes) {
    // One long string in data buffer 0, one short inline string.
    static const char data[] = "a string longer than twelve";
    uint8_t views[32] = {};
    const int32_t long_len = 27, zero = 0, short_len = 5;
    std::memcpy(views, &long_len, 4);
    std::memcpy(views + 4, data, 4);
    std::memcpy(views + 8, &zero, 4);   // buffer index
    std::memcpy(views + 12, &zero, 4);  // offset
    std::memcpy(views + 16, &short_len, 4);
    std::memcpy(views + 20, "short", 5);
    const int64_t sizes[] = {27};
    const void* buffers[] = {nullptr, views, data, sizes};
    // Length 2 and 4 buffers: the two views need validity, views, one data buffer and the sizes.
    ArrowArray array{2, 0, 0, 4, 0, buffers, nullptr, nullptr, nullptr, nullptr};
    ArrowSchema schema{"vu", "s", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
    arrow::GridReader reader;
    ASSERT_FALSE(arrow::GridReader::open(schema, false, reader));
    CellGrid grid;
    grid.columns = 1;
    ASSERT_FALSE(reader.append(array, grid));
    EXPECT_EQ(grid.at(0, 0), CellValue::text("a string longer than twelve"));
    EXPECT_EQ(grid.at(1, 0), CellValue::text("short"));
    // Index 1 would be the sizes buffer, not a data buffer.
    const int32_t one = 1;
    std::memcpy(views + 8, &one, 4);
    CellGrid bad;
    bad.columns = 1;
    auto err = reader.append(array, bad);
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("outside its data buffers"), std::string::npos);
}

}  // namespace

namespace {

// All offsets are 0, so both strings are empty and the missing data buffer is never read; each
// comes back as empty text, not as an empty cell. The int64 column of length 2 has no values
// buffer and is refused.
TEST(ArrowLayout, MissingBuffersAreRefusedAndEmptyStringsNeedNoData) {
    const int32_t offsets[] = {0, 0, 0};
    const void* strings[] = {nullptr, offsets, nullptr};
    ArrowArray empty_strings{2, 0, 0, 3, 0, strings, nullptr, nullptr, nullptr, nullptr};
    ArrowSchema text{"u", "s", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
    arrow::GridReader reader;
    ASSERT_FALSE(arrow::GridReader::open(text, false, reader));
    CellGrid grid;
    grid.columns = 1;
    ASSERT_FALSE(reader.append(empty_strings, grid));
    EXPECT_EQ(grid.at(1, 0), CellValue::text(""));

    const void* no_values[] = {nullptr, nullptr};
    ArrowArray ints{2, 0, 0, 2, 0, no_values, nullptr, nullptr, nullptr, nullptr};
    ArrowSchema int_schema{"l", "n", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
    ASSERT_FALSE(arrow::GridReader::open(int_schema, false, reader));
    CellGrid bad;
    bad.columns = 1;
    auto err = reader.append(ints, bad);
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("a buffer is missing"), std::string::npos);
}

}  // namespace
