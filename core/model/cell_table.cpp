#include "cell_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <random>
#include <utility>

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

// Arrays from this size on are mapped from the system: zeroed already, and
// given large pages where the system grants them on request.
constexpr size_t kMappedBytes = size_t(4) << 20;
constexpr size_t kSlotBytes = sizeof(void*);  // a slot is one pointer

}  // namespace

SlotArray::SlotArray(size_t n) {
    if (n == 0) return;
    if (n > SIZE_MAX / kSlotBytes) throw std::bad_alloc();
    const size_t bytes = n * kSlotBytes;
    if (bytes >= kMappedBytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);  // only a hint: refused, the array works the same
#endif
        p_ = static_cast<Cell**>(p);
        mapped_ = true;
    } else {
        p_ = static_cast<Cell**>(::operator new(bytes));
        std::memset(p_, 0, bytes);
    }
    n_ = n;
}

SlotArray::~SlotArray() {
    if (!p_) return;
    if (mapped_)
        munmap(p_, n_ * kSlotBytes);
    else
        ::operator delete(p_);
}

SlotArray::SlotArray(SlotArray&& o) noexcept
    : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), mapped_(std::exchange(o.mapped_, false)) {}

SlotArray& SlotArray::operator=(SlotArray&& o) noexcept {
    SlotArray old(std::move(*this));
    p_ = std::exchange(o.p_, nullptr);
    n_ = std::exchange(o.n_, 0);
    mapped_ = std::exchange(o.mapped_, false);
    return *this;
}

CellTable::CellTable() : seed_(next_table_seed()) {}

CellTable::~CellTable() {
    for (Cell* c : slots_)
        if (c) Ref<Cell>::adopt(c);  // drops the slot's reference
}

namespace {

// Blocks of kBlockColumns neighbouring columns of one row hash to one random
// home and sit side by side from there: row-major work (filling, copying,
// scanning a row) then touches a few cache lines per row instead of one per
// cell. The home is a full 64-bit mix of the block and the table's seed: a
// plain multiply spread the structured keys of a rectangular sheet
// (row << 12 | block) so badly for some seeds that their runs grew thousands
// of slots long.
inline size_t home_slot(uint64_t key, uint64_t seed, size_t mask) noexcept {
    uint64_t x = (key >> kBlockShift) ^ seed;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return (size_t(x) + size_t(key & (kBlockColumns - 1))) & mask;
}

}  // namespace

size_t CellTable::slot_of(uint64_t key) const noexcept { return home_slot(key, seed_, slots_.size() - 1); }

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
    SlotArray old(cap);
    std::swap(old, slots_);
    for (Cell* c : old)
        if (c) place(c);
}

void CellTable::reserve(size_t n) { grow(n); }

void CellTable::forget_all() noexcept {
    slots_ = SlotArray();
    size_ = 0;
}

void CellTable::forget_all_keeping_room() noexcept {
    if (!slots_.empty()) std::memset(slots_.begin(), 0, slots_.size() * kSlotBytes);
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

CellTable::Refill::Refill(const CellTable& table) : slots_(table.slots_.size()), seed_(table.seed_) {}

void CellTable::Refill::place(Cell* cell, uint64_t key) noexcept {
    // Linear probing with a compare-and-swap per slot: slots only ever go
    // from empty to full, so every record still lies on the unbroken run
    // from its home, whichever thread filed what first.
    const size_t mask = slots_.size() - 1;
    for (size_t i = home_slot(key, seed_, mask);; i = (i + 1) & mask) {
        std::atomic_ref<Cell*> slot(slots_[i]);
        Cell* expected = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(expected, cell, std::memory_order_relaxed))
            return;
    }
}

void CellTable::Refill::prefetch(uint64_t key) const noexcept {
    __builtin_prefetch(slots_.begin() + home_slot(key, seed_, slots_.size() - 1), 1);
}

void CellTable::adopt(Refill&& refill, size_t count) noexcept {
    slots_ = std::move(refill.slots_);
    size_ = count;
}

}  // namespace vorlix
