#include "matcher/action_templates.hpp"

#include <algorithm>
#include <utility>

#include "semantics/item_id.hpp"
#include "semantics/narrowing_bounds.hpp"

namespace pyvorlan {
namespace {

// The kind of context items a literal stands for; an attribute-value pair
// is a kind of its own, which the context rules of every kind leave alone.
ProviderKind literal_kind(const CtxLiteral& literal) {
  if (literal.const_value) return ProviderKind::unrestricted;
  switch (literal.ty) {
    case ItemType::value:
      return ProviderKind::val;
    case ItemType::attribute:
      return ProviderKind::attr;
    case ItemType::auxiliary:
      break;
  }
  return ProviderKind::aux;
}

bool has_pair_literal(const ActionSpec& action) {
  return std::ranges::any_of(action.providers(), [](const ProviderSpec& provider) {
    return provider.literal() && provider.literal()->const_value;
  });
}

}  // namespace

ActionTemplates::ActionTemplates(SemanticsCore& semantics)
    : templates_(semantics.action_templates), items_(semantics.context_items) {}

Result<std::uint32_t> ActionTemplates::get(const ActionSpec& action) {
  if (has_pair_literal(action)) return build(action);
  if (auto found = cache_.find(&action); found != cache_.end()) return found->second;
  Result<std::uint32_t> built = build(action);
  if (built) cache_.emplace(&action, *built);
  return built;
}

Result<std::uint32_t> ActionTemplates::build(const ActionSpec& action) {
  if (templates_.size() > UINT32_MAX) {
    return fail(CoreErr("Too many action templates: their positions must fit in 32 bits"));
  }
  ActionTemplate made;
  made.operation = action.operation_type();
  made.inherited = action.inherited();
  switch (made.operation) {
    case OperationType::fill:
    case OperationType::prefix:
    case OperationType::suffix:
      made.delimiter = action.delimiter().value_or(SharedStr());
      break;
    case OperationType::concat:
    case OperationType::join:
      made.key = action.key();
      break;
    case OperationType::avp:
    case OperationType::rec:
      break;
  }
  made.providers.reserve(action.providers().size());
  for (const ProviderSpec& provider : action.providers()) {
    Result<ProviderInst> inst = instantiate(provider, action.inherited());
    if (!inst) return fail(std::move(inst.error()));
    made.providers.push_back(std::move(*inst));
  }
  templates_.push_back(std::move(made));
  return static_cast<std::uint32_t>(templates_.size() - 1);
}

Result<ProviderInst> ActionTemplates::instantiate(const ProviderSpec& provider, bool inherited) {
  if (const std::optional<CtxLiteral>& literal = provider.literal()) {
    Result<std::uint32_t> position = resolve(*literal);
    if (!position) return fail(std::move(position.error()));
    ContextProviderInst inst;
    inst.positions.push_back(*position);
    inst.kind = literal_kind(*literal);
    return inst;
  }
  if (!provider.condition()) return fail(CoreErr("filterCondition"));
  CellProviderInst inst{.condition = *provider.condition()};
  // Cell providers always carry a kind; `none` belongs to literals only.
  inst.kind = provider.kind() == ProviderKind::none ? ProviderKind::unrestricted : provider.kind();
  inst.cardinality = provider.cardinality();
  inst.order = provider.traversal_order();
  inst.inherited = inherited;
  inst.exclude_anchor = true;
  set_narrowing_bounds(inst);
  return inst;
}

Result<std::uint32_t> ActionTemplates::resolve(const CtxLiteral& literal) {
  if (literal.const_value) {
    // Every pair literal is a constant item of its own: its value belongs
    // to one anchor.
    return append(CtxItem{literal.text, literal.const_value, ItemType::attribute});
  }
  if (!indexed_) {
    // Most patterns have no plain literal, so the caller's items are indexed
    // only when one needs them; try_emplace keeps the first position of a
    // repeated text and type.
    for (std::size_t i = 0; i < items_.size(); ++i) {
      first_.try_emplace(LiteralKey{items_[i].text, items_[i].type}, static_cast<std::uint32_t>(i));
    }
    indexed_ = true;
  }
  if (auto found = first_.find(LiteralKey{literal.text, literal.ty}); found != first_.end()) {
    return found->second;
  }
  return append(CtxItem{literal.text, std::nullopt, literal.ty});
}

Result<std::uint32_t> ActionTemplates::append(CtxItem item) {
  if (items_.size() >= ItemId::kLimit) {
    return fail(CoreErr("Too many context items: their positions must fit in 31 bits"));
  }
  const auto position = static_cast<std::uint32_t>(items_.size());
  items_.push_back(std::move(item));
  if (indexed_) {
    first_.try_emplace(LiteralKey{items_.back().text, items_.back().type}, position);
  }
  return position;
}

}  // namespace pyvorlan
