#include "python/ArrayCache.h"

#include <sys/mman.h>

namespace voltaris::python {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

ArrayCache& ArrayCache::instance() {
    // Never destroyed: arrays may be freed while the interpreter shuts down.
    static auto* cache = new ArrayCache;
    return *cache;
}

void* ArrayCache::take(std::size_t bytes, std::size_t& size) {
    size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    {
        std::lock_guard lock(mutex_);
        // A kept buffer up to a quarter larger than asked: reads of similar spans reuse each other's.
        if (const auto it = kept_.lower_bound(size); it != kept_.end() && it->first <= size + size / 4) {
            size = it->first;
            void* buffer = it->second;
            keptBytes_ -= size;
            kept_.erase(it);
            return buffer;
        }
    }
    void* buffer = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) return nullptr;
    madvise(buffer, size, MADV_HUGEPAGE);  // fewer faults and page-table entries, as numpy asks for its own
    return buffer;
}

void ArrayCache::give(void* buffer, std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        if (keptBytes_ + size <= kMaxKept) {
            madvise(buffer, size, MADV_FREE);
            kept_.emplace(size, buffer);
            keptBytes_ += size;
            return;
        }
    }
    munmap(buffer, size);
}

void ArrayCache::settle() {
    std::multimap<std::size_t, void*> unused;
    {
        std::lock_guard lock(mutex_);
        unused.swap(kept_);
        keptBytes_ = 0;
    }
    for (const auto& [size, buffer] : unused) munmap(buffer, size);
}

}  // namespace voltaris::python
