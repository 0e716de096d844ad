#include "records.hpp"

#include <algorithm>
#include <memory>

#include "cell_order.hpp"

namespace vorlix {

static_assert(sizeof(Cell) <= cell_pool::kBlockSize && alignof(Cell) <= 8, "cell blocks hold one record");

void* Cell::operator new(size_t) { return cell_pool::allocate(); }

void Cell::operator delete(void* p) noexcept { cell_pool::deallocate(p); }

Cell::Cell(const Cell& o)
    : RefCounted(o), row(o.row), column(o.column), dtype(o.dtype), value(o.value),
      extra(o.extra ? std::make_unique<CellExtra>(*o.extra) : nullptr) {}

void Cell::set_data_type_text(std::string_view t) {
    const DataType code = data_type_from_name(t);
    if (code == DataType::Other) {
        std::string text(t);  // allocated before anything changes
        ensure_extra().data_type = std::move(text);
    } else if (extra) {
        extra->data_type.clear();
        drop_extra_if_empty();
    }
    dtype = code;
}

void Cell::assign_value(CellValue v) {
    value = std::move(v);
    dtype = data_type_of(value.kind());
    if (extra) {
        extra->formula.reset();
        extra->data_type.clear();
        drop_extra_if_empty();
    }
}

void Cell::set_formula(std::string f) {
    CellExtra& e = ensure_extra();
    e.formula = std::move(f);
    e.data_type.clear();
    dtype = DataType::Formula;
}

void Cell::add_table_hold() noexcept {
    uint8_t v = tables.load(std::memory_order_relaxed);
    if (v == 0) {
        // A record no table holds yet is not reachable from another sheet.
        tables.store(1, std::memory_order_release);
        return;
    }
    while (v != 255 && !tables.compare_exchange_weak(v, uint8_t(v + 1), std::memory_order_acq_rel)) {
    }
}

void Cell::drop_table_hold() noexcept {
    uint8_t v = tables.load(std::memory_order_relaxed);
    // A saturated count stays saturated: the record is treated as shared for good.
    while (v != 255 && v != 0 && !tables.compare_exchange_weak(v, uint8_t(v - 1), std::memory_order_acq_rel)) {
    }
}

Sheet::~Sheet() {
    // The kept order is close to allocation order: releasing along it walks
    // memory front to back instead of hopping around the table.
    std::unique_ptr<std::vector<Cell*>> order(order_.exchange(nullptr, std::memory_order_acquire));
    if (order && order->size() == cells.size()) {
        for (Cell* c : *order) {
            c->drop_table_hold();
            Ref<Cell>::adopt(c);
        }
        cells.forget_all();
    } else {
        cells.for_each([](Cell* c) { c->drop_table_hold(); });
    }
}

const std::vector<Cell*>& Sheet::ordered_cells() const {
    if (const std::vector<Cell*>* kept = order_.load(std::memory_order_acquire)) return *kept;
    auto fresh = std::make_unique<std::vector<Cell*>>();
    fresh->reserve(cells.size());
    cells.for_each([&](Cell* c) { fresh->push_back(c); });
    sort_cells_by_coordinate(*fresh);
    std::vector<Cell*>* expected = nullptr;
    if (order_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh.release();
    // Another reader published first; both sorted the same table.
    return *expected;
}

void Sheet::insert_cell(Ref<Cell> cell) {
    Cell* c = cell.get();
    std::vector<Cell*>* order = order_.load(std::memory_order_relaxed);
    // Row-major appends extend the kept order; anything else makes it stale.
    const bool extends =
        order && (order->empty() || pack_key(order->back()->row, order->back()->column) < pack_key(c->row, c->column));
    // Room first: past this point nothing allocates, so nothing can fail halfway.
    cells.reserve(cells.size() + 1);
    if (extends && order->size() == order->capacity()) order->reserve(std::max<size_t>(16, order->size() * 2));
    c->add_table_hold();
    cells.insert(std::move(cell));
    max_row_ = std::max(max_row_, c->row);
    max_column_ = std::max(max_column_, c->column);
    if (extends) {
        order->push_back(c);
    } else if (order) {
        invalidate_order();
    }
}

Ref<Cell> Sheet::remove_cell(uint64_t key) noexcept {
    Ref<Cell> removed = cells.erase(uint32_t(key >> 16), uint16_t(key & 0xFFFF));
    if (removed) {
        removed->drop_table_hold();
        invalidate_order();
        if (removed->row == max_row_ || removed->column == max_column_) recompute_extent();
    }
    return removed;
}

void Sheet::reserve_cells(size_t n) {
    cells.reserve(cells.size() + n);
    std::vector<Cell*>* order = order_.load(std::memory_order_relaxed);
    if (order && order->capacity() - order->size() < n) {
        // Grow by at least half: appending row after row stays linear.
        order->reserve(std::max(order->size() + n, order->capacity() + order->capacity() / 2));
    }
}

void Sheet::insert_appended(const std::vector<FreshCell>& fresh) noexcept {
    if (fresh.empty()) return;
    uint16_t widest = max_column_;
    for (const FreshCell& f : fresh) {
        cells.insert_reserved(f.cell, f.key);
        widest = std::max(widest, uint16_t(f.key & 0xFFFF));
    }
    max_row_ = std::max(max_row_, uint32_t(fresh.back().key >> 16));
    max_column_ = widest;
    if (std::vector<Cell*>* order = order_.load(std::memory_order_relaxed)) {
        if (order->empty() || pack_key(order->back()->row, order->back()->column) < fresh.front().key) {
            for (const FreshCell& f : fresh) order->push_back(f.cell);  // room reserved above
        } else {
            invalidate_order();
        }
    }
}

void Sheet::recompute_extent() noexcept {
    // Coordinates change only under the sheet's exclusive lock, which the
    // callers hold, so the records need no locks of their own here.
    uint32_t r = 0;
    uint16_t c = 0;
    cells.for_each([&](const Cell* cell) {
        r = std::max(r, cell->row);
        c = std::max(c, cell->column);
    });
    max_row_ = r;
    max_column_ = c;
}

void Sheet::delete_band(bool rows, uint32_t idx, uint32_t amount) {
    if (amount == 0) return;
    const uint64_t end = uint64_t(idx) + amount;  // may pass the last row/column
    std::vector<Cell*>* kept = order_.load(std::memory_order_relaxed);
    // Coordinates change only under this sheet's exclusive lock, which the
    // caller holds: they are read here without the records' own locks.
    auto coordinate = [rows](const Cell* c) -> uint32_t { return rows ? c->row : c->column; };

    // First everything that can fail. No record changes until all of it is in
    // hand; the table and the kept order are then rewritten within the room
    // they already have. Walking the kept order (when there is one) keeps the
    // survivors in order: the shift preserves (row, column) order.
    std::vector<Cell*> walked;
    if (!kept) {
        walked.reserve(cells.size());
        cells.for_each([&](Cell* c) { walked.push_back(c); });
    }
    std::vector<Cell*>& seq = kept ? *kept : walked;  // every record of the table
    // A moving record that another sheet's table also files under its old
    // coordinate is not moved: this sheet gets a copy of its own, made here.
    // (Rare, so one vector of pairs; in-band records need no copy.)
    std::vector<std::pair<Cell*, Cell*>> copies;  // (shared record, this sheet's copy)
    bool any_removed = false;
    try {
        for (Cell* c : seq) {
            const uint32_t v = coordinate(c);
            if (v < idx) continue;
            if (v < end) {
                any_removed = true;
                continue;
            }
            if (c->held_by_other_tables()) {
                if (copies.size() == copies.capacity()) copies.reserve(std::max<size_t>(16, copies.size() * 2));
                SharedGuard cg(c->lock);  // the other sheet may be changing its fields
                copies.emplace_back(c, Ref<Cell>::make(*c).leak());
            }
        }
    } catch (...) {
        for (auto& [shared, own] : copies) Ref<Cell>::adopt(own);
        throw;
    }
    if (!any_removed && copies.empty()) {
        // Nothing lies in the band: is anything beyond it?
        bool moves = false;
        for (const Cell* c : seq) moves |= coordinate(c) > idx;
        if (!moves) return;
    }

    // Then the change itself, which cannot fail. The table keeps its counted
    // references: a survivor's moves with it to its new slot, a removed
    // record's is dropped, a replaced shared record's goes to its copy.
    cells.forget_all_keeping_room();
    uint32_t top_row = 0;
    uint16_t top_column = 0;
    size_t out = 0;
    size_t next_copy = 0;
    auto file = [&](Cell* c) noexcept {
        const uint64_t key = pack_key(c->row, c->column);
        cells.insert_reserved(c, key);
        top_row = std::max(top_row, c->row);
        top_column = std::max(top_column, c->column);
        seq[out++] = c;
    };
    for (size_t i = 0, n = seq.size(); i < n; ++i) {
        Cell* c = seq[i];
        const uint32_t v = coordinate(c);
        if (v < idx) {
            file(c);
            continue;
        }
        if (v < end) {
            c->drop_table_hold();
            Ref<Cell>::adopt(c);  // the table's reference; handles may keep the record
            continue;
        }
        if (next_copy < copies.size() && copies[next_copy].first == c) {
            Cell* own = copies[next_copy++].second;
            c->drop_table_hold();
            Ref<Cell>::adopt(c);  // the other sheet still holds it
            own->add_table_hold();
            c = own;
        }
        {
            ExclusiveGuard cg(c->lock);  // handles read coordinates under it
            if (rows) c->row = v - amount; else c->column = uint16_t(v - amount);
        }
        file(c);
    }
    if (kept) {
        kept->resize(out);  // shrinks: no allocation
    }
    max_row_ = top_row;
    max_column_ = top_column;
}

}  // namespace vorlix
