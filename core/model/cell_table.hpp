// Open-addressing hash table of a sheet's cells, keyed by (row, column).
// Slots hold one counted reference each; the key is read from the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "sync.hpp"

namespace vorlix {

class Cell;

// Allocates the slot arrays. A large table is probed at random, so each probe
// would also miss the address cache with small pages: arrays of several
// megabytes ask the system for large pages where it grants them on request.
void* allocate_slots(size_t bytes);
void free_slots(void* p) noexcept;

template <class T>
struct SlotAllocator {
    using value_type = T;
    SlotAllocator() noexcept = default;
    template <class U>
    SlotAllocator(const SlotAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_slots(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { free_slots(p); }
    template <class U>
    bool operator==(const SlotAllocator<U>&) const noexcept { return true; }
};
using SlotArray = std::vector<Cell*, SlotAllocator<Cell*>>;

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
