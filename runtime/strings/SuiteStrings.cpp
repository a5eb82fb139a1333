// Shared string blocks: [int32 refcount][int32 length][units...][0], handle = first unit.
#include <suite/SuiteStrings.h>

#include "runtime/strings/RuntimeExport.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Relaxed ordering is enough, since the number is only reported by suite_str_live_blocks and
// guards no other data.
std::atomic<int64_t> g_liveBlocks{0};

constexpr size_t kHeader = 2 * sizeof(int32_t);

struct Header
{
    int32_t refCount;
    int32_t length;
};

template <typename Unit>
Header *headerOf(Unit *handle)
{
    return reinterpret_cast<Header *>(reinterpret_cast<char *>(handle) - kHeader);
}

template <typename Unit>
std::atomic_ref<int32_t> refOf(Unit *handle)
{
    // The count is a plain int32_t in the block. Other threads may hold the same handle, so the
    // shared count is reached through this atomic view.
    return std::atomic_ref<int32_t>(headerOf(handle)->refCount);
}

template <typename Unit>
Unit *newBlock(const Unit *units, size_t length)
{
    // Empty text gets no block. The string classes rely on this when they test for emptiness by
    // comparing the handle with null.
    if (length == 0)
        return nullptr;
    // Keeps the length within int32_t and the byte count below from overflowing. For 16-bit units
    // the limit is 1073741823 - 16 = 1073741807.
    if (length > static_cast<size_t>(INT32_MAX) / sizeof(Unit) - 16)
        throw std::bad_alloc();
    // Two UTF-16 units take 8 + 3 * 2 = 14 bytes, terminator included.
    void *raw = std::malloc(kHeader + (length + 1) * sizeof(Unit));
    if (!raw)
        throw std::bad_alloc();
    auto *header = static_cast<Header *>(raw);
    // The creator owns this first reference and must release it or pass it on.
    header->refCount = 1;
    header->length = static_cast<int32_t>(length);
    Unit *text = reinterpret_cast<Unit *>(static_cast<char *>(raw) + kHeader);
    // Null units with a length give a zeroed block of that size.
    if (units)
        std::memcpy(text, units, length * sizeof(Unit));
    else
        std::memset(text, 0, length * sizeof(Unit));
    text[length] = Unit(0);
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return text;
}

template <typename Unit>
Unit *addRef(Unit *handle)
{
    // Relaxed is enough because the caller already holds a reference, so the block cannot be freed
    // meanwhile.
    if (handle)
        refOf(handle).fetch_add(1, std::memory_order_relaxed);
    return handle;
}

template <typename Unit>
void release(Unit *handle)
{
    if (!handle)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Acquire-release ordering makes other owners' accesses to the block finish before it is
    // freed.
    if (refOf(handle).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::free(headerOf(handle));
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

template <typename Unit>
size_t lengthOf(Unit *handle)
{
    return handle ? static_cast<size_t>(headerOf(handle)->length) : 0;
}

template <typename Unit>
int32_t refCountOf(Unit *handle)
{
    // A snapshot: other threads may change the count before the caller looks at it.
    return handle ? refOf(handle).load(std::memory_order_acquire) : 0;
}

template <typename Unit>
void assign(Unit **target, Unit *source)
{
    if (!target)
        return;
    addRef(source);           // before releasing: source may be the same block
    // The target gets its new value before the old block is released, so it never points at freed
    // memory.
    Unit *old = *target;
    *target = source;
    release(old);
}

} // namespace

extern "C" {

SUITE_RUNTIME_EXPORT SuiteUStr suite_ustr_new(const char16_t *units, size_t length) { return newBlock(units, length); }
SUITE_RUNTIME_EXPORT SuiteAStr suite_astr_new(const char *bytes, size_t length) { return newBlock(bytes, length); }
SUITE_RUNTIME_EXPORT SuiteUStr suite_ustr_addref(SuiteUStr s) { return addRef(s); }
SUITE_RUNTIME_EXPORT SuiteAStr suite_astr_addref(SuiteAStr s) { return addRef(s); }
SUITE_RUNTIME_EXPORT void suite_ustr_release(SuiteUStr s) { release(s); }
SUITE_RUNTIME_EXPORT void suite_astr_release(SuiteAStr s) { release(s); }
SUITE_RUNTIME_EXPORT size_t suite_ustr_length(SuiteUStr s) { return lengthOf(s); }
SUITE_RUNTIME_EXPORT size_t suite_astr_length(SuiteAStr s) { return lengthOf(s); }
SUITE_RUNTIME_EXPORT int32_t suite_ustr_refcount(SuiteUStr s) { return refCountOf(s); }
SUITE_RUNTIME_EXPORT int32_t suite_astr_refcount(SuiteAStr s) { return refCountOf(s); }
SUITE_RUNTIME_EXPORT void suite_ustr_assign(SuiteUStr *target, SuiteUStr source) { assign(target, source); }
SUITE_RUNTIME_EXPORT void suite_astr_assign(SuiteAStr *target, SuiteAStr source) { assign(target, source); }
SUITE_RUNTIME_EXPORT int64_t suite_str_live_blocks(void) { return g_liveBlocks.load(std::memory_order_relaxed); }

}
