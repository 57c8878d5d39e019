#include "arrays/result_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tarnwick {

namespace {

constexpr std::size_t alignment = 64;

// Large results are written once from start to end; huge pages spare a page
// fault per 4 KiB on that first touch, as NumPy's allocator does.
void advise_huge_pages(void* p, std::size_t bytes) {
    constexpr std::size_t threshold = std::size_t(1) << 22, page = 4096;
    if (bytes < threshold) return;
    auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)start;
    (void)end;
#endif
}

}  // namespace

// A plain malloc block aligned inside: glibc hands the block just freed to
// the next request of the same size, so a loop of equal-sized results stays
// on pages the process already touched (posix_memalign often cannot reuse
// it and walks to fresh pages).
ResultBlock::ResultBlock(std::size_t bytes) : bytes_(bytes) {
    if (bytes > SIZE_MAX - alignment) throw std::bad_alloc();
    raw_ = std::malloc(bytes + alignment - 1);
    if (!raw_) throw std::bad_alloc();
    auto aligned = (reinterpret_cast<std::uintptr_t>(raw_) + alignment - 1) & ~(alignment - 1);
    data_ = reinterpret_cast<void*>(aligned);
    advise_huge_pages(data_, bytes);
}

void ResultBlock::free_block(void* raw) noexcept { std::free(raw); }

}  // namespace tarnwick
