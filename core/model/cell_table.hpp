// Open-addressing hash table of a sheet's cells, keyed by (row, column).
// Slots hold one counted reference each; the key is read from the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync.hpp"

namespace vorlix {

class Cell;

// An array of null slots. Large arrays come zeroed from the system (no pass
// to clear them) and on large pages where it grants them on request: their
// probes land at random, and with small pages each would also miss the
// address cache.
class SlotArray {
public:
    SlotArray() noexcept = default;
    explicit SlotArray(size_t n);  // n null slots; throws std::bad_alloc
    ~SlotArray();
    SlotArray(SlotArray&& o) noexcept;
    SlotArray& operator=(SlotArray&& o) noexcept;
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;

    Cell*& operator[](size_t i) noexcept { return p_[i]; }
    Cell* operator[](size_t i) const noexcept { return p_[i]; }
    Cell** begin() const noexcept { return p_; }
    Cell** end() const noexcept { return p_ + n_; }
    size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }

private:
    Cell** p_ = nullptr;
    size_t n_ = 0;
    bool mapped_ = false;  // from the system directly, not from malloc
};

class CellTable {
public:
    CellTable();
    ~CellTable();
    CellTable(const CellTable&) = delete;
    CellTable& operator=(const CellTable&) = delete;

    Cell* find(uint32_t row, uint16_t column) const noexcept;
    // The record's key must not be in the table yet. Does not allocate (and
    // so cannot fail) while the size stays within what reserve() was given.
    void insert(Ref<Cell> cell);
    // Files a record whose reference the caller hands over, under its known
    // key, without reading the record; room was reserved, so it cannot fail.
    void insert_reserved(Cell* cell, uint64_t key) noexcept;
    Ref<Cell> erase(uint32_t row, uint16_t column) noexcept;
    // Removes every record and hands the references over.
    std::vector<Ref<Cell>> take_all();
    void reserve(size_t n);
    // Empties the table without releasing the records: the caller has
    // already released the references the slots held.
    void forget_all() noexcept;
    // The same, keeping the slot array: what is inserted next, up to the
    // former size, needs no allocation.
    void forget_all_keeping_room() noexcept;

    // A second slot array for this table, which several threads fill at once
    // (each record under its future key) while the table itself stays as it
    // is; adopt() then swaps it in. How a change of many keys is prepared
    // without touching the table until nothing can fail any more.
    class Refill {
    public:
        explicit Refill(const CellTable& table);  // throws std::bad_alloc
        // Safe against concurrent place() calls on the same refill; the
        // refill holds at most as many records as the table did.
        void place(Cell* cell, uint64_t key) noexcept;
        // Asks for the home slot of a key that place() will take soon: the
        // slots are reached at random, so each first touch would wait.
        void prefetch(uint64_t key) const noexcept;

    private:
        friend class CellTable;
        SlotArray slots_;
        uint64_t seed_;
    };
    // Takes the refill's slots (holding `count` records, whose references the
    // caller hands over) in place of the current ones, whose references the
    // caller has already taken or released.
    void adopt(Refill&& refill, size_t count) noexcept;

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    template <class F>
    void for_each(F&& f) const {
        for (Cell* c : slots_)
            if (c) f(c);
    }

private:
    size_t slot_of(uint64_t key) const noexcept;
    void grow(size_t min_capacity);
    void place(Cell* c) noexcept;

    SlotArray slots_;
    size_t size_ = 0;
    uint64_t seed_;
};

}  // namespace vorlix
