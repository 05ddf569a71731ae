/*
 * Holds the four hook pointers that the binding layer installs and forwards each core call to its
 * hook. Each hook is stored with release order and loaded with acquire order, so a thread that
 * sees a hook also sees everything written before it was installed. A call made while its hook is
 * null fails with the same no-host error instead of calling through null.
 */
#include "pattern/host_callable.hpp"

#include <atomic>

namespace pyvorlan {
namespace {

// Set once at module initialisation, read from any thread afterwards.
std::atomic<CellTestHook> cell_test_hook{nullptr};
std::atomic<ExtractHook> extract_hook{nullptr};
std::atomic<ItemFilterHook> item_filter_hook{nullptr};
std::atomic<DefaultValueHook> default_value_hook{nullptr};

// All four kinds of call share this message, so the error does not name the hook that was missing.
CoreErr no_host() {
  return CoreErr("no host interpreter to call the callback");
}

}  // namespace

void set_cell_test_hook(CellTestHook hook) noexcept {
  cell_test_hook.store(hook, std::memory_order_release);
}
void set_extract_hook(ExtractHook hook) noexcept {
  extract_hook.store(hook, std::memory_order_release);
}
void set_item_filter_hook(ItemFilterHook hook) noexcept {
  item_filter_hook.store(hook, std::memory_order_release);
}
void set_default_value_hook(DefaultValueHook hook) noexcept {
  default_value_hook.store(hook, std::memory_order_release);
}

Result<bool> call_cell_test(const HostCallable& predicate, HostTable table, std::uint32_t row,
                            std::uint32_t col) {
  CellTestHook hook = cell_test_hook.load(std::memory_order_acquire);
  // The hook is loaded once and that copy is both checked and called, so a concurrent store cannot
  // split the check from the call.
  if (hook == nullptr) return fail(no_host());
  return hook(predicate, table, row, col);
}

Result<SharedStr> call_extract(const HostCallable& fn, std::string_view text) {
  ExtractHook hook = extract_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return fail(no_host());
  return hook(fn, text);
}

Result<bool> call_item_filter(const HostCallable& predicate, const CellItem& anchor,
                              const CellItem& candidate, HostTable table) {
  ItemFilterHook hook = item_filter_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return fail(no_host());
  return hook(predicate, anchor, candidate, table);
}

Result<std::optional<SharedStr>> call_default_value(const HostCallable& handler,
                                                    std::string_view attribute) {
  DefaultValueHook hook = default_value_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return fail(no_host());
  return hook(handler, attribute);
}

}  // namespace pyvorlan
