// Actions, providers and record keys: what a cell pattern's items do at
// interpretation time.
//
// An ActionSpec is attached to an atomic content spec; each item the spec
// derives is the anchor of each of its actions. Its providers say which
// further items the action takes: cell-derived items of a kind that pass an
// item filter, or a context literal written into the pattern. A RecordKey
// names the positions and attributes on which CONCAT and JOIN match records.
// All are immutable values, validated when made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pattern/item_filter.hpp"
#include "pattern/quantifier.hpp"
#include "semantics/item.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

enum class OperationType : std::uint8_t { fill, prefix, suffix, avp, rec, concat, join };
enum class TraversalOrder : std::uint8_t {
  row_major,
  reverse_row_major,
  column_major,
  reverse_column_major
};
// Which cell-derived items a provider may take; `none` marks a context
// literal provider, which takes no cell items at all.
enum class ProviderKind : std::uint8_t { unrestricted, val, attr, aux, none };

// "FILL", "PREFIX", ..., "JOIN".
std::string_view operation_name(OperationType operation) noexcept;
// "Unrestricted", "Val", "Attr", "Aux".
std::string_view provider_kind_word(ProviderKind kind) noexcept;

// A constant item a provider supplies instead of searching the table; with
// a const_value it is an attribute-value pair (text = the attribute name).
struct CtxLiteral {
  SharedStr text;
  ItemType ty = ItemType::value;
  std::optional<SharedStr> const_value;
  friend bool operator==(const CtxLiteral&, const CtxLiteral&) = default;
};

class ProviderSpec {
 public:
  // A cell provider. Checks in order: "cardinality must be non-negative:
  // <n>"; then, without a literal, "filterCondition" when the condition is
  // absent and "ATTR provider requires cardinality = 1, got: <n>".
  static Result<ProviderSpec> make(std::int64_t cardinality, TraversalOrder order,
                                   std::optional<FilterCond> condition, ProviderKind kind,
                                   std::optional<CtxLiteral> literal);
  // A context literal provider: cardinality 1, row-major, no kind.
  static ProviderSpec context(CtxLiteral literal);

  const std::optional<FilterCond>& condition() const noexcept { return condition_; }
  const std::optional<CtxLiteral>& literal() const noexcept { return literal_; }
  bool is_context_literal() const noexcept { return literal_.has_value(); }
  std::int64_t cardinality() const noexcept { return cardinality_; }
  TraversalOrder traversal_order() const noexcept { return order_; }
  ProviderKind kind() const noexcept { return kind_; }

  friend bool operator==(const ProviderSpec&, const ProviderSpec&) = default;

 private:
  ProviderSpec() = default;

  std::optional<FilterCond> condition_;
  std::optional<CtxLiteral> literal_;
  std::int64_t cardinality_ = 1;
  TraversalOrder order_ = TraversalOrder::row_major;
  ProviderKind kind_ = ProviderKind::none;
};

class RecordKey {
 public:
  // The empty key, K = ∅.
  RecordKey() = default;
  // Sorts and deduplicates both sets, then fails with "key position must be
  // non-negative: <smallest negative>" or "key attribute name must not be
  // blank".
  static Result<RecordKey> make(Vec<std::int64_t> positions, Vec<SharedStr> names);

  // Ascending, unique, none negative.
  const Vec<std::int64_t>& positions() const noexcept { return positions_; }
  // Ascending by bytes, unique, none blank.
  const Vec<SharedStr>& names() const noexcept { return names_; }
  bool empty() const noexcept { return positions_.empty() && names_.empty(); }
  // Computed from the two sets alone: equal keys hash equal.
  std::size_t hash() const noexcept;

  friend bool operator==(const RecordKey&, const RecordKey&) = default;

 private:
  Vec<std::int64_t> positions_;
  Vec<SharedStr> names_;
};

class ActionSpec {
 public:
  // A FILL with no delimiter, providers or key: a placeholder that argument
  // converters fill in (they need a default value to write into).
  ActionSpec();

  // Checks each provider against the operation, in list order (the messages
  // name the operation and the offending kind or item type); nothing else.
  static Result<ActionSpec> make(OperationType operation, std::optional<SharedStr> delimiter,
                                 Vec<ProviderSpec> providers,
                                 std::optional<std::int64_t> anchor_pos,
                                 std::optional<SharedStr> split_delimiter, RecordKey key,
                                 bool inherited);

  // A copy marked as propagated from an enclosing element.
  ActionSpec as_inherited() const;

  OperationType operation_type() const noexcept { return operation_; }
  const std::optional<SharedStr>& delimiter() const noexcept { return delimiter_; }
  const Vec<ProviderSpec>& providers() const noexcept { return *providers_; }
  const std::optional<std::int64_t>& anchor_pos() const noexcept { return anchor_pos_; }
  const std::optional<SharedStr>& split_delimiter() const noexcept { return split_delimiter_; }
  const RecordKey& key() const noexcept { return key_; }
  bool inherited() const noexcept { return inherited_; }

  // True when a provider's filter condition calls back into the host.
  bool calls_host() const noexcept;

  friend bool operator==(const ActionSpec& a, const ActionSpec& b) {
    return a.operation_ == b.operation_ && a.delimiter_ == b.delimiter_ &&
           (a.providers_ == b.providers_ || *a.providers_ == *b.providers_) &&
           a.anchor_pos_ == b.anchor_pos_ && a.split_delimiter_ == b.split_delimiter_ &&
           a.key_ == b.key_ && a.inherited_ == b.inherited_;
  }

 private:
  OperationType operation_ = OperationType::fill;
  std::optional<SharedStr> delimiter_;
  std::shared_ptr<const Vec<ProviderSpec>> providers_;  // never null
  std::optional<std::int64_t> anchor_pos_;
  std::optional<SharedStr> split_delimiter_;
  RecordKey key_;
  bool inherited_ = false;
};

}  // namespace pyvorlan
