/*
 * Sorts by pairing each record with its packed key, read once under the record's shared lock in
 * parallel, then sorting the pairs in parallel and writing the records back in key order.
 */
#include "cell_order.hpp"

#include <cstdint>
#include <functional>

#include "platform/pool.hpp"
#include "records.hpp"

namespace vorlix {

namespace {

struct KeyedCell {
    uint64_t key;
    Cell* cell;
    bool operator<(const KeyedCell& o) const noexcept {
        // std::less gives pointers a total order for equal keys.
        return key != o.key ? key < o.key : std::less<Cell*>()(cell, o.cell);
    }
};

}  // namespace

void sort_cells_by_coordinate(std::vector<Cell*>& cells) {
    const size_t n = cells.size();
    std::vector<KeyedCell> keys(n);
    parallel_for_index(n, [&](size_t i) {
        Cell* c = cells[i];
        SharedGuard g(c->lock);
        keys[i] = {pack_key(c->row, c->column), c};
    });
    parallel_sort(keys.begin(), keys.end());
    parallel_for_index(n, [&](size_t i) { cells[i] = keys[i].cell; });
}

}  // namespace vorlix
