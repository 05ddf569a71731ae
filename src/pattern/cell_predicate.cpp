#include "pattern/cell_predicate.hpp"

#include <string_view>
#include <type_traits>

#include "util/regex.hpp"

namespace pyvorlan {

Result<bool> test_cell(const CellPredicate& predicate, const CellData& cell, std::uint32_t row,
                       std::uint32_t col, HostTable table) {
  using P = CellPredicate;
  return std::visit(
      [&](const auto& test) -> Result<bool> {
        using Test = std::decay_t<decltype(test)>;
        if constexpr (std::is_same_v<Test, P::Blank>) {
          return cell.text_blank();
        } else if constexpr (std::is_same_v<Test, P::NotBlank>) {
          return !cell.text_blank();
        } else if constexpr (std::is_same_v<Test, P::RegexMatched>) {
          return full_match(test.pattern.view(), cell.text());
        } else if constexpr (std::is_same_v<Test, P::NotRegexMatched>) {
          // A pattern that does not compile fails the test; it is no mismatch.
          Result<bool> matched = full_match(test.pattern.view(), cell.text());
          if (!matched) return matched;
          return !*matched;
        } else if constexpr (std::is_same_v<Test, P::Contains>) {
          // Byte-wise: the empty substring is in every text.
          return cell.text().find(test.substring.view()) != std::string_view::npos;
        } else if constexpr (std::is_same_v<Test, P::NotContains>) {
          return cell.text().find(test.substring.view()) == std::string_view::npos;
        } else {
          static_assert(std::is_same_v<Test, P::External> || std::is_same_v<Test, P::Custom>);
          // The callable receives a cell handle of the host's table; a copy
          // of the table matched apart from its owner has none to give.
          if (table == nullptr)
            return fail(CoreErr("Custom cell predicate requires a table context"));
          return call_cell_test(test.predicate, table, row, col);
        }
      },
      predicate.get());
}

}  // namespace pyvorlan
