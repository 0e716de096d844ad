// The sheet's cell table, deletions over shared records, copies and the
// JSON writer, checked directly rather than through Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif
#ifdef TEST_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "model/book_ops.hpp"
#include "model/cell_table.hpp"
#include "model/records.hpp"
#include "model/sheet_ops.hpp"
#include "strict_json.hpp"

using namespace vorlix;
using vorlix::test_support::Json;
using vorlix::test_support::JsonReader;

namespace {

Ref<Cell> make_cell(uint32_t row, uint16_t col) {
    return Ref<Cell>::make(row, col, CellValue::integer(int32_t(row * 1000 + col)), DataType::Number);
}

// Every key of `present` is found at its own record, every key of `absent` is not.
void expect_table_holds(const CellTable& t, const std::map<uint64_t, Cell*>& present,
                        const std::vector<uint64_t>& absent) {
    ASSERT_EQ(t.size(), present.size());
    for (const auto& [key, cell] : present) EXPECT_EQ(t.find(uint32_t(key >> 16), uint16_t(key & 0xFFFF)), cell);
    for (uint64_t key : absent) EXPECT_EQ(t.find(uint32_t(key >> 16), uint16_t(key & 0xFFFF)), nullptr);
    size_t seen = 0;
    t.for_each([&](Cell*) { ++seen; });
    EXPECT_EQ(seen, present.size());
}

std::string value_at(const Sheet& s, uint32_t row, uint16_t col) {
    SharedGuard g(s.lock);
    const Cell* c = s.cells.find(row, col);
    return c ? value_text(c->value) : "<none>";
}

void fill(Sheet& s, uint32_t rows, uint16_t cols) {
    for (uint32_t r = 1; r <= rows; ++r)
        for (uint16_t c = 1; c <= cols; ++c) {
            const std::string text = std::to_string(r) + "," + std::to_string(c);
            const std::string_view v(text);
            sheet_cell(s, r, c, &v);
        }
}

}  // namespace

// Twelve columns of one row share one random home in a 16-slot table, so in
// most tables their run crosses the end of the slot array; over 64 tables
// every erase order below meets that wrap-around many times.
TEST(CellTable, EraseKeepsProbeChainsAcrossTheWrapAround) {
    std::mt19937 rng(7);
    for (int table = 0; table < 64; ++table) {
        CellTable t;
        std::map<uint64_t, Cell*> present;
        std::vector<Ref<Cell>> keep;
        for (uint16_t c = 0; c < 12; ++c) {
            Ref<Cell> cell = make_cell(1, c);
            present[pack_key(1, c)] = cell.get();
            keep.push_back(cell);
            t.insert(cell);
        }
        std::vector<uint64_t> order;
        for (const auto& [key, cell] : present) order.push_back(key);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<uint64_t> gone;
        for (uint64_t key : order) {
            Ref<Cell> out = t.erase(uint32_t(key >> 16), uint16_t(key & 0xFFFF));
            ASSERT_EQ(out.get(), present[key]);
            present.erase(key);
            gone.push_back(key);
            expect_table_holds(t, present, gone);
        }
        EXPECT_TRUE(t.empty());
        EXPECT_FALSE(t.erase(1, 0));  // erasing from an emptied table finds nothing
    }
}

TEST(CellTable, GrowsKeepingEveryRecordAndItsReference) {
    CellTable t;
    std::map<uint64_t, Cell*> present;
    Ref<Cell> probe = make_cell(5, 5);
    for (uint32_t r = 1; r <= 200; ++r)
        for (uint16_t c = 1; c <= 50; ++c) {
            Ref<Cell> cell = r == 5 && c == 5 ? probe : make_cell(r, c);
            present[pack_key(r, c)] = cell.get();
            t.insert(std::move(cell));
        }
    expect_table_holds(t, present, {pack_key(0, 0), pack_key(201, 1), pack_key(1, 51)});
    EXPECT_EQ(probe->ref_count(), 2u);  // ours and the table's, through every growth
    std::vector<Ref<Cell>> all = t.take_all();
    EXPECT_EQ(all.size(), 10000u);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find(5, 5), nullptr);
}

TEST(CellTable, ReservedInsertsFileUnderTheGivenKey) {
    CellTable t;
    t.reserve(100);
    std::vector<Ref<Cell>> cells;
    for (uint16_t c = 1; c <= 100; ++c) {
        cells.push_back(make_cell(3, c));
        t.insert_reserved(Ref<Cell>(cells.back()).leak(), pack_key(3, c));
    }
    for (uint16_t c = 1; c <= 100; ++c) EXPECT_EQ(t.find(3, c), cells[c - 1].get());
    t.forget_all_keeping_room();  // the slots' references are ours to drop now
    for (auto& c : cells) Ref<Cell>::adopt(c.get());
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.find(3, 1), nullptr);
}

// A deletion in one sheet must not move the records a copy shares with it.
TEST(DeleteBand, SharedRecordsStayPutInTheOtherSheet) {
    Book book;
    Ref<Sheet> a = add_sheet(book, "A", "visible");
    fill(*a, 6, 4);
    Ref<Sheet> b = copy_sheet(book, a);
    Cell* shared_before = a->cells.find(2, 2);
    ASSERT_EQ(b->cells.find(2, 2), shared_before);

    delete_rows(*a, 3, 2);  // rows 3 and 4 go; 5 and 6 become 3 and 4
    delete_cols(*a, 1, 1);  // column 1 goes; 2..4 become 1..3

    EXPECT_EQ(sheet_cell_count(*a), size_t(4 * 3));
    EXPECT_EQ(value_at(*a, 1, 1), "1,2");
    EXPECT_EQ(value_at(*a, 3, 1), "5,2");
    EXPECT_EQ(value_at(*a, 4, 3), "6,4");
    EXPECT_EQ(value_at(*a, 5, 1), "<none>");
    EXPECT_EQ(value_at(*a, 1, 4), "<none>");
    EXPECT_EQ(sheet_max_row(*a), 4u);
    EXPECT_EQ(sheet_max_column(*a), 3u);

    // The copy still has all 24 cells where they were.
    EXPECT_EQ(sheet_cell_count(*b), size_t(6 * 4));
    for (uint32_t r = 1; r <= 6; ++r)
        for (uint16_t c = 1; c <= 4; ++c) EXPECT_EQ(value_at(*b, r, c), std::to_string(r) + "," + std::to_string(c));
    EXPECT_EQ(b->cells.find(2, 2), shared_before);
    {
        SharedGuard g(b->lock);
        // (2,2) moved in A, so A holds a copy now; B alone holds the old record.
        EXPECT_NE(a->cells.find(2, 1), shared_before);
        EXPECT_FALSE(shared_before->held_by_other_tables());
    }
    // Each sheet's kept order stays sorted after the rewrite.
    for (const Ref<Sheet>& s : {a, b}) {
        SharedGuard g(s->lock);
        const std::vector<Cell*>& seq = s->ordered_cells();
        EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end(), [](const Cell* x, const Cell* y) {
            return pack_key(x->row, x->column) < pack_key(y->row, y->column);
        }));
        EXPECT_EQ(seq.size(), s->cells.size());
    }
}

TEST(CopySheet, SharesRecordsAndCopiesTheRest) {
    Book book;
    Ref<Sheet> a = add_sheet(book, "A", "hidden");
    fill(*a, 2, 2);
    add_merge_cells(*a, MergeCell{1, 2, 1, 2});
    add_comment(*a, 1, 1, "note", "me");
    set_height_row(*a, 2, 31.5);

    Ref<Sheet> b = copy_sheet(book, a);
    EXPECT_EQ(sheet_name(*b), "Sheet 2");
    EXPECT_EQ(sheet_state(*b), "hidden");
    EXPECT_EQ(sheet_merge_cells(*b), sheet_merge_cells(*a));
    EXPECT_EQ(sheet_comments(*b)[0].get(), sheet_comments(*a)[0].get());
    EXPECT_EQ(get_height_by_row(*b, 2), 31.5);
    EXPECT_TRUE(a->cells.find(1, 1)->held_by_other_tables());

    // Editing a shared record shows in both; the dimensions were copied.
    const std::string_view v("changed");
    sheet_cell(*a, 1, 1, &v);
    EXPECT_EQ(value_at(*b, 1, 1), "changed");
    set_height_row(*a, 2, 10.0);
    EXPECT_EQ(get_height_by_row(*b, 2), 31.5);

    // A copy of a copy counts three tables; dropping sheets gives holds back.
    Ref<Sheet> c = copy_sheet(book, b);
    EXPECT_EQ(c->cells.find(2, 2)->tables.load(), 3);
    Cell* rec = c->cells.find(2, 2);
    Ref<Cell> keep(rec);
    book.sheets.clear();
    a.reset();
    b.reset();
    EXPECT_EQ(rec->tables.load(), 1);
    c.reset();
    EXPECT_EQ(rec->tables.load(), 0);
    EXPECT_EQ(rec->ref_count(), 1u);
}

TEST(JsonWriter, SmallBookIsExactAndEveryBookParsesStrictly) {
    Book book;
    EXPECT_EQ(write_book_json(book), R"({"sheets":[]})");

    Ref<Sheet> s = add_sheet(book, "Q\"1\n", "visible");
    const std::string_view t("1.5"), u("x\x01y");
    sheet_cell(*s, 2, 1, &t);
    sheet_cell(*s, 1, 3, &u);
    EXPECT_EQ(
        write_book_json(book),
        R"({"sheets":[{"name":"Q\"1\n","sheet_state":"visible","cells":[)"
        R"({"row":1,"column":3,"value":"x\u0001y","data_type":"s"},)"
        R"({"row":2,"column":1,"value":1.5,"data_type":"n"}],)"
        R"("row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},"comments":[]}]})");

    // A fuller book: merged ranges, dimensions, comments, many cells; the
    // reused buffer is cleared first.
    fill(*s, 50, 20);
    add_merge_cells(*s, MergeCell{3, 1, 2, 2});
    add_comment(*s, 4, 4, "\xC3\xA9\xF0\x9F\x98\x80", "a\\b");
    set_width_column(*s, 7, 9.0);
    copy_sheet(book, s);
    std::string out = "stale";
    write_book_json(book, out);
    JsonReader reader(out);
    const std::optional<Json> doc = reader.read();
    ASSERT_TRUE(doc) << reader.error() << " at byte " << reader.position();
    const Json* sheets = doc->get("sheets");
    ASSERT_TRUE(sheets && sheets->items.size() == 2);
    for (const Json& sheet : sheets->items) {
        EXPECT_EQ(sheet.keys, (std::vector<std::string>{"name", "sheet_state", "merge_cells", "cells", "row_dimensions",
                                                        "column_dimensions", "comments"}));
        EXPECT_EQ(sheet.get("cells")->items.size(), 50u * 20u);
        EXPECT_EQ(sheet.get("comments")->items[0].get("text")->text, "\xC3\xA9\xF0\x9F\x98\x80");
        EXPECT_EQ(sheet.get("comments")->items[0].get("author")->text, "a\\b");
    }
}

// The checked builds run the pool that ships: a freed cell's block is
// poisoned until the pool hands it out again.
TEST(CellPool, FreedBlocksArePoisonedUnderAddressSanitizer) {
#ifdef TEST_UNDER_ASAN
    Cell* c = new Cell(1, 1, CellValue(), DataType::General);
    EXPECT_EQ(__asan_region_is_poisoned(c, sizeof(Cell)), nullptr);
    void* block = c;
    delete c;
    EXPECT_EQ(__asan_region_is_poisoned(block, sizeof(Cell)), block);
    Cell* again = new Cell(2, 2, CellValue(), DataType::General);  // most recently freed first
    EXPECT_EQ(static_cast<void*>(again), block);
    EXPECT_EQ(__asan_region_is_poisoned(again, sizeof(Cell)), nullptr);
    delete again;
#else
    GTEST_SKIP() << "not an AddressSanitizer build";
#endif
}
