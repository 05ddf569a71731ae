// ActionTemplates: the action specs of one table instantiated once each,
// and the context items their literals stand for.
//
// Every item an atomic spec derives anchors each of the spec's actions, and
// all those instances refer to one template per action spec record (keyed
// by its address, which the matched pattern keeps alive). An action with an
// attribute-value literal is the exception: each anchor pairs with a
// constant item of its own, so such an action gets a fresh template, with a
// fresh context item, every time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "pattern/action.hpp"
#include "semantics/semantics_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class ActionTemplates {
 public:
  // Templates are appended to `semantics.action_templates`; literals
  // resolve against `semantics.context_items` (the caller's items first)
  // and append to it. The semantics must outlive this object.
  explicit ActionTemplates(SemanticsCore& semantics);

  // The position of the template of `action` in the semantics, built on
  // first use. Fails with "filterCondition" for a provider that has neither
  // a filter nor a literal.
  Result<std::uint32_t> get(const ActionSpec& action);

 private:
  struct LiteralKey {
    SharedStr text;
    ItemType type;
    friend bool operator==(const LiteralKey&, const LiteralKey&) = default;
  };
  struct LiteralHash {
    std::size_t operator()(const LiteralKey& key) const noexcept {
      return std::hash<std::string_view>()(key.text.view()) * 3 +
             static_cast<std::size_t>(key.type);
    }
  };

  Result<std::uint32_t> build(const ActionSpec& action);
  Result<ProviderInst> instantiate(const ProviderSpec& provider, bool inherited);
  // The position of the context item a literal stands for, appending one
  // when needed.
  Result<std::uint32_t> resolve(const CtxLiteral& literal);
  Result<std::uint32_t> append(CtxItem item);

  Vec<ActionTemplate>& templates_;
  Vec<CtxItem>& items_;
  HashMap<const ActionSpec*, std::uint32_t> cache_;
  // The first context item of each text and type, once `indexed_`.
  HashMap<LiteralKey, std::uint32_t, LiteralHash> first_;
  bool indexed_ = false;
};

}  // namespace pyvorlan
