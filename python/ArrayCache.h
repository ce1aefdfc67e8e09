#pragma once
// Memory for the large arrays read from recordings. Memory fresh from the
// system comes cleared, and for a read of hours the kernel's clearing costs
// about as much as the reading itself. A freed array's memory is kept for the
// next read instead: marked so the kernel may take it back under memory
// pressure (it then comes back cleared, as fresh memory would), handed out
// again unless the kernel did, and given back for good by the next read that
// does not use it.
#include <cstddef>
#include <map>
#include <mutex>

namespace voltaris::python {

class ArrayCache {
public:
    // Smaller arrays are left to numpy's own allocator.
    static constexpr std::size_t kMinBytes = std::size_t{2} << 20;
    // At most this much is kept between reads.
    static constexpr std::size_t kMaxKept = std::size_t{1} << 30;

    static ArrayCache& instance();

    // A buffer of at least `bytes` (kMinBytes or more), 2 MiB aligned, and its
    // size; nullptr when the system has no memory.
    void* take(std::size_t bytes, std::size_t& size);
    // Back from a freed array.
    void give(void* buffer, std::size_t size);
    // After a read has taken its buffers: what it did not take goes back to the system.
    void settle();

private:
    std::mutex mutex_;
    std::multimap<std::size_t, void*> kept_;  // by size
    std::size_t keptBytes_ = 0;
};

}  // namespace voltaris::python
