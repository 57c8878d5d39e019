// The array types every operation takes and returns, what a kernel reads from
// an input, and how a result buffer is made and handed to NumPy.
#pragma once

#include <nanobind/ndarray.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "arrays/extents.h"
#include "arrays/numpy_bridge.h"
#include "arrays/result_memory.h"

namespace tarnwick {

namespace nb = nanobind;

// An array argument. Its import rules are those of the nanobind declaration
// Decl: an exact numpy.ndarray that already satisfies them is read in place
// through NumPy's C API, anything else is imported by nanobind (DLPack, the
// buffer protocol, conversion through astype), see array_casters.h. With
// ReadsConverted, an exact ndarray that the second pass would convert is read
// where it lies instead, through source(), and converted by the kernel as it
// reads; data() is for the other kind only.
// Where an argument stands among an operation's two array arguments, for the
// pass without conversion (array_casters.h); any: an argument of another kind
// of operation.
enum class Position { any, first, second };

template <class Decl, bool ReadsConverted = false, Position Pos = Position::any>
class InputArray {
public:
    using Scalar = typename Decl::Scalar;
    static constexpr int rank = Decl::Config::N;  // -1: any
    static constexpr bool reads_converted = ReadsConverted;

    InputArray() = default;

    Scalar* data() const
        requires(!ReadsConverted)
    {
        return data_;
    }
    SourceOf<Scalar> source() const { return {{data_, stride_, dtype_}}; }
    // Of a matrix: element (i, i) for i = 0, 1, ...
    SourceOf<Scalar> diagonal() const { return {{data_, row_stride_ + stride_, dtype_}}; }

    // Whether the kernel's conversion of this argument meets a value on which
    // NumPy's cast could report a floating-point error.
    bool conversion_signals() const {
        SourceOf<Scalar> x = source();
        if (!x.template is_checked<Scalar>()) return false;
        return TW_DISPATCH(conversion_signals, x, ndim() == 0 ? 1 : shape(0), dtype_of<Scalar>());
    }

    bool taken_early() const { return taken_early_; }

    // Replaces an argument read converted by NumPy's cast of it, as the
    // second pass would have made it: its warnings, and when it fails (a
    // warning made an error), the next overload.
    void take_numpy_cast() {
        if (source().plain()) return;
        numpy_bridge::View v;
        if (!numpy_bridge::cast_copy(numpy_array_.ptr(), numpy_bridge::element_of<Scalar>(), v))
            throw nb::next_overload();
        *this = InputArray(v, nb::steal(v.converted));
    }
    std::size_t ndim() const { return extents_.ndim(); }
    // Extent 0 or 1, once require_readable has passed.
    std::size_t shape(std::size_t i) const { return static_cast<std::size_t>(extents_.leading(i)); }
    const Extents& extents() const { return extents_; }
    std::int32_t device_type() const { return device_type_; }

private:
    template <class, class>
    friend struct nb::detail::type_caster;

    InputArray(const numpy_bridge::View& v, nb::object array, bool taken_early = false)
        : data_(static_cast<Scalar*>(v.data)),
          extents_(v.extents),
          stride_(v.stride),
          row_stride_(v.row_stride),
          dtype_(v.dtype),
          taken_early_(taken_early),
          numpy_array_(std::move(array)) {}
    explicit InputArray(Decl imported)
        : data_(imported.data()),
          extents_(imported.shape_ptr(), imported.ndim()),
          row_stride_(imported.ndim() >= 2 ? imported.stride(0) * std::ptrdiff_t(sizeof(Scalar)) : 0),
          device_type_(imported.device_type()),
          imported_(std::move(imported)) {}

    Scalar* data_ = nullptr;
    Extents extents_;
    std::ptrdiff_t stride_ = sizeof(Scalar);
    std::ptrdiff_t row_stride_ = 0;
    Dtype dtype_ = dtype_of<Scalar>();
    bool taken_early_ = false;  // by the pass without conversion (array_casters.h)
    std::int32_t device_type_ = nb::device::cpu::value;
    nb::object numpy_array_;  // read in place: keeps the array alive
    Decl imported_;           // imported by nanobind
};

// Inputs are declared writable (T, not const T): it keeps the rendered
// signatures plain, and a read-only array is refused with the usual TypeError.
template <class T>
using InArray = InputArray<nb::ndarray<T, nb::c_contig>>;
template <class T>
using InMatrix = InputArray<nb::ndarray<T, nb::ndim<2>, nb::c_contig>>;
// The same declarations as InArray and InMatrix, for kernels that read any
// source (a matrix at any row and column strides).
template <class T>
using InView = InputArray<nb::ndarray<T, nb::c_contig>, true>;
template <class T>
using InMatrixView = InputArray<nb::ndarray<T, nb::ndim<2>, nb::c_contig>, true>;
// InView for the first and the second argument of an element-wise pair.
template <class T>
using InFirst = InputArray<nb::ndarray<T, nb::c_contig>, true, Position::first>;
template <class T>
using InSecond = InputArray<nb::ndarray<T, nb::c_contig>, true, Position::second>;

// Runs an operation on arguments that may be read converted. When a
// conversion meets a value on which NumPy's cast could report an error, or
// the operation fails (in the second pass the casts come before any of its
// refusals), the arguments take NumPy's cast in order, as the second pass
// makes them, and the operation runs again on the copies. Arguments taken
// early by the pass without conversion pass the call on to the second pass
// instead, which makes those casts once, with their warnings.
template <class Body, class... Arrays>
auto reading_converted(Body&& body, Arrays&... arrays) -> decltype(body()) {
    try {
        return body();
    } catch (const ConversionSignals&) {
    } catch (...) {
        if (!(arrays.conversion_signals() || ...)) throw;
    }
    if ((arrays.taken_early() || ...)) throw nb::next_overload();
    (arrays.take_numpy_cast(), ...);
    return body();
}

// An array result: its buffer and shape, handed to NumPy as a new array that
// owns the buffer (array_casters.h).
template <class T, std::size_t Rank>
class ResultArray {
public:
    ResultArray(ResultBlock block, std::array<std::size_t, Rank> shape)
        : block_(std::move(block)), shape_(shape) {}

private:
    template <class, class>
    friend struct nb::detail::type_caster;

    ResultBlock block_;
    std::array<std::size_t, Rank> shape_;
};

template <class T>
using OutArray = ResultArray<T, 1>;
template <class T>
using OutMatrix = ResultArray<T, 2>;

// Refuses what no kernel may read, before anything is read or allocated:
// memory off the host (an array imported through DLPack from another device)
// and a negative extent (which only a crafted producer can declare).
template <class Array>
void require_readable(const Array& a, const char* op) {
    if (a.device_type() != nb::device::cpu::value)
        throw std::invalid_argument(std::string(op) + ": array memory is not on the CPU (DLPack device type " +
                                    std::to_string(a.device_type()) + ")");
    const Extents& e = a.extents();
    if (e.negative_axis() != Extents::none)
        throw std::invalid_argument(std::string(op) + ": array extent " + std::to_string(e.negative_axis()) +
                                    " is negative (" + std::to_string(e.negative_extent()) + ")");
}

// n, the first extent. A zero-dimensional array counts as one element; an
// array whose later extent is 0 holds fewer than n elements and is refused.
template <class Array>
std::size_t element_count(const Array& a, const char* op) {
    require_readable(a, op);
    if (a.ndim() == 0) return 1;
    std::size_t n = a.shape(0);
    if (n != 0 && a.extents().later_zero())
        throw std::invalid_argument(std::string(op) + ": array holds no elements but its first extent is " +
                                    std::to_string(n));
    return n;
}

// n of an input that must hold at least one element; an empty one throws
// std::runtime_error("<empty_op>: zero-length input") before anything is read.
// The refusals name op, the function called; an operation built on another
// may keep that one's empty-input message.
template <class Array>
std::size_t nonempty_count(const Array& a, const char* op, const char* empty_op = nullptr) {
    std::size_t n = element_count(a, op);
    if (n == 0) throw std::runtime_error(std::string(empty_op ? empty_op : op) + ": zero-length input");
    return n;
}

// The 64-byte-aligned, uncleared buffer of count values a kernel fills and
// returns; it is freed on every path that does not hand it to Python.
template <class T>
class ResultBuffer {
public:
    explicit ResultBuffer(std::size_t count) : count_(count), block_(bytes_of(count)) {}

    T* data() const { return static_cast<T*>(block_.data()); }

    OutArray<T> array() && { return OutArray<T>(std::move(block_), {count_}); }
    OutMatrix<T> matrix(std::size_t rows, std::size_t cols) && {
        return OutMatrix<T>(std::move(block_), {rows, cols});
    }

private:
    static std::size_t bytes_of(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return count * sizeof(T);
    }

    std::size_t count_;
    ResultBlock block_;
};

}  // namespace tarnwick

#include "arrays/array_casters.h"
