// The array types every operation takes and returns, what a kernel reads from
// an input, and how a result buffer is made and handed to NumPy.
#pragma once

#include <nanobind/ndarray.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick {

namespace nb = nanobind;

// Inputs are declared writable (T, not const T): it keeps the rendered
// signatures plain, and a read-only array is refused with the usual TypeError.
template <class T>
using InArray = nb::ndarray<T, nb::c_contig>;
template <class T>
using InMatrix = nb::ndarray<T, nb::ndim<2>, nb::c_contig>;
template <class T>
using OutArray = nb::ndarray<nb::numpy, T, nb::ndim<1>>;
template <class T>
using OutMatrix = nb::ndarray<nb::numpy, T, nb::ndim<2>>;

// Refuses memory the host cannot read (an array imported through DLPack from
// another device) before anything is read or allocated.
template <class Array>
void require_host_memory(const Array& a, const char* op) {
    if (a.device_type() != nb::device::cpu::value)
        throw std::invalid_argument(std::string(op) + ": array memory is not on the CPU (DLPack device type " +
                                    std::to_string(a.device_type()) + ")");
}

// n, the first extent. A zero-dimensional array counts as one element; an
// array whose later extent is 0 holds fewer than n elements and is refused.
template <class T>
std::size_t element_count(const InArray<T>& a, const char* op) {
    require_host_memory(a, op);
    if (a.ndim() == 0) return 1;
    std::size_t n = a.shape(0);
    for (std::size_t d = 1; d < a.ndim(); ++d)
        if (a.shape(d) == 0 && n != 0)
            throw std::invalid_argument(std::string(op) + ": array holds no elements but its first extent is " +
                                        std::to_string(n));
    return n;
}

// n of an input that must hold at least one element; an empty one throws
// std::runtime_error("<op>: zero-length input") before anything is read.
template <class T>
std::size_t nonempty_count(const InArray<T>& a, const char* op) {
    std::size_t n = element_count(a, op);
    if (n == 0) throw std::runtime_error(std::string(op) + ": zero-length input");
    return n;
}

// A 64-byte-aligned buffer of count values, owned from the start by a capsule
// that frees it, so every path that drops the capsule releases the memory.
template <class T>
class ResultBuffer {
public:
    explicit ResultBuffer(std::size_t count) : count_(count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        std::size_t bytes = count * sizeof(T);
        void* p = nullptr;
        // One byte for an empty result: the capsule cannot hold a null pointer.
        if (posix_memalign(&p, 64, bytes ? bytes : 1) != 0) throw std::bad_alloc();
        advise_huge_pages(p, bytes);
        try {
            owner_ = nb::capsule(p, [](void* q) noexcept { std::free(q); });
        } catch (...) {
            std::free(p);
            throw;
        }
        data_ = static_cast<T*>(p);
    }

    T* data() const { return data_; }

    // The array takes its own reference to the capsule; the buffer's is dropped
    // here, so the array is the capsule's only holder.
    OutArray<T> array() && {
        OutArray<T> a(data_, {count_}, owner_);
        owner_.reset();
        return a;
    }
    OutMatrix<T> matrix(std::size_t rows, std::size_t cols) && {
        OutMatrix<T> a(data_, {rows, cols}, owner_);
        owner_.reset();
        return a;
    }

private:
    // Large results are written once from start to end; huge pages spare a
    // page fault per 4 KiB on that first touch, as NumPy's allocator does.
    static void advise_huge_pages(void* p, std::size_t bytes) {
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

    T* data_ = nullptr;
    std::size_t count_;
    nb::capsule owner_;
};

}  // namespace tarnwick
