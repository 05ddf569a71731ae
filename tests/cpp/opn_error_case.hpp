// One case of an OPN text that must fail: the message and the position
// (line, column in characters) the error reports. Shared by the lexer's and
// the parser's tables of failing texts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "printable.hpp"

namespace pyvorlan::opn {

struct ErrorCase {
  std::string_view name;
  std::string text;
  std::string message;
  std::int64_t line;
  std::int64_t col;
};

inline void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << "'" << std::string_view(test_support::escaped(c.text)) << "'";
}

}  // namespace pyvorlan::opn
