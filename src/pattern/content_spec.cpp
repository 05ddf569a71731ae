/*
 * Builds, checks, compares and walks content specs. The make functions refuse the shapes the
 * header rules out: an empty delimiter, a null atomic spec, a compound segment that is neither
 * atomic nor delimited, an empty segment list, and a conditional with a missing branch.
 * ContentSpec::make also stores each spec's conditional depth, so the kMaxNesting bound is checked
 * once, when the spec is built. Equality recurses through the shared pointers and takes a shortcut
 * when both sides hold the same record. has_py and actions_of walk the same four cases
 * recursively.
 */
#include "pattern/content_spec.hpp"

#include <algorithm>
#include <span>

#include "pattern/nesting.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

// A null list reads as an empty span, so the tag comparison needs no separate null case.
std::span<const SharedStr> tag_list(const SharedTags& tags) {
  return tags ? std::span<const SharedStr>(*tags) : std::span<const SharedStr>();
}

// The conditional specs nested in `spec`, itself included. Only conditional
// specs hold other specs that may again be conditional; a compound spec's
// segments are atomic or delimited, so it adds no depth.
std::uint32_t depth_of(const ContentSpec::Case& spec) {
  // The branches' depths were stored when they were made, so only one level is read; for example,
  // a conditional branch of depth 1 beside an atomic one gives 1 + max(1, 0) = 2.
  const auto* conditional = std::get_if<ConditionalSpec>(&spec);
  if (conditional == nullptr) return 0;
  return 1 + std::max(conditional->positive->depth(), conditional->negative->depth());
}

// True when the extractor, or any action attached to this atomic spec, calls back into the host.
bool atomic_calls_host(const AtomicSpec& atomic) {
  if (atomic.extractor && atomic.extractor->calls_host()) return true;
  return std::ranges::any_of(atomic.actions,
                             [](const ActionSpec& action) { return action.calls_host(); });
}

// Appends pointers into the specs' own action vectors, so they stay valid only as long as those
// specs are alive.
void collect_actions(const ContentSpec& spec, Vec<const ActionSpec*>& out) {
  const auto add_atomic = [&](const AtomicSpec& atomic) {
    for (const ActionSpec& action : atomic.actions) out.push_back(&action);
  };
  std::visit(
      [&](const auto& value) {
        using Kind = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Kind, AtomicSpec>) {
          add_atomic(value);
        } else if constexpr (std::is_same_v<Kind, DelimitedSpec>) {
          add_atomic(*value.atomic);
        } else if constexpr (std::is_same_v<Kind, CompoundSpec>) {
          // Each segment is atomic or delimited, as CompoundSegment::make enforces, so this
          // recursion goes only one level deeper.
          for (const CompoundSegment& segment : value.segments) collect_actions(*segment.spec, out);
        } else {
          // The remaining case is ConditionalSpec; its positive branch comes before its negative
          // one.
          collect_actions(*value.positive, out);
          collect_actions(*value.negative, out);
        }
      },
      spec.get());
}

}  // namespace

bool operator==(const AtomicSpec& a, const AtomicSpec& b) {
  if (a.idd != b.idd || a.extractor != b.extractor) return false;
  // No tags is stored as null or as an empty list alike.
  if (a.tags != b.tags && !std::ranges::equal(tag_list(a.tags), tag_list(b.tags))) return false;
  return a.actions == b.actions;
}

Result<DelimitedSpec> DelimitedSpec::make(SharedStr delimiter,
                                          std::shared_ptr<const AtomicSpec> atomic) {
  // The delimiter is checked first, so an input with both faults reports the delimiter.
  if (delimiter.empty()) return fail("delimiter must be non-empty");
  if (atomic == nullptr) return fail("a delimited content spec needs an atomic spec");
  return DelimitedSpec{std::move(delimiter), std::move(atomic)};
}

Result<CompoundSegment> CompoundSegment::make(SharedStr delimiter, SharedContentSpec spec) {
  // A null spec, a compound spec and a conditional spec are refused alike; this check is what lets
  // depth_of count compound specs as zero.
  if (spec == nullptr || (!std::holds_alternative<AtomicSpec>(spec->get()) &&
                          !std::holds_alternative<DelimitedSpec>(spec->get()))) {
    return fail("Compound segment spec must be AtomicContentSpec or DelimitedContentSpec");
  }
  // The delimiter is not checked, since the first segment's is empty.
  return CompoundSegment{std::move(delimiter), std::move(spec)};
}

bool operator==(const CompoundSegment& a, const CompoundSegment& b) {
  return a.delimiter == b.delimiter && same_spec(a.spec, b.spec);
}

Result<CompoundSpec> CompoundSpec::make(Vec<CompoundSegment> segments,
                                        SharedStr trailing_delimiter) {
  if (segments.empty()) return fail("At least one segment is required");
  return CompoundSpec{std::move(segments), std::move(trailing_delimiter)};
}

bool operator==(const ConditionalSpec& a, const ConditionalSpec& b) {
  return a.condition == b.condition && same_spec(a.positive, b.positive) &&
         same_spec(a.negative, b.negative);
}

// The branches must be checked before depth_of, because depth_of dereferences both of them.
Result<SharedContentSpec> ContentSpec::make(Case value) {
  if (const auto* conditional = std::get_if<ConditionalSpec>(&value)) {
    if (conditional->positive == nullptr || conditional->negative == nullptr) {
      return fail("a conditional content spec needs both branches");
    }
  }
  const std::uint32_t depth = depth_of(value);
  // Every walk over a spec (equality, matching, printing) recurses through
  // its conditional branches, so the depth is bounded here, once.
  if (depth > kMaxNesting) {
    return fail(
        message("Conditional content specs nest too deeply: more than ", kMaxNesting, " levels"));
  }
  return make_shared_record<const ContentSpec>(ContentSpec(std::move(value), depth));
}

bool same_spec(const SharedContentSpec& a, const SharedContentSpec& b) {
  // Two nulls, or the same record, are equal without a walk.
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return *a == *b;
}

bool has_py(const ContentSpec& spec) {
  return std::visit(
      [](const auto& value) -> bool {
        using Kind = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Kind, AtomicSpec>) {
          return atomic_calls_host(value);
        } else if constexpr (std::is_same_v<Kind, DelimitedSpec>) {
          return atomic_calls_host(*value.atomic);
        } else if constexpr (std::is_same_v<Kind, CompoundSpec>) {
          return std::ranges::any_of(
              value.segments, [](const CompoundSegment& segment) { return has_py(*segment.spec); });
        } else {
          // The checks short-circuit, so the walk stops at the first host callback it finds.
          return value.condition.calls_host() || has_py(*value.positive) || has_py(*value.negative);
        }
      },
      spec.get());
}

Vec<const ActionSpec*> actions_of(const ContentSpec& spec) {
  Vec<const ActionSpec*> out;
  collect_actions(spec, out);
  return out;
}

}  // namespace pyvorlan
