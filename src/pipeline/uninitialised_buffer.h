#pragma once
// A buffer left as allocated: a large one's pages are mapped only once they are written, so that
// a batch of small files pays for the little of it that it uses. Never read before written.

#include <cstddef>
#include <memory>
#include <span>

namespace vok::pipeline {

template <class T>
class UninitialisedBuffer {
public:
    explicit UninitialisedBuffer(std::size_t size) : data_(size > 0 ? new T[size] : nullptr), size_(size) {}
    [[nodiscard]] T* data() { return data_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::span<T> span() { return {data_.get(), size_}; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_;
};

}  // namespace vok::pipeline
