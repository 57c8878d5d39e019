// Reading a Source inside a kernel: a plain source (contiguous elements of
// the kernel's type) is read where it lies, in one run; any other is
// converted chunk by chunk into a buffer on the stack, and the kernel runs its
// usual contiguous loop over each chunk, carrying its state from one to the
// next. Chunks start at multiples of the chunk length, which every block,
// vector and lane pattern of the kernels divides, so every element keeps the
// logical position (block or tail, lane) it has in a contiguous copy. Kernel
// sources only (compiled once per target).
#pragma once

#include <type_traits>

#include "arrays/source.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

// 8 KiB of T: one source's chunk and its converted copy stay in the
// first-level cache.
template <class T>
inline constexpr std::size_t kConvertChunk = 8192 / sizeof(T);

// Loops over two sources and a result convert 4 KiB at a time: both sources'
// chunks, their converted copies and the result's chunk fit the 32 KiB
// first-level cache together (8 KiB chunks overflowed it: int32 add at
// 65,536 ran 1.5 times NumPy's time instead of 1.2).
template <class T>
inline constexpr std::size_t kPairChunk = 4096 / sizeof(T);

// Loops bound by a dependency chain convert in shorter chunks, so that the
// conversion of the next one overlaps the chain of this one.
template <class T>
inline constexpr std::size_t kChainChunk = 1024 / sizeof(T);

template <class T, std::size_t Chunk = kConvertChunk<T>>
class Reader {
public:
    static constexpr std::size_t chunk = Chunk;

    explicit Reader(const Source& x) : x_(x), plain_(x.is_plain<T>()) {}

    bool plain() const { return plain_; }

    // Elements start .. start + count (count <= chunk unless plain). Throws
    // ConversionSignals where NumPy's cast could report an error.
    const T* read(std::size_t start, std::size_t count) {
        if (plain_) return static_cast<const T*>(x_.data) + start;
        if (convert(x_, start, count, buffer_)) throw ConversionSignals();
        return buffer_;
    }

    // A kernel that decides early still converts the rest of a checked
    // source, since NumPy's cast converts all of it.
    void finish(std::size_t start, std::size_t n) {
        if (!x_.is_checked<T>()) return;
        for (std::size_t i = start; i < n; i += Chunk) read(i, n - i < Chunk ? n - i : Chunk);
    }

private:
    Source x_;
    bool plain_;
    alignas(64) T buffer_[Chunk];
};

// body(start, count) over [0, n) in order: once when every source is plain,
// else once per chunk. A body that returns bool stops the loop with false.
template <std::size_t Chunk, class Body>
void in_chunks(std::size_t n, bool plain, Body&& body) {
    std::size_t step = plain ? n : Chunk;
    for (std::size_t i = 0; i < n; i += step) {
        std::size_t count = n - i < step ? n - i : step;
        if constexpr (std::is_same_v<decltype(body(i, count)), bool>) {
            if (!body(i, count)) return;
        } else {
            body(i, count);
        }
    }
}

}  // namespace tarnwick::TW_TARGET
