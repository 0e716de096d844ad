#include "cell_pool.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>

// The checking tools are told which blocks are handed out and which are free,
// so that they check this allocator rather than a stand-in: AddressSanitizer
// sees free blocks poisoned, valgrind's memcheck sees each handed-out block as
// a heap block of its own (a leaked cell is reported) and free ones as no-access.
#if defined(__SANITIZE_ADDRESS__)
#define VORLIX_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLIX_POOL_ASAN 1
#endif
#endif
#ifdef VORLIX_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif
// Only where assertions are on (the checked builds): a release build pays
// nothing for the client requests on its hot path.
#if !defined(NDEBUG) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VORLIX_POOL_VALGRIND 1
#endif
#endif

namespace vorlix::cell_pool {

namespace {
std::atomic<FailureProbe> failure_probe{nullptr};

void probe_allocation() {
    if (FailureProbe probe = failure_probe.load(std::memory_order_relaxed); probe && probe()) throw std::bad_alloc();
}
}  // namespace

void set_failure_probe(FailureProbe probe) noexcept { failure_probe.store(probe, std::memory_order_relaxed); }

#ifdef VORLIX_PLAIN_ALLOCATION

// Every block its own allocation (-DVORLIX_PLAIN_ALLOCATION=1), for comparisons.
void* allocate() {
    probe_allocation();
    return ::operator new(kBlockSize);
}
void deallocate(void* p) noexcept { ::operator delete(p); }

#else

namespace {

struct FreeNode {
    FreeNode* next;
};

void mark_handed_out(void* p) noexcept {
#ifdef VORLIX_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, kBlockSize);
#endif
#ifdef VORLIX_POOL_VALGRIND
    VALGRIND_MALLOCLIKE_BLOCK(p, kBlockSize, 0, 0);
#endif
    (void)p;
}

void mark_free(void* p) noexcept {
#ifdef VORLIX_POOL_VALGRIND
    VALGRIND_FREELIKE_BLOCK(p, 0);
#endif
#ifdef VORLIX_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(p, kBlockSize);
#endif
    (void)p;
}

// A block of a new chunk: free, but never handed out yet.
void mark_fresh(void* p) noexcept {
#ifdef VORLIX_POOL_VALGRIND
    VALGRIND_MAKE_MEM_NOACCESS(p, kBlockSize);
#endif
#ifdef VORLIX_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(p, kBlockSize);
#endif
    (void)p;
}

// The free list's link lives in the free block itself: the pool opens just
// that word around its own accesses (readable for a read, writable for a
// write) and closes it again.
class OpenLink {
public:
    OpenLink(FreeNode* n, [[maybe_unused]] bool for_reading) noexcept : n_(n) {
#ifdef VORLIX_POOL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(n_, sizeof(FreeNode));
#endif
#ifdef VORLIX_POOL_VALGRIND
        if (for_reading)
            VALGRIND_MAKE_MEM_DEFINED(n_, sizeof(FreeNode));
        else
            VALGRIND_MAKE_MEM_UNDEFINED(n_, sizeof(FreeNode));
#endif
    }
    ~OpenLink() {
#ifdef VORLIX_POOL_VALGRIND
        VALGRIND_MAKE_MEM_NOACCESS(n_, sizeof(FreeNode));
#endif
#ifdef VORLIX_POOL_ASAN
        ASAN_POISON_MEMORY_REGION(n_, sizeof(FreeNode));
#endif
    }
    OpenLink(const OpenLink&) = delete;
    OpenLink& operator=(const OpenLink&) = delete;

private:
    [[maybe_unused]] FreeNode* n_;
};

FreeNode* next_of(FreeNode* n) noexcept {
    OpenLink open(n, true);
    return n->next;
}

void set_next(FreeNode* n, FreeNode* next) noexcept {
    OpenLink open(n, false);
    n->next = next;
}

// Free blocks move between threads in batches of up to this many.
constexpr size_t kBatch = 2048;
// Blocks start this far into their chunk: memcheck files blocks by address,
// and a block at the chunk's own address would be taken for the chunk.
constexpr size_t kChunkLead = 8;

struct Batch {
    FreeNode* head = nullptr;
    size_t count = 0;
};

// Batches handed back by threads. Chunks are never returned to the system:
// their blocks are reused.
std::mutex store_mutex;
std::vector<Batch>* store = new std::vector<Batch>();  // never destroyed: used until exit
// Every chunk's start, so that leak checkers see the chunks as reachable.
std::vector<char*>* chunks = new std::vector<char*>();

Batch take_batch() {
    char* chunk;
    {
        std::lock_guard<std::mutex> g(store_mutex);
        if (!store->empty()) {
            Batch b = store->back();
            store->pop_back();
            return b;
        }
        chunks->reserve(chunks->size() + 1);  // may throw: before the chunk exists
        chunk = static_cast<char*>(std::malloc(kChunkLead + kBatch * kBlockSize));
        if (!chunk) throw std::bad_alloc();
        chunks->push_back(chunk);  // room reserved above
    }
    char* blocks = chunk + kChunkLead;
    Batch b;
    for (size_t i = kBatch; i-- > 0;) {
        auto* n = reinterpret_cast<FreeNode*>(blocks + i * kBlockSize);
        mark_fresh(n);
        set_next(n, b.head);
        b.head = n;
    }
    b.count = kBatch;
    return b;
}

// Never fails: a batch that cannot be recorded stays with its caller.
bool give_batch(Batch b) noexcept {
    try {
        std::lock_guard<std::mutex> g(store_mutex);
        store->push_back(b);
        return true;
    } catch (...) {
        return false;
    }
}

// Splits the first n nodes (n <= count) off the list.
Batch split(FreeNode*& head, size_t& count, size_t n) noexcept {
    Batch b{head, n};
    FreeNode* last = head;
    for (size_t i = 1; i < n; ++i) last = next_of(last);
    head = next_of(last);
    set_next(last, nullptr);
    count -= n;
    return b;
}

// Each thread keeps up to two batches of free blocks of its own.
struct Local {
    FreeNode* head = nullptr;
    size_t count = 0;
    bool ended = false;
    ~Local() {
        // An ending thread hands its blocks back.
        while (count) {
            Batch b = split(head, count, count < kBatch ? count : kBatch);
            if (!give_batch(b)) break;
        }
        ended = true;
    }
};

thread_local Local local;

// A forked child has only the forking thread. The fork waits for the store
// (the forking thread takes its lock), so the child inherits it whole and
// unlocked, never in the middle of another thread's update.
void lock_before_fork() noexcept { store_mutex.lock(); }
void unlock_after_fork() noexcept { store_mutex.unlock(); }
[[maybe_unused]] const bool fork_handler = pthread_atfork(lock_before_fork, unlock_after_fork, unlock_after_fork) == 0;

}  // namespace

void* allocate() {
    probe_allocation();
    Local& l = local;
    if (l.ended) {
        // Only during this thread's own teardown; freed into the pool like any block.
        void* p = ::operator new(kBlockSize);
        mark_handed_out(p);
        return p;
    }
    if (!l.head) {
        Batch b = take_batch();
        l.head = b.head;
        l.count = b.count;
    }
    FreeNode* n = l.head;
    l.head = next_of(n);
    --l.count;
    mark_handed_out(n);
    return n;
}

void deallocate(void* p) noexcept {
    Local& l = local;
    auto* n = static_cast<FreeNode*>(p);
    mark_free(n);
    if (l.ended) {
        // This thread has handed its blocks back already; pass this one on alone.
        set_next(n, nullptr);
        if (give_batch(Batch{n, 1})) return;
    }
    set_next(n, l.head);
    l.head = n;
    ++l.count;
    if (l.count >= 2 * kBatch && !l.ended) {
        // Let other threads reuse what this one frees.
        Batch b = split(l.head, l.count, kBatch);
        if (!give_batch(b)) {
            b.count = 0;
            FreeNode* last = b.head;
            while (FreeNode* next = next_of(last)) last = next;
            set_next(last, l.head);
            l.head = b.head;
            l.count += kBatch;
        }
    }
}

#endif

}  // namespace vorlix::cell_pool
