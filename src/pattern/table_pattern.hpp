// Structural patterns: the layout a table must have, as a table of subtable
// patterns, each a sequence of row patterns, each of subrow patterns, each
// of cell patterns. Every element below the table has a quantifier, and
// every element may have a condition that the cells it covers must satisfy.
//
// All records are immutable and shared. A parent holds its children through
// one shared list, so a copy that only replaces the quantifier
// (with_quantifier) is one new record, whatever the number of children.
#pragma once

#include <memory>
#include <optional>

#include "pattern/cell_predicate.hpp"
#include "pattern/content_spec.hpp"
#include "pattern/quantifier.hpp"
#include "recordset/transformation.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

template <class T>
using SharedList = std::shared_ptr<const Vec<std::shared_ptr<const T>>>;

struct CellPattern {
  std::optional<CellPredicate> condition;
  SharedContentSpec content_spec;  // null: matched, no items
  Quantifier quantifier;

  friend bool operator==(const CellPattern& a, const CellPattern& b);
};

// A pattern level with children: SubrowPattern (of cells), RowPattern (of
// subrows) and SubtablePattern (of rows) share this shape.
template <class Child>
struct PatternGroup {
  std::optional<CellPredicate> condition;
  Quantifier quantifier;
  SharedList<Child> children;  // never null, never empty
};

struct SubrowPattern : PatternGroup<CellPattern> {
  // Fails with "At least one cell pattern is required".
  static Result<std::shared_ptr<const SubrowPattern>> make(
      std::optional<CellPredicate> condition, Quantifier quantifier,
      Vec<std::shared_ptr<const CellPattern>> cells);
};
struct RowPattern : PatternGroup<SubrowPattern> {
  // Fails with "At least one subrow pattern is required".
  static Result<std::shared_ptr<const RowPattern>> make(
      std::optional<CellPredicate> condition, Quantifier quantifier,
      Vec<std::shared_ptr<const SubrowPattern>> subrows);
};
struct SubtablePattern : PatternGroup<RowPattern> {
  // Fails with "At least one row pattern is required".
  static Result<std::shared_ptr<const SubtablePattern>> make(
      std::optional<CellPredicate> condition, Quantifier quantifier,
      Vec<std::shared_ptr<const RowPattern>> rows);
};

bool operator==(const SubrowPattern& a, const SubrowPattern& b);
bool operator==(const RowPattern& a, const RowPattern& b);
bool operator==(const SubtablePattern& a, const SubtablePattern& b);

struct TablePattern {
  std::optional<CellPredicate> condition;
  SharedList<SubtablePattern> subtables;                       // never null, never empty
  std::shared_ptr<const Vec<Transformation>> transformations;  // never null

  // Fails with "At least one subtable pattern is required".
  static Result<std::shared_ptr<const TablePattern>> make(
      std::optional<CellPredicate> condition, Vec<std::shared_ptr<const SubtablePattern>> subtables,
      Vec<Transformation> transformations);

  friend bool operator==(const TablePattern& a, const TablePattern& b);
};

// A copy of `pattern` with only the quantifier replaced; shares everything else.
template <class Pattern>
std::shared_ptr<const Pattern> with_quantifier(const Pattern& pattern, Quantifier quantifier) {
  Pattern copy = pattern;
  copy.quantifier = quantifier;
  return make_shared_record<const Pattern>(std::move(copy));
}

// True when matching or interpreting the pattern may call back into the host.
bool has_py_callbacks(const TablePattern& pattern);

// The transformations that the inline record parameters (anchor position,
// split delimiter) of the pattern's actions stand for, walked in pattern
// order; fails with "Conflicting inline anchorPos: 1 vs 2" or
// "Conflicting inline splitDelimiter: \";\" vs \",\"".
Result<Vec<Transformation>> inline_record_transformations(
    const Vec<std::shared_ptr<const SubtablePattern>>& subtables);

}  // namespace pyvorlan
