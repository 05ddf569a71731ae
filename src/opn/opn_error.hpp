// OpnErr: why an OPN text does not compile, with the line (1-based) and
// column (0-based, in characters) of the offending token when there is one.
//
// Every stage of compilation (lexer, parser, builder, and the pattern
// model's own checks, which carry no position) reports through it, so the
// caller sees one kind of error whatever went wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "util/memory.hpp"

namespace pyvorlan {

struct OpnErr {
  String message;
  std::optional<std::int64_t> line;
  std::optional<std::int64_t> col;

  static OpnErr at(String message, std::int64_t line, std::int64_t col) {
    return OpnErr{std::move(message), line, col};
  }
  static OpnErr unpositioned(String message) {
    return OpnErr{std::move(message), std::nullopt, std::nullopt};
  }
};

template <class T>
using OpnResult = std::expected<T, OpnErr>;

}  // namespace pyvorlan
