/*
 * Builds the immutable, shared pattern records, compares them and walks them. Each make function
 * checks that a level has at least one child and no null child, then puts the children in one
 * shared list. Equality compares conditions and quantifiers before children, and skips any list or
 * child that both sides hold through the same pointer. has_py_callbacks and
 * inline_record_transformations walk every level down to the cells, the first looking for host
 * callbacks and the second for inline record parameters on actions.
 */
#include "pattern/table_pattern.hpp"

#include <algorithm>

#include "util/message.hpp"

namespace pyvorlan {
namespace {

// Children are compared through their shared records: a child shared by
// both sides (the common case after a quantifier copy) is not walked.
template <class Child>
bool same_children(const SharedList<Child>& a, const SharedList<Child>& b) {
  // Both sides hold the same list record, so no element needs to be looked at.
  if (a == b) return true;
  // std::ranges::equal is false when the lengths differ; for each pair a shared child pointer
  // settles it, otherwise the level's own operator== recurses into that child.
  return std::ranges::equal(*a, *b,
                            [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

template <class Child>
bool same_group(const PatternGroup<Child>& a, const PatternGroup<Child>& b) {
  // The children come last because comparing them may recurse through every level below.
  return a.condition == b.condition && a.quantifier == b.quantifier &&
         same_children(a.children, b.children);
}

template <class Pattern, class Child>
Result<std::shared_ptr<const Pattern>> make_group(std::optional<CellPredicate> condition,
                                                  Quantifier quantifier,
                                                  Vec<std::shared_ptr<const Child>> children,
                                                  const char* empty_message) {
  // Each level passes its own message, so the error names the level whose list was empty. A null
  // child is refused because equality and the walks below dereference every child without
  // checking.
  if (children.empty()) return fail(empty_message);
  if (std::ranges::any_of(children, [](const auto& child) { return child == nullptr; })) {
    return fail("a pattern's child must not be null");
  }
  Pattern pattern;
  pattern.condition = std::move(condition);
  pattern.quantifier = quantifier;
  // A single shared list is why with_quantifier stays one new record however many children there
  // are.
  pattern.children =
      make_shared_record<const Vec<std::shared_ptr<const Child>>>(std::move(children));
  return make_shared_record<const Pattern>(std::move(pattern));
}

bool calls_host(const std::optional<CellPredicate>& condition) {
  // An absent condition never calls the host.
  return condition && condition->calls_host();
}

bool calls_host(const CellPattern& cell) {
  // A null content spec means matched with no items, so only the condition can call the host then.
  return calls_host(cell.condition) || (cell.content_spec && has_py(*cell.content_spec));
}

template <class Child>
bool calls_host(const PatternGroup<Child>& group) {
  // For a subrow, calls_host(*child) picks the CellPattern overload; for rows and subtables it
  // picks this template again, one level down each time.
  return calls_host(group.condition) ||
         std::ranges::any_of(*group.children, [](const auto& child) { return calls_host(*child); });
}

// Quotes a split delimiter as the conflict message shows it.
String quoted(const SharedStr& text) {
  return message("\"", text.view(), "\"");
}

}  // namespace

bool operator==(const CellPattern& a, const CellPattern& b) {
  return a.condition == b.condition && a.quantifier == b.quantifier &&
         same_spec(a.content_spec, b.content_spec);
}

Result<std::shared_ptr<const SubrowPattern>> SubrowPattern::make(
    std::optional<CellPredicate> condition, Quantifier quantifier,
    Vec<std::shared_ptr<const CellPattern>> cells) {
  return make_group<SubrowPattern>(std::move(condition), quantifier, std::move(cells),
                                   "At least one cell pattern is required");
}

Result<std::shared_ptr<const RowPattern>> RowPattern::make(
    std::optional<CellPredicate> condition, Quantifier quantifier,
    Vec<std::shared_ptr<const SubrowPattern>> subrows) {
  return make_group<RowPattern>(std::move(condition), quantifier, std::move(subrows),
                                "At least one subrow pattern is required");
}

Result<std::shared_ptr<const SubtablePattern>> SubtablePattern::make(
    std::optional<CellPredicate> condition, Quantifier quantifier,
    Vec<std::shared_ptr<const RowPattern>> rows) {
  return make_group<SubtablePattern>(std::move(condition), quantifier, std::move(rows),
                                     "At least one row pattern is required");
}

bool operator==(const SubrowPattern& a, const SubrowPattern& b) {
  return same_group(a, b);
}
bool operator==(const RowPattern& a, const RowPattern& b) {
  return same_group(a, b);
}
bool operator==(const SubtablePattern& a, const SubtablePattern& b) {
  return same_group(a, b);
}

Result<std::shared_ptr<const TablePattern>> TablePattern::make(
    std::optional<CellPredicate> condition, Vec<std::shared_ptr<const SubtablePattern>> subtables,
    Vec<Transformation> transformations) {
  // The same checks as make_group, written out because a table has no quantifier and carries
  // transformations instead.
  if (subtables.empty()) return fail("At least one subtable pattern is required");
  if (std::ranges::any_of(subtables, [](const auto& child) { return child == nullptr; })) {
    return fail("a pattern's child must not be null");
  }
  TablePattern pattern;
  pattern.condition = std::move(condition);
  pattern.subtables =
      make_shared_record<const Vec<std::shared_ptr<const SubtablePattern>>>(std::move(subtables));
  // Always allocated, even for an empty vector, so the field is never null.
  pattern.transformations =
      make_shared_record<const Vec<Transformation>>(std::move(transformations));
  return make_shared_record<const TablePattern>(std::move(pattern));
}

bool operator==(const TablePattern& a, const TablePattern& b) {
  // The transformation lists are compared by pointer first, then by value.
  return a.condition == b.condition && same_children(a.subtables, b.subtables) &&
         (a.transformations == b.transformations || *a.transformations == *b.transformations);
}

bool has_py_callbacks(const TablePattern& pattern) {
  return calls_host(pattern.condition) ||
         std::ranges::any_of(*pattern.subtables,
                             [](const auto& subtable) { return calls_host(*subtable); });
}

Result<Vec<Transformation>> inline_record_transformations(
    const Vec<std::shared_ptr<const SubtablePattern>>& subtables) {
  // Each stays empty until the first action that sets it; every later action that sets it must
  // give the same value.
  std::optional<std::int64_t> anchor_pos;
  std::optional<SharedStr> split_delimiter;
  for (const auto& subtable : subtables) {
    for (const auto& row : *subtable->children) {
      for (const auto& subrow : *row->children) {
        for (const auto& cell : *subrow->children) {
          if (!cell->content_spec) continue;
          // For example, actions giving anchor positions 1 and then 1 yield one Anchor{1}, while 1
          // and then 2 fail at the second action. Actions that set neither parameter add nothing.
          for (const ActionSpec* action : actions_of(*cell->content_spec)) {
            if (const auto& pos = action->anchor_pos()) {
              if (!anchor_pos) {
                anchor_pos = *pos;
              } else if (*anchor_pos != *pos) {
                // The walk stops at the first conflict, so nothing is built in that case.
                return fail(message("Conflicting inline anchorPos: ", *anchor_pos, " vs ", *pos));
              }
            }
            if (const auto& delimiter = action->split_delimiter()) {
              if (!split_delimiter) {
                split_delimiter = *delimiter;
              } else if (*split_delimiter != *delimiter) {
                return fail(message("Conflicting inline splitDelimiter: ", quoted(*split_delimiter),
                                    " vs ", quoted(*delimiter)));
              }
            }
          }
        }
      }
    }
  }
  // Built as they are: a negative position or an empty delimiter written
  // inline fails when the transformation is applied, with its own message.
  Vec<Transformation> transformations;
  // The Anchor always comes before the split, whatever the order in the pattern. When neither
  // parameter is set, the result is an empty list.
  if (anchor_pos) transformations.emplace_back(Transformation::Anchor{*anchor_pos});
  if (split_delimiter) {
    transformations.emplace_back(Transformation::DelimitedSplit{
        std::nullopt, std::move(*split_delimiter), SharedStr(kDefaultAnonymousTemplate)});
  }
  return transformations;
}

}  // namespace pyvorlan
