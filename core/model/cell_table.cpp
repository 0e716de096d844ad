#include "cell_table.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <random>

#include <sys/mman.h>

#include "records.hpp"

namespace vorlix {

namespace {

std::atomic<uint64_t> seed_base{0};
std::atomic<uint64_t> seed_counter{0};

uint64_t next_table_seed() {
    // One random base per process, then a distinct odd multiplier per table.
    // Set by compare-and-swap rather than a guarded static: no thread ever
    // waits for another here (a forked child could wait for good).
    uint64_t base = seed_base.load(std::memory_order_acquire);
    if (base == 0) {
        std::random_device rd;
        uint64_t mine = ((uint64_t(rd()) << 32) ^ rd()) | 1;
        if (seed_base.compare_exchange_strong(base, mine, std::memory_order_acq_rel)) base = mine;
    }
    uint64_t x = base + seed_counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x | 1;
}

inline uint64_t key_of(const Cell* c) noexcept { return pack_key(c->row, c->column); }

constexpr unsigned kBlockShift = 4;
constexpr uint64_t kBlockColumns = uint64_t(1) << kBlockShift;

}  // namespace

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
}

void* allocate_slots(size_t bytes) {
    if (bytes < 2 * kLargePage) {
        if (void* p = std::malloc(bytes)) return p;
        throw std::bad_alloc();
    }
    // Aligned to a large page and a whole number of them, so that every part
    // of the array can be backed by one.
    const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void* p = std::aligned_alloc(kLargePage, rounded);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);  // only a hint: refused, the array still works
#endif
    return p;
}

void free_slots(void* p) noexcept { std::free(p); }

CellTable::CellTable() : seed_(next_table_seed()) {}

CellTable::~CellTable() {
    for (Cell* c : slots_)
        if (c) Ref<Cell>::adopt(c);  // drops the slot's reference
}

size_t CellTable::slot_of(uint64_t key) const noexcept {
    // Blocks of kBlockColumns neighbouring columns of one row hash to one
    // random home and sit side by side from there: row-major work (filling,
    // copying, scanning a row) then touches a few cache lines per row instead
    // of one per cell. The home is a full 64-bit mix of the block and the
    // table's seed: a plain multiply spread the structured keys of a
    // rectangular sheet (row << 12 | block) so badly for some seeds that
    // their runs grew thousands of slots long.
    uint64_t x = (key >> kBlockShift) ^ seed_;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return (size_t(x) + size_t(key & (kBlockColumns - 1))) & (slots_.size() - 1);
}

Cell* CellTable::find(uint32_t row, uint16_t column) const noexcept {
    if (slots_.empty()) return nullptr;
    const uint64_t key = pack_key(row, column);
    const size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key);; i = (i + 1) & mask) {
        Cell* c = slots_[i];
        if (!c) return nullptr;
        if (key_of(c) == key) return c;
    }
}

void CellTable::place(Cell* c) noexcept {
    const size_t mask = slots_.size() - 1;
    size_t i = slot_of(key_of(c));
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = c;
}

void CellTable::grow(size_t min_capacity) {
    size_t cap = slots_.empty() ? 16 : slots_.size();
    // Keep the load at or below 3/4.
    while (cap * 3 < min_capacity * 4) cap *= 2;
    if (cap == slots_.size()) return;
    SlotArray old(cap, nullptr);
    old.swap(slots_);
    for (Cell* c : old)
        if (c) place(c);
}

void CellTable::reserve(size_t n) { grow(n); }

void CellTable::forget_all() noexcept {
    SlotArray().swap(slots_);
    size_ = 0;
}

void CellTable::forget_all_keeping_room() noexcept {
    std::fill(slots_.begin(), slots_.end(), nullptr);
    size_ = 0;
}

void CellTable::insert(Ref<Cell> cell) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow(size_ + 1);
    place(cell.leak());
    ++size_;
}

void CellTable::insert_reserved(Cell* cell, uint64_t key) noexcept {
    const size_t mask = slots_.size() - 1;
    size_t i = slot_of(key);
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = cell;
    ++size_;
}

Ref<Cell> CellTable::erase(uint32_t row, uint16_t column) noexcept {
    if (slots_.empty()) return {};
    const uint64_t key = pack_key(row, column);
    const size_t mask = slots_.size() - 1;
    size_t i = slot_of(key);
    for (;; i = (i + 1) & mask) {
        if (!slots_[i]) return {};
        if (key_of(slots_[i]) == key) break;
    }
    Ref<Cell> out = Ref<Cell>::adopt(slots_[i]);
    slots_[i] = nullptr;
    --size_;
    // Backward-shift deletion keeps every probe chain unbroken.
    size_t hole = i;
    for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
        size_t home = slot_of(key_of(slots_[j]));
        // Move slots_[j] into the hole when its home lies cyclically outside (hole, j].
        bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!between) {
            slots_[hole] = slots_[j];
            slots_[j] = nullptr;
            hole = j;
        }
    }
    return out;
}

std::vector<Ref<Cell>> CellTable::take_all() {
    std::vector<Ref<Cell>> out;
    out.reserve(size_);
    for (Cell*& c : slots_) {
        if (c) out.push_back(Ref<Cell>::adopt(std::exchange(c, nullptr)));
    }
    size_ = 0;
    return out;
}

}  // namespace vorlix
