// GuardedTable: a table model together with the count of calls that are
// reading it at length.
//
// Some reads of a table span code that may change it: a pattern match runs
// user callbacks, or releases the interpreter lock and writes its result
// back when it is done. A write meanwhile would change what the reader sees,
// or be silently overwritten by the write-back. So such a reader holds a
// ReadGuard for its whole read, and every write asks for the model through
// writable(), which refuses while any guard lives. Every access happens
// under the interpreter lock, so the count needs no atomics.
#pragma once

#include <cstdint>
#include <utility>

#include "syntax/syntax_core.hpp"

namespace pyvorlan {

class GuardedTable {
 public:
  explicit GuardedTable(SyntaxCore core) noexcept : core_(std::move(core)) {}
  GuardedTable(GuardedTable&& other) noexcept
      : core_(std::move(other.core_)), readers_(std::exchange(other.readers_, 0)) {}
  GuardedTable(const GuardedTable&) = delete;
  GuardedTable& operator=(const GuardedTable&) = delete;

  // Marks the table as being read while it lives.
  class ReadGuard {
   public:
    explicit ReadGuard(GuardedTable& table) noexcept : table_(&table) { ++table_->readers_; }
    ReadGuard(ReadGuard&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() {
      if (table_ != nullptr) --table_->readers_;
    }

   private:
    GuardedTable* table_;
  };

  ReadGuard read_guard() noexcept { return ReadGuard(*this); }

  const SyntaxCore& core() const noexcept { return core_; }

  // The model to change, or null while a read is under way.
  SyntaxCore* writable() noexcept { return readers_ == 0 ? &core_ : nullptr; }

  bool being_read() const noexcept { return readers_ != 0; }

 private:
  SyntaxCore core_;
  std::uint32_t readers_ = 0;
};

}  // namespace pyvorlan
