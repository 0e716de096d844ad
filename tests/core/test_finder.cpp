// Snapshot sheets, the regular-expression wrapper and the finder's
// selections by name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "model/cell_text.hpp"
#include "model/records.hpp"
#include "platform/pool.hpp"
#include "platform/regex.hpp"
#include "search/finder.hpp"
#include "search/snapshot.hpp"

using namespace vorlix;

namespace {

// Runs f twice. The first run has TBB capped at one thread by a global_control that lives only
// inside its block. The second run uses the default thread count. Any result that depends on the
// number of workers then fails under one of the two traces.
template <class F>
void with_each_worker_count(F&& f) {
    {
        SCOPED_TRACE("one worker");
        oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
        f();
    }
    {
        SCOPED_TRACE("default workers");
        f();
    }
}

// Yields the cell's formula text, or nullopt when the cell has none.
std::optional<std::string> formula_of(const Cell& c) { return c.has_formula() ? *c.formula() : std::nullopt; }

// A field counts as absent when the getter gives a null pointer or an empty optional.
bool absent(const std::optional<std::string>* field) { return field == nullptr || !field->has_value(); }

// ---------------------------------------------------------------------------

struct SourceCase {
    // nullopt stands for a source cell with no value at all, as distinct from the empty text.
    std::optional<std::string> value;
    std::string data_type;
    ValueKind kind;
    std::string text;
};

// Only the exact code "s" keeps the text as Text; "S" and every other code classify it. A missing
// value is Empty under any code, but "" is Text under "s" and Empty otherwise.
TEST(SearchSnapshot, ValueFromSourceText) {
    const SourceCase cases[] = {
        {"123", "s", ValueKind::Text, "123"},  // "s" keeps the text as it is
        {"TRUE", "s", ValueKind::Text, "TRUE"},
        {"", "s", ValueKind::Text, ""},
        {std::nullopt, "s", ValueKind::Empty, ""},
        {"123", "n", ValueKind::Integer, "123"},  // any other code classifies
        {"TRUE", "General", ValueKind::Bool, "true"},
        {"1.50", "f", ValueKind::Number, "1.5"},
        {"2024-01-05 07:08:09", "S", ValueKind::DateTime, "2024-01-05 07:08:09"},
        {"", "n", ValueKind::Empty, ""},
        {std::nullopt, "n", ValueKind::Empty, ""},
        {"x", "custom", ValueKind::Text, "x"},
    };
    // Each case gets its own row, i + 1, in column 1, so it can be found again by coordinate.
    std::vector<SnapshotCellSource> sources;
    for (size_t i = 0; i < std::size(cases); ++i)
        sources.push_back({uint32_t(i + 1), 1, cases[i].value, std::nullopt, cases[i].data_type});
    Ref<Sheet> snap = build_snapshot("S", "visible", {}, std::move(sources));
    // The snapshot is read under its shared lock.
    SharedGuard g(snap->lock);
    ASSERT_EQ(snap->cells.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Cell* c = snap->cells.find(uint32_t(i + 1), 1);
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(cases[i].value.value_or("None") + " / " + cases[i].data_type);
        EXPECT_EQ(c->value.kind(), cases[i].kind);
        EXPECT_EQ(value_text(c->value), cases[i].text);
        EXPECT_EQ(c->data_type(), cases[i].data_type);  // kept as read
    }
}

// Sources may repeat a coordinate; the later record replaces the earlier one, so three cells
// remain from four sources.
TEST(SearchSnapshot, BuildKeepsFieldsAndLastDuplicate) {
    std::vector<SnapshotCellSource> sources = {
        {2, 1, "first", std::nullopt, "s"},
        {1, 1, "3", "=A2+1", "f"},
        {2, 1, "second", std::nullopt, "s"},
        {0, 0, std::nullopt, std::nullopt, "General"},
    };
    const std::vector<MergeCell> merges = {{1, 2, 1, 3}, {5, 5, 2, 2}};
    Ref<Sheet> snap = build_snapshot("Totals", "hidden", merges, std::move(sources));
    SharedGuard g(snap->lock);
    EXPECT_EQ(snap->name, "Totals");
    EXPECT_EQ(snap->sheet_state, "hidden");
    EXPECT_EQ(snap->merge_cells, merges);
    EXPECT_TRUE(snap->comments.empty());
    ASSERT_EQ(snap->cells.size(), 3u);
    // "second" came after "first" at the same coordinate and is the one kept.
    EXPECT_EQ(value_text(snap->cells.find(2, 1)->value), "second");

    const Cell* f = snap->cells.find(1, 1);
    EXPECT_EQ(formula_of(*f), std::optional<std::string>("=A2+1"));
    EXPECT_EQ(f->data_type(), "f");
    EXPECT_EQ(f->value.kind(), ValueKind::Integer);
    // Sources carry no style, so the built cell has none.
    EXPECT_TRUE(absent(f->style()));

    // The kept order sees the replacement, not the dropped record.
    const std::vector<Cell*>& seq = snap->ordered_cells();
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[2], snap->cells.find(2, 1));
    EXPECT_EQ(snap->frozen_kinds, (std::vector<ValueKind>{ValueKind::Empty, ValueKind::Integer, ValueKind::Text}));

    // An empty source list still yields a sheet, with no cells.
    Ref<Sheet> empty = build_snapshot("Empty", "visible", {}, {});
    EXPECT_EQ(empty->cells.size(), 0u);
}

// A live sheet with every kind of value and code.
Ref<Sheet> live_sheet(size_t copies) {
    // Builds `copies` rows with the same column layout, inserting under the sheet's exclusive
    // lock. Each cell starts as General with an empty value before its real value is assigned.
    Ref<Sheet> s = Ref<Sheet>::make("Live", "visible");
    ExclusiveGuard g(s->lock);
    s->merge_cells.push_back({1, 1, 1, 2});
    for (uint32_t k = 0; k < copies; ++k) {
        const uint32_t row = k + 1;
        // Creates, fills and inserts one cell in the current row, returning it so the caller can
        // still set a formula, data type or extra fields.
        auto add = [&](uint16_t col, CellValue v) {
            Ref<Cell> c = Ref<Cell>::make(row, col, CellValue(), DataType::General);
            c->assign_value(std::move(v));
            s->insert_cell(c);
            return c;
        };
        add(1, CellValue::number(2.0));
        // The second field is a sub-second part; the edge-case test below expects it printed as
        // ".250".
        add(2, CellValue::datetime(DateTime{2024, 250000000, 1, 5, 7, 8, 9}));
        add(3, CellValue::datetime(DateTime{2024, 0, 1, 5, 7, 8, 9}));
        add(4, CellValue::number(1.5 + k));
        add(5, CellValue::integer(int32_t(k) - 5));
        add(6, CellValue::boolean(k % 2 == 0));
        add(7, CellValue());
        add(8, CellValue::text("123"));                        // Text kept by "s"
        add(9, CellValue::text("abc"))->set_formula("=A1+1");  // "f"
        Ref<Cell> styled = add(10, CellValue::text("styled"));
        styled->ensure_extra().style = "bold";
        styled->ensure_extra().hidden_value = "h";
        add(11, CellValue::text("123"))->set_data_type_text("General");
        add(12, CellValue::integer(7))->set_data_type_text("s");
        add(13, CellValue())->set_data_type_text("s");
        add(14, CellValue::text(std::string(40, 'L')));
        // Numbers and date-times at the edges of what their texts read back as.
        const double inf = std::numeric_limits<double>::infinity();
        uint16_t col = 15;
        // These values sit where the printed text may read back as a different kind. 2147483647.0
        // prints as an integer within 32 bits, while 2147483648.0 lies just outside it. The list
        // also covers -0, the smallest subnormal and normal, infinities and NaN.
        for (double d : {0.0, -0.0, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 1e20, 0.1, -12.5, 5e-324,
                         2.2250738585072014e-308, 1e300, inf, -inf, std::nan("")})
            add(col++, CellValue::number(d));
        // Years at and beyond four digits, plus zero and negative years, test the date text in
        // both directions.
        for (int32_t year : {-5, 0, 1, 999, 1000, 9999, 10000})
            add(col++, CellValue::datetime(DateTime{year, 0, 12, 31, 23, 59, 59}));
        add(col++, CellValue::datetime(DateTime{2016, 1000000000, 12, 31, 23, 59, 59}));  // leap second
        add(col++, CellValue::number(2.5))->set_data_type_text("s");
        add(col++, CellValue::datetime(DateTime{2024, 0, 1, 5, 7, 8, 9}))->set_data_type_text("s");
    }
    return s;
}

// The direct snapshot of a live sheet must equal the one built from the
// text forms that the cells' getters show.
TEST(SearchSnapshot, LiveSheetEqualsTextRoad) {
    // Each copy adds at least fourteen cells, so the second count puts well over twice
    // pool::kSerialGrain cells into the sheet.
    for (size_t copies : {size_t(1), size_t(2 * pool::kSerialGrain / 14 + 7)}) {
        Ref<Sheet> live = live_sheet(copies);
        SharedGuard lg(live->lock);
        std::vector<SnapshotCellSource> sources;
        // The expected snapshot is built the text way: each live cell's printed value, formula and
        // data type, passed through build_snapshot.
        for (const Cell* c : live->ordered_cells())
            sources.push_back({c->row, c->column, value_text(c->value), formula_of(*c), std::string(c->data_type())});
        Ref<Sheet> expected = build_snapshot(live->name, live->sheet_state, live->merge_cells, std::move(sources));
        with_each_worker_count([&] {
            // The direct snapshot is taken under each worker count while the live sheet stays
            // under its shared lock.
            Ref<Sheet> snap = snapshot_of_sheet(*live);
            SharedGuard sg(snap->lock);
            EXPECT_EQ(snap->name, "Live");
            EXPECT_EQ(snap->merge_cells, live->merge_cells);
            ASSERT_EQ(snap->cells.size(), live->cells.size());
            ASSERT_EQ(snap->frozen_kinds.size(), snap->cells.size());
            // frozen_kinds must line up entry by entry with the kinds of the ordered cells.
            for (size_t i = 0; i < snap->frozen_kinds.size(); ++i)
                EXPECT_EQ(snap->frozen_kinds[i], snap->ordered_cells()[i]->value.kind());
            // Taking a snapshot leaves the live sheet's frozen_kinds unfilled.
            EXPECT_TRUE(live->frozen_kinds.empty());
            for (const Cell* want : expected->ordered_cells()) {
                const Cell* got = snap->cells.find(want->row, want->column);
                ASSERT_NE(got, nullptr);
                SCOPED_TRACE("row " + std::to_string(want->row) + " column " + std::to_string(want->column));
                // Snapshot cells are new records, never the live sheet's own cells.
                EXPECT_NE(got, live->cells.find(want->row, want->column));  // new records
                EXPECT_EQ(got->value.kind(), want->value.kind());
                EXPECT_TRUE(got->value == want->value);
                EXPECT_EQ(got->data_type(), want->data_type());
                EXPECT_EQ(formula_of(*got), formula_of(*want));
                // The style and hidden value set on the live column-10 cell are not carried into
                // the snapshot.
                EXPECT_TRUE(absent(got->style()));
                EXPECT_TRUE(absent(got->hidden_value()));
            }
        });
    }
}

TEST(SearchSnapshot, LiveSheetEdgeCases) {
    Ref<Sheet> live = live_sheet(1);
    Ref<Sheet> snap;
    {
        SharedGuard g(live->lock);
        // The live sheet's shared lock ends with this block, so the exclusive lock taken below
        // does not wait on it.
        snap = snapshot_of_sheet(*live);
    }
    auto at = [&](uint16_t col) { return snap->cells.find(1, col); };
    // 2.0 prints as "2", which classifies as Integer, and the data type becomes "n".
    EXPECT_EQ(at(1)->value.kind(), ValueKind::Integer);  // Number 2.0 reads "2"
    EXPECT_EQ(at(1)->data_type(), "n");
    // A fractional second does not match the date-time form, so the text stays Text while the data
    // type still reads "d".
    EXPECT_EQ(at(2)->value.kind(), ValueKind::Text);  // fraction does not classify
    EXPECT_EQ(value_text(at(2)->value), "2024-01-05 07:08:09.250");
    EXPECT_EQ(at(2)->data_type(), "d");
    EXPECT_EQ(at(3)->value.kind(), ValueKind::DateTime);
    EXPECT_EQ(at(9)->data_type(), "f");
    EXPECT_EQ(formula_of(*at(9)), std::optional<std::string>("=A1+1"));
    EXPECT_EQ(at(11)->value.kind(), ValueKind::Integer);  // "123" with "General"
    EXPECT_EQ(at(12)->value.kind(), ValueKind::Text);     // "7" with "s"
    EXPECT_EQ(at(13)->value.kind(), ValueKind::Text);     // "" with "s"

    // Later edits of the live sheet do not reach the snapshot.
    {
        // Changing a cell takes the sheet's exclusive lock and then the cell's own lock.
        ExclusiveGuard g(live->lock);
        Cell* c = live->cells.find(1, 8);
        ExclusiveGuard cg(c->lock);
        c->assign_value(CellValue::text("changed"));
    }
    // The snapshot still shows the text it copied, not the edit.
    EXPECT_EQ(value_text(at(8)->value), "123");
}

// ---------------------------------------------------------------------------

TEST(SearchRegex, CompileErrorsCarryTheEngineMessage) {
    // Each bad pattern must fail to compile with an error whose message contains the given
    // fragment of the engine's wording.
    const struct {
        const char* pattern;
        const char* words;
    } cases[] = {
        {"(", "parenthesis"}, {"[", "]"}, {"(?<=a+)b", "lookbehind"}, {"(?Q)", "(?"}, {"a{2,1}", "order"},
    };
    for (const auto& c : cases) {
        auto r = Regex::compile(c.pattern);
        const RegexError* e = std::get_if<RegexError>(&r);
        ASSERT_NE(e, nullptr) << c.pattern;
        EXPECT_NE(e->message.find(c.words), std::string::npos) << c.pattern << ": " << e->message;
    }
}

TEST(SearchRegex, MatchLimitCountsAsNoMatch) {
    auto r = Regex::compile("(?:(a+)+c|a*b)$");
    ASSERT_TRUE(std::holds_alternative<Regex>(r));
    const Regex& re = std::get<Regex>(r);
    // "aab" matches quickly through the second alternative.
    EXPECT_TRUE(re.search("aab"));
    // The first alternative backtracks exponentially before the second can
    // match; the limit stops it and the answer is "no match", not a hang.
    EXPECT_FALSE(re.search(std::string(32, 'a') + "b"));
}

// ---------------------------------------------------------------------------

Ref<FinderRecord> finder_of(const std::vector<std::string>& names) {
    // Wraps fresh visible sheets, in the given order and with any repeats, in a new finder record.
    std::vector<Ref<Sheet>> sheets;
    for (const std::string& n : names) sheets.push_back(Ref<Sheet>::make(n, "visible"));
    return Ref<FinderRecord>::make(std::move(sheets));
}

// Finder positions of the returned sheets; -1 for a null one.
std::vector<int> positions(const FinderRecord& f, const std::vector<Ref<Sheet>>& got) {
    // Positions are found by sheet identity, not by name. A sheet that is null or not in the
    // finder keeps -1.
    std::vector<int> out;
    for (const Ref<Sheet>& s : got) {
        int pos = -1;
        for (size_t i = 0; i < f.sheets.size(); ++i)
            if (f.sheets[i] == s) pos = int(i);
        out.push_back(pos);
    }
    return out;
}

// A null sheet gives -1 without scanning.
int position(const FinderRecord& f, const Ref<Sheet>& s) { return s ? positions(f, {s})[0] : -1; }

using Names = std::vector<std::string>;
using Positions = std::vector<int>;

// "A" sits at both 0 and 2. The with-names selection returns every match in finder order, once
// each, whatever the order or repeats of the name list, and it ignores unknown names. The
// without-names selection is its complement, and by-name gives only the first match.
TEST(SearchFinder, SelectionsByNameList) {
    Ref<FinderRecord> f = finder_of({"A", "B", "A"});
    const struct {
        Names names;
        Positions with, without;
    } cases[] = {
        {{"A"}, {0, 2}, {1}},    {{"A", "A", "zzz"}, {0, 2}, {1}}, {{"b"}, {}, {0, 1, 2}},  // case-sensitive
        {{" A"}, {}, {0, 1, 2}},                                                            // no trimming
        {{}, {}, {0, 1, 2}},     {{"B", "A"}, {0, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(positions(*f, finder_sheets_with_names(*f, c.names)), c.with);
        EXPECT_EQ(positions(*f, finder_sheets_without_names(*f, c.names)), c.without);
    }
    EXPECT_EQ(position(*f, finder_sheet_by_name(*f, "A")), 0);
    EXPECT_EQ(position(*f, finder_sheet_by_name(*f, "B")), 1);
    EXPECT_EQ(position(*f, finder_sheet_by_name(*f, "a")), -1);
    EXPECT_EQ(position(*f, finder_sheet_at(*f, 1)), 1);
    // A negative index gives a null sheet, as does one past the end.
    EXPECT_EQ(position(*f, finder_sheet_at(*f, -1)), -1);  // no counting from the end
    EXPECT_EQ(position(*f, finder_sheet_at(*f, 3)), -1);
    EXPECT_EQ(positions(*f, finder_sheets(*f)), (Positions{0, 1, 2}));
}

// On an empty finder every selection is empty or null. Even the empty pattern compiles and yields
// a null sheet, not an error.
TEST(SearchFinder, EmptyFinder) {
    Ref<FinderRecord> f = finder_of({});
    EXPECT_TRUE(finder_sheets(*f).empty());
    EXPECT_FALSE(finder_sheet_at(*f, 0));
    EXPECT_TRUE(finder_sheets_without_names(*f, {}).empty());
    const Names x = {"x"};
    EXPECT_TRUE(finder_sheets_with_names(*f, x).empty());
    EXPECT_FALSE(finder_sheet_by_name(*f, ""));
    auto r = finder_sheet_by_regex(*f, "");
    ASSERT_TRUE(std::holds_alternative<Ref<Sheet>>(r));
    EXPECT_FALSE(std::get<Ref<Sheet>>(r));
}

// The first sheet in finder order whose name contains a match wins, since matching is a search,
// not a full match. For "b", "B" at 1 fails on case, and the long name at 8 comes before "ab" at
// 9.
TEST(SearchFinder, ByRegex) {
    Ref<FinderRecord> f = finder_of(
        {"A", "B", "A", "Sheet1", "MySheet", "Data2024", "AAx", "\u00dcn\u00efcode", std::string(32, 'a') + "b", "ab"});
    const struct {
        const char* pattern;
        int found;
    } cases[] = {
        {"^B$", 1},
        {"A|B", 0},
        {"(?i)b", 1},
        {"b", 8},
        {"Sheet", 3},
        {"^Sheet$", -1},
        {"(?<=My)Sheet", 4},    // look-behind
        {"^(?=.*\\d{4})D", 5},  // look-ahead
        {"^(\\w)\\1", 6},       // back-reference
        {"^.n", 7},             // one dot, one code point
        {"^\\w+$", 0},
        {"^\\p{Lu}n\\w+$", 7},   // Unicode property
        {"(?:(a+)+c|a*b)$", 9},  // the name that hits the limit does not match
        {"", 0},
    };
    for (const auto& c : cases) {
        auto r = finder_sheet_by_regex(*f, c.pattern);
        ASSERT_TRUE(std::holds_alternative<Ref<Sheet>>(r)) << c.pattern;
        EXPECT_EQ(position(*f, std::get<Ref<Sheet>>(r)), c.found) << c.pattern;
    }

    // A bad pattern yields the error alternative with a non-empty message instead of a sheet.
    auto bad = finder_sheet_by_regex(*f, "(");
    ASSERT_TRUE(std::holds_alternative<RegexError>(bad));
    EXPECT_FALSE(std::get<RegexError>(bad).message.empty());
    // The finder is still usable afterwards.
    auto again = finder_sheet_by_regex(*f, "^B");
    ASSERT_TRUE(std::holds_alternative<Ref<Sheet>>(again));
    EXPECT_EQ(position(*f, std::get<Ref<Sheet>>(again)), 1);
}

TEST(SearchFinder, ManySheetsIndependentOfWorkers) {
    // One and a half times kSerialGrain sheets, named "S0" upward.
    const size_t n = 3 * pool::kSerialGrain / 2;
    Names names;
    for (size_t i = 0; i < n; ++i) names.push_back("S" + std::to_string(i));
    Ref<FinderRecord> f = finder_of(names);
    const size_t late = n - 10;  // past the serial prefix of a first-match scan
    const std::string late_name = "S" + std::to_string(late);
    // The list repeats one name and includes an unknown one; results come back in finder order:
    // 10, kSerialGrain + 1, then late.
    const Names picked = {late_name, "S10", "S" + std::to_string(pool::kSerialGrain + 1), late_name, "none"};
    with_each_worker_count([&] {
        EXPECT_EQ(positions(*f, finder_sheets_with_names(*f, picked)),
                  (Positions{10, int(pool::kSerialGrain + 1), int(late)}));
        // Three distinct names match, so all the other sheets remain.
        EXPECT_EQ(finder_sheets_without_names(*f, picked).size(), n - 3);
        EXPECT_EQ(position(*f, finder_sheet_by_name(*f, late_name)), int(late));
        // The pattern needs one digit after late/10. If late were 1490, it would match S1490
        // through S1499, and the first in order is index 1490, which is late / 10 * 10.
        auto r = finder_sheet_by_regex(*f, "^S" + std::to_string(late / 10) + "\\d$");
        EXPECT_EQ(position(*f, std::get<Ref<Sheet>>(r)), int(late / 10 * 10));
    });
}

}  // namespace
