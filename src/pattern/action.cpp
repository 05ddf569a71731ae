#include "pattern/action.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "util/blank.hpp"
#include "util/message.hpp"

namespace pyvorlan {

std::string_view operation_name(OperationType operation) noexcept {
  switch (operation) {
    case OperationType::fill:
      return "FILL";
    case OperationType::prefix:
      return "PREFIX";
    case OperationType::suffix:
      return "SUFFIX";
    case OperationType::avp:
      return "AVP";
    case OperationType::rec:
      return "REC";
    case OperationType::concat:
      return "CONCAT";
    case OperationType::join:
      break;
  }
  return "JOIN";
}

std::string_view provider_kind_word(ProviderKind kind) noexcept {
  switch (kind) {
    case ProviderKind::unrestricted:
      return "Unrestricted";
    case ProviderKind::val:
      return "Val";
    case ProviderKind::attr:
      return "Attr";
    case ProviderKind::aux:
      return "Aux";
    case ProviderKind::none:
      break;
  }
  // Only context literal providers have no kind, and no check reads the
  // kind of one; the word exists so that a message can never be empty.
  return "None";
}

// ------------------------------------------------------------ ProviderSpec

Result<ProviderSpec> ProviderSpec::make(std::int64_t cardinality, TraversalOrder order,
                                        std::optional<FilterCond> condition, ProviderKind kind,
                                        std::optional<CtxLiteral> literal) {
  if (cardinality < 0) return fail(message("cardinality must be non-negative: ", cardinality));
  ProviderSpec spec;
  spec.cardinality_ = cardinality;
  spec.order_ = order;
  if (literal) {
    // A literal supplies its one item itself: it searches no table, so it
    // has no kind and needs no condition.
    spec.condition_ = std::move(condition);
    spec.literal_ = std::move(literal);
    spec.kind_ = ProviderKind::none;
    return spec;
  }
  if (!condition) return fail("filterCondition");
  // An attribute pairs with exactly one value, so an attribute provider
  // that could hand over several attributes would make AVP ambiguous.
  if (kind == ProviderKind::attr && cardinality != 1) {
    return fail(message("ATTR provider requires cardinality = 1, got: ", cardinality));
  }
  spec.condition_ = std::move(condition);
  spec.kind_ = kind;
  return spec;
}

ProviderSpec ProviderSpec::context(CtxLiteral literal) {
  ProviderSpec spec;
  spec.literal_ = std::move(literal);
  return spec;
}

// --------------------------------------------------------------- RecordKey

Result<RecordKey> RecordKey::make(Vec<std::int64_t> positions, Vec<SharedStr> names) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Sorted ascending, the first position is the smallest: if any is
  // negative, it is the one reported.
  if (!positions.empty() && positions.front() < 0) {
    return fail(message("key position must be non-negative: ", positions.front()));
  }
  std::sort(names.begin(), names.end(),
            [](const SharedStr& a, const SharedStr& b) { return a.view() < b.view(); });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const SharedStr& name : names) {
    if (is_blank(name.view())) return fail("key attribute name must not be blank");
  }
  RecordKey key;
  key.positions_ = std::move(positions);
  key.names_ = std::move(names);
  return key;
}

namespace {

// The usual golden-ratio mix, so that reordering the parts of a key, or
// moving a part from one set to the other, changes the result.
std::size_t mix(std::size_t seed, std::size_t value) noexcept {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t RecordKey::hash() const noexcept {
  std::size_t h = mix(0, positions_.size());
  for (std::int64_t position : positions_) h = mix(h, std::hash<std::int64_t>{}(position));
  h = mix(h, names_.size());
  for (const SharedStr& name : names_) h = mix(h, std::hash<std::string_view>{}(name.view()));
  return h;
}

// -------------------------------------------------------------- ActionSpec

namespace {

// The first reason `provider` cannot serve `operation`, as the message the
// caller sees; nullopt when it can.
std::optional<String> provider_refusal(OperationType operation, const ProviderSpec& provider) {
  const std::optional<CtxLiteral>& literal = provider.literal();
  switch (operation) {
    case OperationType::fill:
    case OperationType::prefix:
    case OperationType::suffix:
      return std::nullopt;
    case OperationType::avp:
      if (literal) {
        if (literal->ty == ItemType::attribute) return std::nullopt;
        return message("AVP action requires an ATTRIBUTE context literal, got ",
                       item_type_word(literal->ty));
      }
      if (provider.kind() == ProviderKind::attr) return std::nullopt;
      return message("AVP action requires an ATTR provider, got ",
                     provider_kind_word(provider.kind()));
    case OperationType::rec:
      if (literal) {
        // An attribute-value pair literal brings its own value, whatever
        // type its name is marked with.
        if (literal->const_value || literal->ty == ItemType::value) return std::nullopt;
        return message("REC action requires a VALUE context literal, got ",
                       item_type_word(literal->ty));
      }
      if (provider.kind() == ProviderKind::val) return std::nullopt;
      return message("REC action requires a VAL provider, got ",
                     provider_kind_word(provider.kind()));
    case OperationType::concat:
    case OperationType::join:
      // Records are folded or joined with the records of other values; a
      // constant item has no record of its own to take part.
      if (literal)
        return message(operation_name(operation), " action does not allow context literals");
      if (provider.kind() == ProviderKind::val) return std::nullopt;
      return message(operation_name(operation), " action requires a VAL provider, got ",
                     provider_kind_word(provider.kind()));
  }
  return std::nullopt;
}

}  // namespace

ActionSpec::ActionSpec() {
  // Every default action shares one empty provider list, kept until the
  // process ends (never destroyed, so exit order cannot matter).
  static const auto* const empty =
      new std::shared_ptr<const Vec<ProviderSpec>>(make_shared_record<Vec<ProviderSpec>>());
  providers_ = *empty;
}

Result<ActionSpec> ActionSpec::make(OperationType operation, std::optional<SharedStr> delimiter,
                                    Vec<ProviderSpec> providers,
                                    std::optional<std::int64_t> anchor_pos,
                                    std::optional<SharedStr> split_delimiter, RecordKey key,
                                    bool inherited) {
  for (const ProviderSpec& provider : providers) {
    if (std::optional<String> refusal = provider_refusal(operation, provider)) {
      return fail(std::move(*refusal));
    }
  }
  ActionSpec action;
  action.operation_ = operation;
  action.delimiter_ = std::move(delimiter);
  action.providers_ = make_shared_record<Vec<ProviderSpec>>(std::move(providers));
  action.anchor_pos_ = anchor_pos;
  action.split_delimiter_ = std::move(split_delimiter);
  action.key_ = std::move(key);
  action.inherited_ = inherited;
  return action;
}

ActionSpec ActionSpec::as_inherited() const {
  ActionSpec copy = *this;
  copy.inherited_ = true;
  return copy;
}

bool ActionSpec::calls_host() const noexcept {
  return std::any_of(providers_->begin(), providers_->end(), [](const ProviderSpec& provider) {
    return provider.condition() && provider.condition()->calls_host();
  });
}

}  // namespace pyvorlan
