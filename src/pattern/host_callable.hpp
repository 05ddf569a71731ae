// HostCallable: a user callable of the host interpreter held inside a
// pattern record, and the hooks through which the core calls it.
//
// Patterns may wrap Python callables (custom predicates, extractor steps,
// item filters), and an interpreter may hold a missing-value handler. The core never touches them
// itself: it calls the hook that the binding layer installed for each kind of call, and the hook
// takes the interpreter lock, builds the arguments, calls, and returns the truth value, the text,
// or the raised exception as a carried CoreErr.
//
// Two HostCallables are equal when they hold the very same object: patterns
// compare their callables by identity, never by what the callables do.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "semantics/item.hpp"
#include "util/core_err.hpp"
#include "util/foreign_ref.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class HostCallable {
 public:
  explicit HostCallable(ForeignRef object) noexcept : object_(std::move(object)) {}

  const ForeignRef& ref() const noexcept { return object_; }
  // The host object (a PyObject* to the binding layer).
  void* get() const noexcept { return object_ ? object_->get() : nullptr; }

  friend bool operator==(const HostCallable& a, const HostCallable& b) noexcept {
    return a.get() == b.get();
  }

 private:
  ForeignRef object_;
};

// The host object that owns a table (the Python TableSyntax), opaque to the
// core; null when the table has none (a copy matched on a worker thread).
using HostTable = void*;

// A predicate on one cell: called with the cell at (row, col) of `table`.
using CellTestHook = Result<bool> (*)(const HostCallable& predicate, HostTable table,
                                      std::uint32_t row, std::uint32_t col);
// An extractor step: called with one text, returns the new text.
using ExtractHook = Result<SharedStr> (*)(const HostCallable& fn, std::string_view text);
// An item filter: called with the anchor and the candidate item.
using ItemFilterHook = Result<bool> (*)(const HostCallable& predicate, const CellItem& anchor,
                                        const CellItem& candidate, HostTable table);
Result<std::optional<SharedStr>> call_default_value(const HostCallable& handler,
                                                    std::string_view attribute);
// A missing-value handler: called with an attribute name, returns the
// attribute's default value, or none for no default.
using DefaultValueHook = Result<std::optional<SharedStr>> (*)(const HostCallable& handler,
                                                              std::string_view attribute);

// Installed once by the binding layer, when the classes that make such
// callables are created; a hook not installed fails its call with a message.
void set_cell_test_hook(CellTestHook hook) noexcept;
void set_extract_hook(ExtractHook hook) noexcept;
void set_item_filter_hook(ItemFilterHook hook) noexcept;
void set_default_value_hook(DefaultValueHook hook) noexcept;

Result<bool> call_cell_test(const HostCallable& predicate, HostTable table, std::uint32_t row,
                            std::uint32_t col);
Result<SharedStr> call_extract(const HostCallable& fn, std::string_view text);
Result<bool> call_item_filter(const HostCallable& predicate, const CellItem& anchor,
                              const CellItem& candidate, HostTable table);

}  // namespace pyvorlan
