// What a kernel reads about the shape of an array argument, copied when the
// argument is accepted: the array's own shape memory can change or be freed by
// Python code that runs before the kernel does (a later argument's export, a
// warning hook of a conversion, another thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

class Extents {
public:
    static constexpr std::size_t none = SIZE_MAX;

    Extents() = default;
    // shape holds ndim extents of any signed integer type (npy_intp, int64_t).
    template <class Extent>
    Extents(const Extent* shape, std::size_t ndim) : ndim_(ndim) {
        for (std::size_t d = 0; d < ndim; ++d) {
            auto e = static_cast<std::int64_t>(shape[d]);
            if (d < 2) leading_[d] = e;
            if (e < 0 && negative_axis_ == none) {
                negative_axis_ = d;
                negative_ = e;
            }
            if (d > 0 && e == 0) later_zero_ = true;
        }
    }

    std::size_t ndim() const { return ndim_; }
    // Extent 0 or 1 (no kernel reads a later one), as declared, sign included.
    std::int64_t leading(std::size_t d) const { return leading_[d]; }
    // The first negative extent's axis (none when there is none) and value.
    std::size_t negative_axis() const { return negative_axis_; }
    std::int64_t negative_extent() const { return negative_; }
    // Whether an extent after the first is 0.
    bool later_zero() const { return later_zero_; }

private:
    std::size_t ndim_ = 0;
    std::int64_t leading_[2] = {0, 0};
    std::size_t negative_axis_ = none;
    std::int64_t negative_ = 0;
    bool later_zero_ = false;
};

}  // namespace tarnwick
