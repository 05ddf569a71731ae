// Content specs: how the text of a matched cell becomes items.
//
// Atomic: the whole text (or each piece of it, inside a delimited spec) is
// one item of a directive's type, with tags, an optional extractor and the
// actions each item anchors. Delimited: the text split at a delimiter, each
// piece atomic. Compound: a sequence of segments separated by delimiters.
// Conditional: one of two specs, chosen by a cell predicate.
//
// Specs are immutable and shared: a ContentSpec is held through
// SharedContentSpec, and the specs nested inside one are shared the same
// way, so copying a spec never copies its tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "pattern/action.hpp"
#include "pattern/cell_predicate.hpp"
#include "pattern/extractor.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

enum class ItemDerivationDirective : std::uint8_t { val, attr, aux, skip };

class ContentSpec;
using SharedContentSpec = std::shared_ptr<const ContentSpec>;

struct AtomicSpec {
  SharedTags tags;  // null: no tags
  Vec<ActionSpec> actions;
  std::optional<Extractor> extractor;
  ItemDerivationDirective idd = ItemDerivationDirective::val;

  friend bool operator==(const AtomicSpec& a, const AtomicSpec& b);
};

struct DelimitedSpec {
  SharedStr delimiter;                       // never empty
  std::shared_ptr<const AtomicSpec> atomic;  // never null

  // Fails with "delimiter must be non-empty".
  static Result<DelimitedSpec> make(SharedStr delimiter, std::shared_ptr<const AtomicSpec> atomic);

  friend bool operator==(const DelimitedSpec& a, const DelimitedSpec& b) {
    return a.delimiter == b.delimiter && (a.atomic == b.atomic || *a.atomic == *b.atomic);
  }
};

struct CompoundSegment {
  SharedStr delimiter;     // the text before the segment; empty for the first
  SharedContentSpec spec;  // atomic or delimited, never null

  // Fails with "Compound segment spec must be AtomicContentSpec or
  // DelimitedContentSpec".
  static Result<CompoundSegment> make(SharedStr delimiter, SharedContentSpec spec);

  friend bool operator==(const CompoundSegment& a, const CompoundSegment& b);
};

struct CompoundSpec {
  Vec<CompoundSegment> segments;  // never empty
  SharedStr trailing_delimiter;

  // Fails with "At least one segment is required".
  static Result<CompoundSpec> make(Vec<CompoundSegment> segments, SharedStr trailing_delimiter);

  friend bool operator==(const CompoundSpec&, const CompoundSpec&) = default;
};

struct ConditionalSpec {
  CellPredicate condition;
  SharedContentSpec positive;  // never null
  SharedContentSpec negative;  // never null

  friend bool operator==(const ConditionalSpec& a, const ConditionalSpec& b);
};

class ContentSpec {
 public:
  using Case = std::variant<AtomicSpec, DelimitedSpec, CompoundSpec, ConditionalSpec>;

  // Conditional specs nest; a spec deeper than kMaxNesting is refused.
  static Result<SharedContentSpec> make(Case value);

  const Case& get() const noexcept { return case_; }
  // Conditional specs nested inside this one, itself included.
  std::uint32_t depth() const noexcept { return depth_; }

  friend bool operator==(const ContentSpec& a, const ContentSpec& b) { return a.case_ == b.case_; }

 private:
  ContentSpec(Case value, std::uint32_t depth) : case_(std::move(value)), depth_(depth) {}

  Case case_;
  std::uint32_t depth_;
};

// Equality of two optional shared specs: both absent, the same record, or
// structurally equal.
bool same_spec(const SharedContentSpec& a, const SharedContentSpec& b);

// True when the spec calls back into the host: a condition, an extractor
// step, or a provider's filter of one of its actions.
bool has_py(const ContentSpec& spec);

// Every action attached to the spec: an atomic spec's own, a delimited
// spec's atomic spec's, a compound spec's segments' in order, a conditional
// spec's positive then negative branch's.
Vec<const ActionSpec*> actions_of(const ContentSpec& spec);

}  // namespace pyvorlan
