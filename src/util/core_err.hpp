// CoreErr and Result: how every fallible core operation reports failure.
//
// The core throws nothing across its API but std::bad_alloc. An operation
// returns its value or a CoreErr, which is one of these:
//   * a message for the caller;
//   * an exception raised by user code that the core called back (carried
//     whole, so the binding layer can raise the very same object again);
//   * a content mismatch, which only content processing makes and which the
//     matcher turns into "no match" before anything reaches the caller;
//   * a request too large for memory (a table size, a file), refused before
//     anything was allocated; its message names the size;
//   * a failed system call on a file, with its error number, so that the
//     caller can tell a missing file from a forbidden one.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "util/foreign_ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

class CoreErr {
 public:
  enum class Kind { message, carried_exception, content_mismatch, out_of_memory, os_error };

  // A message error; the implicit conversion lets code write
  // `return std::unexpected(CoreErr("..."))` or build the text first.
  CoreErr(std::string_view message) : kind_(Kind::message), text_(message) {}
  CoreErr(const char* message) : CoreErr(std::string_view(message)) {}
  CoreErr(String message) : kind_(Kind::message), text_(std::move(message)) {}

  static CoreErr carried(ForeignRef exception) {
    CoreErr err{Kind::carried_exception, String()};
    err.exception_ = std::move(exception);
    return err;
  }
  static CoreErr content_mismatch(std::string_view message) {
    return CoreErr{Kind::content_mismatch, String(message)};
  }
  static CoreErr out_of_memory(String message) {
    return CoreErr{Kind::out_of_memory, std::move(message)};
  }
  static CoreErr os_error(String message, int error_number) {
    CoreErr err{Kind::os_error, std::move(message)};
    err.error_number_ = error_number;
    return err;
  }

  Kind kind() const noexcept { return kind_; }
  const String& text() const noexcept { return text_; }
  const ForeignRef& exception() const noexcept { return exception_; }
  // The system's error number of an os_error; 0 for the other kinds.
  int error_number() const noexcept { return error_number_; }

 private:
  CoreErr(Kind kind, String text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  String text_;
  ForeignRef exception_;
  int error_number_ = 0;
};

template <class T>
using Result = std::expected<T, CoreErr>;

// Shorthand for the failing branch: `return fail("numRows must be positive: ", n);`
inline std::unexpected<CoreErr> fail(CoreErr err) {
  return std::unexpected(std::move(err));
}

}  // namespace pyvorlan
