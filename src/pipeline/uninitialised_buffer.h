#pragma once
// A buffer left as allocated: a large one's pages are mapped only once they are written, so that
// a batch of small files pays for the little of it that it uses. Never read before written.
// Page aligned: the kernels' copies into and out of a buffer that starts off a 64-byte line
// (a vector's start, 16 bytes past a page) were measured to cost a third more system time per
// chunk on the same reads and writes.

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

namespace vok::pipeline {

inline constexpr std::size_t buffer_alignment = 4096;

template <class T>
class UninitialisedBuffer {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "the storage is raw memory: no constructor or destructor ever runs on it");

public:
    explicit UninitialisedBuffer(std::size_t size)
        : data_(size > 0
                    ? static_cast<T*>(::operator new[](size * sizeof(T), std::align_val_t{buffer_alignment}))
                    : nullptr),
          size_(size) {}
    [[nodiscard]] T* data() { return data_.get(); }
    [[nodiscard]] const T* data() const { return data_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::span<T> span() { return {data_.get(), size_}; }
    // A contiguous range, so that std::span takes it as it takes a vector.
    [[nodiscard]] T* begin() { return data_.get(); }
    [[nodiscard]] T* end() { return data_.get() + size_; }
    [[nodiscard]] const T* begin() const { return data_.get(); }
    [[nodiscard]] const T* end() const { return data_.get() + size_; }

private:
    struct Free {
        void operator()(T* data) const { ::operator delete[](data, std::align_val_t{buffer_alignment}); }
    };
    std::unique_ptr<T[], Free> data_;
    std::size_t size_;
};

}  // namespace vok::pipeline
