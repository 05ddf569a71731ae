// SubrowList: the subrows of one row, in definition order.
//
// Nearly every row has exactly one subrow, the whole row, and a table may
// have a hundred million rows. So one range lives inside the list itself and
// only a row with more subrows takes a heap block: building a table costs no
// allocation per row, and a row costs 16 bytes of partition.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "util/memory.hpp"

namespace pyvorlan {

struct ColRange {
  std::uint32_t col_start;
  std::uint32_t col_end;  // inclusive
  friend bool operator==(const ColRange&, const ColRange&) = default;
};

class SubrowList {
 public:
  SubrowList() noexcept : single_{0, 0} {}
  explicit SubrowList(ColRange only) noexcept : single_(only), size_(1) {}

  SubrowList(const SubrowList& other) : single_(other.single_), size_(other.size_) {
    if (other.on_heap()) {
      heap_ = Allocator<ColRange>().allocate(other.size_);
      std::memcpy(heap_, other.heap_, other.size_ * sizeof(ColRange));
      capacity_ = other.size_;
    }
  }
  SubrowList(SubrowList&& other) noexcept
      : single_(other.single_),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 1)) {
    if (on_heap()) heap_ = other.heap_;
  }
  SubrowList& operator=(SubrowList other) noexcept {
    swap(other);
    return *this;
  }
  ~SubrowList() { release(); }

  std::span<const ColRange> ranges() const noexcept {
    return {on_heap() ? heap_ : &single_, size_};
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const ColRange& operator[](std::size_t i) const noexcept { return ranges()[i]; }

  void clear() noexcept {
    release();
    size_ = 0;
    capacity_ = 1;
  }

  void push_back(ColRange range) {
    if (size_ < capacity_) {
      (on_heap() ? heap_ : &single_)[size_++] = range;
      return;
    }
    const std::uint32_t capacity = capacity_ * 2;
    ColRange* grown = Allocator<ColRange>().allocate(capacity);
    std::memcpy(grown, ranges().data(), size_ * sizeof(ColRange));
    grown[size_] = range;
    release();
    heap_ = grown;
    capacity_ = capacity;
    ++size_;
  }

  friend bool operator==(const SubrowList& a, const SubrowList& b) noexcept {
    return std::ranges::equal(a.ranges(), b.ranges());
  }

 private:
  bool on_heap() const noexcept { return capacity_ > 1; }
  void release() noexcept {
    if (on_heap()) Allocator<ColRange>().deallocate(heap_, capacity_);
  }
  void swap(SubrowList& other) noexcept {
    std::swap(single_, other.single_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  union {
    ColRange single_;  // capacity 1: the one range, held here
    ColRange* heap_;   // capacity > 1
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;
};

static_assert(sizeof(SubrowList) == 16);

}  // namespace pyvorlan
