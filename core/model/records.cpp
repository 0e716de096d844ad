#include "records.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "cell_order.hpp"
#include "platform/pool.hpp"

namespace vorlix {

static_assert(sizeof(Cell) <= cell_pool::kBlockSize && alignof(Cell) <= 8, "cell blocks hold one record");

void* Cell::operator new(size_t) { return cell_pool::allocate(); }

void Cell::operator delete(void* p) noexcept { cell_pool::deallocate(p); }

Cell::Cell(const Cell& o)
    : RefCounted(o),
      row(o.row),
      column(o.column),
      dtype(o.dtype),
      value(o.value),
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
    while (v != 255 && !tables.compare_exchange_weak(v, uint8_t(v + 1), std::memory_order_acq_rel)) {}
}

void Cell::drop_table_hold() noexcept {
    uint8_t v = tables.load(std::memory_order_relaxed);
    // A saturated count stays saturated: the record is treated as shared for good.
    while (v != 255 && v != 0 && !tables.compare_exchange_weak(v, uint8_t(v - 1), std::memory_order_acq_rel)) {}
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

namespace {

// Runs body(k, begin, end) for the chunks [k * chunk, min(n, (k + 1) * chunk))
// of [0, n), on the pool when n is large enough. Each chunk runs whole or not
// at all.
template <class F>
void for_chunks(size_t n, size_t chunk, F&& body) {
    const size_t chunks = (n + chunk - 1) / chunk;
    if (chunks <= 1 || !pool::worth_it(n)) {
        for (size_t k = 0; k < chunks; ++k) body(k, k * chunk, std::min(n, (k + 1) * chunk));
        return;
    }
    pool::run([&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, chunks, 1),
                                  [&](const oneapi::tbb::blocked_range<size_t>& r) {
                                      for (size_t k = r.begin(); k != r.end(); ++k)
                                          body(k, k * chunk, std::min(n, (k + 1) * chunk));
                                  });
    });
}

}  // namespace

void Sheet::delete_band(bool rows, uint32_t idx, uint32_t amount) {
    // Nothing lies in the band or beyond it: nothing changes.
    if (amount == 0 || cells.empty() || idx > (rows ? max_row_ : uint32_t(max_column_))) return;
    const uint64_t end = uint64_t(idx) + amount;  // may pass the last row/column
    std::vector<Cell*>* kept = order_.load(std::memory_order_relaxed);

    // First everything that can fail, with the sheet and its records as they
    // were: the list of records, the copies for records another sheet
    // shares, an empty slot array for the table and room for the tallies.
    std::vector<Cell*> walked;
    if (!kept) {
        walked.reserve(cells.size());
        cells.for_each([&](Cell* c) { walked.push_back(c); });
    }
    std::vector<Cell*>& seq = kept ? *kept : walked;  // every record of the table
    const size_t n = seq.size();
    // One chunk (no pool) for small sheets; asking for the chunk size starts the pool.
    const size_t chunk = pool::worth_it(n) ? std::max<size_t>(pool::kSerialGrain, pool::chunk_size(n)) : n;
    const size_t chunks = (n + chunk - 1) / chunk;
    struct ChunkTally {
        size_t kept = 0;
        uint32_t top_row = 0;
        uint16_t top_column = 0;
        bool done = false;
        // A moving record that another sheet's table also files under its old
        // coordinate is not moved: this sheet gets a copy of its own, made
        // here, already at the new coordinate. (index in seq, copy)
        std::vector<std::pair<size_t, Cell*>> copies;
    };
    std::vector<ChunkTally> tally(chunks);
    auto drop_copies = [&] {
        for (ChunkTally& t : tally)
            for (auto& [i, own] : t.copies) Ref<Cell>::adopt(own);
    };
    std::optional<CellTable::Refill> refill;
    try {
        if (may_share_cells.load(std::memory_order_relaxed)) {
            for_chunks(n, chunk, [&](size_t k, size_t begin, size_t stop) {
                auto& copies = tally[k].copies;
                for (size_t i = begin; i < stop; ++i) {
                    Cell* c = seq[i];
                    const uint32_t v = rows ? c->row : c->column;
                    if (v < end || !c->held_by_other_tables()) continue;
                    if (copies.size() == copies.capacity()) copies.reserve(std::max<size_t>(8, copies.size() * 2));
                    Ref<Cell> own;
                    {
                        SharedGuard cg(c->lock);  // the other sheet may be changing its fields
                        own = Ref<Cell>::make(*c);
                    }
                    if (rows)
                        own->row = v - amount;
                    else
                        own->column = uint16_t(v - amount);
                    copies.emplace_back(i, own.leak());
                }
            });
        }
        refill.emplace(cells);
    } catch (...) {
        drop_copies();
        throw;
    }

    // Then the change itself, which cannot fail: one pass over the records,
    // on the pool. Coordinates change only under this sheet's exclusive lock,
    // which the caller holds, so they are read without the records' own
    // locks; a record moves under its own lock, as handles read it under that
    // lock. The refilled table takes the survivors' counted references (the
    // old slots' ones, handed over); removed records lose theirs, replaced
    // shared records theirs to their copies. Survivors close up within their
    // chunk, and the chunks close up after. A chunk the pool failed to start
    // (scheduling is all that can fail there) runs here afterwards.
    auto rewrite_chunk = [&](size_t k, size_t begin, size_t stop) noexcept {
        ChunkTally& t = tally[k];
        size_t next_copy = 0;
        size_t out = begin;
        // Each survivor's home slot is asked for this many records ahead.
        constexpr size_t kAhead = 16;
        auto new_key = [&](const Cell* c) {
            const uint32_t v = rows ? c->row : c->column;
            if (v < end) return pack_key(c->row, c->column);  // (in the band: a wasted prefetch)
            return rows ? pack_key(c->row - amount, c->column) : pack_key(c->row, uint16_t(c->column - amount));
        };
        for (size_t i = begin; i < std::min(stop, begin + kAhead); ++i) refill->prefetch(new_key(seq[i]));
        for (size_t i = begin; i < stop; ++i) {
            if (i + kAhead < stop) refill->prefetch(new_key(seq[i + kAhead]));
            Cell* c = seq[i];
            const uint32_t v = rows ? c->row : c->column;
            if (v >= idx && v < end) {
                c->drop_table_hold();
                Ref<Cell>::adopt(c);  // the table's reference; handles may keep the record
                continue;
            }
            if (v >= end) {
                if (next_copy < t.copies.size() && t.copies[next_copy].first == i) {
                    Cell* own = t.copies[next_copy++].second;
                    c->drop_table_hold();
                    Ref<Cell>::adopt(c);  // the other sheet keeps its own reference
                    own->add_table_hold();
                    c = own;
                } else {
                    ExclusiveGuard cg(c->lock);
                    if (rows)
                        c->row = v - amount;
                    else
                        c->column = uint16_t(v - amount);
                }
            }
            refill->place(c, pack_key(c->row, c->column));
            t.top_row = std::max(t.top_row, c->row);
            t.top_column = std::max(t.top_column, c->column);
            seq[out++] = c;
        }
        t.kept = out - begin;
        t.done = true;
    };
    try {
        for_chunks(n, chunk, rewrite_chunk);
    } catch (...) {
        for (size_t k = 0; k < chunks; ++k)
            if (!tally[k].done) rewrite_chunk(k, k * chunk, std::min(n, (k + 1) * chunk));
    }
    size_t survivors = 0;
    uint32_t top_row = 0;
    uint16_t top_column = 0;
    for (size_t k = 0; k < chunks; ++k) {
        const ChunkTally& t = tally[k];
        // Moves towards the front (survivors <= k * chunk): a forward copy is safe.
        if (survivors != k * chunk)
            std::copy_n(seq.begin() + ptrdiff_t(k * chunk), t.kept, seq.begin() + ptrdiff_t(survivors));
        survivors += t.kept;
        top_row = std::max(top_row, t.top_row);
        top_column = std::max(top_column, t.top_column);
    }
    seq.resize(survivors);  // shrinks: no allocation
    cells.adopt(std::move(*refill), survivors);
    max_row_ = top_row;
    max_column_ = top_column;
}

}  // namespace vorlix
