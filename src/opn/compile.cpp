/*
 * Runs the parser, reads the transformations off the tree, then builds the pattern, returning the
 * first error any stage gives.
 */
#include "opn/compile.hpp"

#include <utility>

#include "opn/build/builder.hpp"
#include "opn/parser/parser.hpp"

namespace pyvorlan::opn {

OpnResult<std::shared_ptr<const TablePattern>> compile(std::string_view text,
                                                       const Bindings& bindings) {
  auto tree = parse_text(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto transformations = transformations_of(*tree);
  if (!transformations) return std::unexpected(std::move(transformations.error()));
  // The tree is moved only here, after transformations_of has finished reading it.
  return build_table_pattern(std::move(*tree), bindings, std::move(*transformations));
}

}  // namespace pyvorlan::opn
