// The memory of one array result: 64-byte aligned, owned by exactly one
// holder at a time, freed by whichever holder drops it last.
#pragma once

#include <cstddef>
#include <utility>

namespace tarnwick {

class ResultBlock {
public:
    // Throws std::bad_alloc when the bytes cannot be had.
    explicit ResultBlock(std::size_t bytes);
    ResultBlock(ResultBlock&& other) noexcept
        : raw_(std::exchange(other.raw_, nullptr)), data_(other.data_), bytes_(other.bytes_) {}
    ResultBlock& operator=(ResultBlock&&) = delete;
    ~ResultBlock() { free_block(raw_); }

    void* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }

    // Hands the allocation to a new holder, which must pass it to free_block.
    void* release() { return std::exchange(raw_, nullptr); }
    static void free_block(void* raw) noexcept;

private:
    void* raw_;
    void* data_;
    std::size_t bytes_;
};

}  // namespace tarnwick
