// Every core mutation either completes or, when memory runs out, throws
// std::bad_alloc with the book exactly as it was. This binary replaces the
// global operator new and sets the cell pool's failure probe, then runs each
// mutation failing its first, second, ... allocation until one run needs no
// more allocations than were allowed. After every failure the sheets'
// invariants hold and the JSON document is byte for byte the one before.
// (valgrind's memcheck puts its own operator new in place of this one, so
// under it nothing fails: run this binary natively or under the sanitizers.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "model/book_ops.hpp"
#include "model/cell_pool.hpp"
#include "model/sheet_ops.hpp"

namespace {

// Allocations on this thread still allowed before one fails; -1: none fails.
thread_local long allowed_allocations = -1;

bool fail_this_allocation() noexcept {
    if (allowed_allocations < 0) return false;
    if (allowed_allocations == 0) {
        allowed_allocations = -1;  // one failure per run; what follows succeeds
        return true;
    }
    --allowed_allocations;
    return false;
}

void* allocate_or_throw(std::size_t n) {
    if (fail_this_allocation()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned_or_throw(std::size_t n, std::align_val_t a) {
    if (fail_this_allocation()) throw std::bad_alloc();
    const std::size_t align = std::max(sizeof(void*), std::size_t(a));
    void* p = nullptr;
    if (posix_memalign(&p, align, n ? n : 1) == 0) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned_or_throw(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned_or_throw(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return fail_this_allocation() ? nullptr : std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return fail_this_allocation() ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace vorlix;

namespace {

// Fails the allocation after `allowed` more (operator new and cell pool alike).
class FailingAllocation {
public:
    explicit FailingAllocation(long allowed) {
        allowed_allocations = allowed;
        cell_pool::set_failure_probe(fail_this_allocation);
    }
    ~FailingAllocation() {
        cell_pool::set_failure_probe(nullptr);
        allowed_allocations = -1;
    }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

const std::string kLong(64, 'w');  // past the inline text size: a heap block

struct Fixture {
    Ref<Book> book = Ref<Book>::make();
    Ref<Sheet> first;  // its records are shared with `copy`
    Ref<Sheet> copy;
    Ref<Sheet> own;  // records of its own only
};

void fill(Sheet& s) {
    const std::string_view values[] = {"Total", "12.5", "7", "TRUE", "2024-01-31 10:00:00", kLong};
    for (uint32_t r = 1; r <= 4; ++r)
        for (uint16_t c = 1; c <= 4; ++c) sheet_cell(s, r, c, &values[(r * 4 + c) % std::size(values)]);
    Ref<Cell> f = sheet_cell(s, 2, 3, nullptr);
    {
        ExclusiveGuard g(f->lock);
        f->set_formula("=SUM(A1:A2)");
        f->ensure_extra().style = "bold";
    }
    add_merge_cells(s, MergeCell{1, 2, 1, 2});
    add_comment(s, 3, 3, "note", "me");
    set_height_row(s, 2, 30.0);
    set_hidden_column(s, 3, true);
}

// kept_order: whether each sheet keeps its order when the mutation starts.
Fixture make_fixture(bool kept_order) {
    Fixture f;
    f.first = add_sheet(*f.book, "First", "visible");
    fill(*f.first);
    f.copy = copy_sheet(*f.book, f.first);
    f.own = add_sheet(*f.book, "Own", "hidden");
    fill(*f.own);
    for (Sheet* s : {f.first.get(), f.copy.get(), f.own.get()}) {
        const std::string_view v = "late";
        sheet_cell(*s, 1, 9, &v);  // out of row-major order: the kept order goes stale
        if (kept_order) {
            SharedGuard g(s->lock);
            s->ordered_cells();
        }
    }
    return f;
}

// The sheet's table, kept order and table holds agree; coordinates are unique.
void expect_sheet_consistent(const Book& book, const Sheet& s) {
    SCOPED_TRACE("sheet " + s.name);
    SharedGuard g(s.lock);
    std::vector<Cell*> in_table;
    s.cells.for_each([&](Cell* c) { in_table.push_back(c); });
    ASSERT_EQ(in_table.size(), s.cells.size());
    std::set<uint64_t> keys;
    for (Cell* c : in_table) {
        EXPECT_TRUE(keys.insert(pack_key(c->row, c->column)).second) << "duplicate " << c->row << "," << c->column;
        EXPECT_EQ(s.cells.find(c->row, c->column), c) << "filed under another key";
        size_t holders = 0;
        for (const Ref<Sheet>& other : book.sheets) {
            bool holds = false;
            other->cells.for_each([&](Cell* o) { holds = holds || o == c; });
            holders += holds;
        }
        EXPECT_EQ(c->tables.load(), holders) << "table holds of " << c->row << "," << c->column;
    }
    if (s.order_kept()) {
        std::vector<Cell*> sorted = in_table;
        std::sort(sorted.begin(), sorted.end(),
                  [](Cell* a, Cell* b) { return pack_key(a->row, a->column) < pack_key(b->row, b->column); });
        EXPECT_EQ(s.ordered_cells(), sorted) << "kept order differs from the table";
    }
    // Every key the fixtures use finds its own entry or none; never one past the entries.
    const auto& rows = s.row_dimensions.rows;
    const auto& cols = s.column_dimensions.columns;
    for (uint16_t k = 0; k < 64; ++k) {
        if (const RowDimension* d = rows.find(k)) {
            ASSERT_TRUE(d >= rows.entries().data() && d < rows.entries().data() + rows.size()) << "row " << k;
            EXPECT_EQ(d->row_num, k);
        }
        if (const ColumnDimension* d = cols.find(k)) {
            ASSERT_TRUE(d >= cols.entries().data() && d < cols.entries().data() + cols.size()) << "column " << k;
            EXPECT_EQ(d->col_num, k);
        }
    }
}

void expect_book_consistent(const Book& book) {
    for (const Ref<Sheet>& s : book.sheets) expect_sheet_consistent(book, *s);
}

struct Mutation {
    const char* name;
    std::function<void(Fixture&)> run;
    bool allocates = true;  // false: nothing to fail, the run must simply succeed
                            // (deletes in a sheet of its own rewrite the table in place)
};

const std::string_view kNewText = "fresh";
const std::string kLonger = kLong + "!";
const std::string_view kNewLong = kLonger;

const Mutation kMutations[] = {
    {"insert after the last cell", [](Fixture& f) { sheet_cell(*f.own, 50, 1, &kNewText); }},
    {"insert before other cells", [](Fixture& f) { sheet_cell(*f.own, 1, 5, &kNewLong); }},
    {"insert into a sheet sharing records", [](Fixture& f) { sheet_cell(*f.copy, 2, 7, &kNewText); }},
    {"insert without a value", [](Fixture& f) { sheet_cell(*f.first, 9, 9, nullptr); }},
    {"update a shared record", [](Fixture& f) { sheet_cell(*f.first, 2, 2, &kNewLong); }},
    {"update without a value", [](Fixture& f) { sheet_cell(*f.own, 2, 3, nullptr); }, false},
    {"update a formula",
     [](Fixture& f) {
         Cell* c = f.own->cells.find(4, 4);
         std::string text(kNewLong);
         ExclusiveGuard g(c->lock);
         c->set_formula(std::move(text));
     }},
    {"update the data type text",
     [](Fixture& f) {
         Cell* c = f.own->cells.find(1, 2);
         ExclusiveGuard g(c->lock);
         c->set_data_type_text(kNewLong);
     }},
    {"copy a sheet", [](Fixture& f) { copy_sheet(*f.book, f.first); }},
    {"copy a copy", [](Fixture& f) { copy_sheet(*f.book, f.copy); }},
    {"add a sheet", [](Fixture& f) { add_sheet(*f.book, std::string(kNewLong), "visible"); }},
    {"delete rows of shared records", [](Fixture& f) { delete_rows(*f.first, 2, 1); }},
    {"delete rows of own records", [](Fixture& f) { delete_rows(*f.own, 1, 2); }, false},
    {"delete columns of shared records", [](Fixture& f) { delete_cols(*f.copy, 1, 1); }},
    {"delete columns of own records", [](Fixture& f) { delete_cols(*f.own, 2, 2); }, false},
    {"delete past the last row", [](Fixture& f) { delete_rows(*f.own, 3, 4000000000u); }, false},
    {"delete columns of own records, order stale",
     [](Fixture& f) {
         {
             ExclusiveGuard g(f.own->lock);
             f.own->invalidate_order();  // the delete then walks the table into a list first
         }
         delete_cols(*f.own, 2, 2);
     }},
    {"add a merged range",
     [](Fixture& f) {
         add_merge_cells(*f.own, MergeCell{3, 4, 3, 4});
     }},
    {"add a comment", [](Fixture& f) { add_comment(*f.copy, 1, 1, std::string(kNewLong), "you"); }},
    {"set a new row height", [](Fixture& f) { set_height_row(*f.own, 7, 11.0); }},
    {"hide a new row", [](Fixture& f) { set_hidden_row(*f.first, 8, true); }},
    {"set a new column width", [](Fixture& f) { set_width_column(*f.copy, 6, 9.5); }},
    {"hide a new column", [](Fixture& f) { set_hidden_column(*f.own, 12, true); }},
    {"rename a sheet", [](Fixture& f) { set_sheet_name(*f.own, std::string(kNewLong)); }},
};

class AllocationFailure : public testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(AllocationFailure, LeavesTheBookAsItWas) {
    const Mutation& m = kMutations[std::get<0>(GetParam())];
    const bool kept_order = std::get<1>(GetParam());
    long failures = 0;
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE("allocation " + std::to_string(allowed) + " fails");
        Fixture f = make_fixture(kept_order);
        const std::string before = write_book_json(*f.book);
        bool failed = false;
        {
            FailingAllocation fail(allowed);
            try {
                m.run(f);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        expect_book_consistent(*f.book);
        if (!failed) {
            EXPECT_NE(write_book_json(*f.book), before) << "the mutation changed nothing";
            break;
        }
        ++failures;
        EXPECT_EQ(write_book_json(*f.book), before);
        if (HasFailure()) break;
        ASSERT_LT(allowed, 10000) << "the mutation never completes";
    }
    if (m.allocates) EXPECT_GT(failures, 0) << "no allocation was failed";
}

std::string mutation_name(const testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
    std::string name = kMutations[std::get<0>(info.param)].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + (std::get<1>(info.param) ? "_kept_order" : "_stale_order");
}

INSTANTIATE_TEST_SUITE_P(EveryMutation, AllocationFailure,
                         testing::Combine(testing::Range<size_t>(0, std::size(kMutations)), testing::Bool()),
                         mutation_name);

// The injection itself: without it these tests would pass vacuously.
TEST(FailingAllocation, FailsOperatorNewAndTheCellPool) {
    {
        FailingAllocation fail(0);
        EXPECT_THROW(delete new int(1), std::bad_alloc);
    }
    {
        FailingAllocation fail(0);
        EXPECT_THROW(Ref<Cell>::make(1u, uint16_t(1), CellValue::empty(), DataType::General), std::bad_alloc);
    }
    FailingAllocation fail(1);
    auto* first = new int(1);
    EXPECT_THROW(delete new int(2), std::bad_alloc);
    delete first;
}

}  // namespace
