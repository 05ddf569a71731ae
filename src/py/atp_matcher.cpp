// AtpMatcher.match and AtpMatcher.match_many.
//
// A pattern that calls no Python code is matched with the interpreter lock
// released (on worker threads for a batch), reading the table's core without
// writing it; the new subtables and subrows are written into the table once
// the lock is held again. A
// pattern with Python callbacks is matched under the lock on the table
// itself, since the callbacks receive the table's own cells.
//
// Either way the table is marked as being read for the whole match: a write
// meanwhile (from another thread, or from a callback) is refused rather than
// lost under the write-back or seen half-way by the matcher, and the
// write-back itself is refused while another call reads the table.
#include "py/atp_matcher.hpp"

#include <optional>
#include <utility>

#include "matcher/batch_match.hpp"
#include "matcher/match_core.hpp"
#include "py/items.hpp"
#include "py/match_results.hpp"
#include "py/patterns.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

using SharedPattern = std::shared_ptr<const TablePattern>;

// ---- arguments ----

// A sequence (not a str) of TableSyntax, as an owned tuple: the tables stay
// alive and in place whatever Python code runs during the call.
struct TableSyntaxList {
  using type = Ref;
  static bool convert(PyObject* object, const char* param, type& out) {
    out = sequence_snapshot(object, param, "a sequence of TableSyntax");
    if (!out) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(out.get()); ++i) {
      PyObject* item = PyTuple_GET_ITEM(out.get(), i);
      if (!is_instance(item, table_syntax_type)) {
        return raise_argument_type(param, "a sequence of TableSyntax", item), false;
      }
    }
    return true;
  }
};

// A sequence (not a str) of ContextDerivedItem, each copied.
struct ContextItemList {
  using type = Vec<CtxItem>;
  static bool convert(PyObject* object, const char* param, type& out) {
    return for_each_item(object, param, "a sequence of ContextDerivedItem", [&](PyObject* item) {
      CtxItem copied;
      if (!ContextItemArg::convert(item, param, copied)) return false;
      out.push_back(std::move(copied));
      return true;
    });
  }
};

// ---- results ----

// None for no match or a content mismatch, else an InterpretableTable.
PyObject* result_object(PyObject* table, const std::optional<MatchOutcome>& outcome) {
  if (!outcome || !outcome->semantics) Py_RETURN_NONE;
  return make_interpretable_table(table, *outcome->semantics);
}

PyObject* result_object(PyObject* table, const std::optional<DetachedMatch>& match) {
  if (!match) Py_RETURN_NONE;
  return result_object(table, std::optional<MatchOutcome>(match->outcome));
}

// ---- one table ----

// Under the lock, on the table's own core: the callbacks get the table's own
// cells. The read guard lets callbacks read the table but refuses writes.
PyObject* match_under_lock(const TablePattern& pattern, PyObject* table, Vec<CtxItem> items) {
  SyntaxCore* core = writable_core(table);
  if (core == nullptr) return nullptr;
  Result<std::optional<MatchOutcome>> outcome = std::nullopt;
  {
    const GuardedTable::ReadGuard guard = table_of(table).read_guard();
    outcome = match_core(pattern, *core, std::move(items), MatchOptions{.host = table});
  }
  if (!succeeded(outcome)) return nullptr;
  return result_object(table, *outcome);
}

// With the lock released while the table is marked as read; only the new
// structure is written into the table, and only with the lock held again.
PyObject* match_released(const TablePattern& pattern, PyObject* table, Vec<CtxItem> items) {
  if (writable_core(table) == nullptr) return nullptr;
  GuardedTable& guarded = table_of(table);
  std::optional<GuardedTable::ReadGuard> guard(guarded.read_guard());
  Result<std::optional<DetachedMatch>> match =
      without_lock([&] { return match_detached(pattern, guarded.core(), std::move(items)); });
  guard.reset();
  if (!succeeded(match)) return nullptr;
  if (*match) {
    SyntaxCore* core = writable_core(table);
    if (core == nullptr) return nullptr;
    core->set_partitions(std::move((*match)->structure));
  }
  return result_object(table, *match);
}

PyObject* match_one(const TablePattern& pattern, PyObject* table, Vec<CtxItem> items) {
  if (has_py_callbacks(pattern)) return match_under_lock(pattern, table, std::move(items));
  return match_released(pattern, table, std::move(items));
}

constexpr auto kMatch =
    signature("match", param<TablePatternArg>("atp"), param<TableSyntaxArg>("syntax"),
              param<arg::OrNone<ContextItemList>>("context_items", "None"));
PyObject* match(SharedPattern atp, PyObject* syntax, std::optional<Vec<CtxItem>> context_items) {
  return match_one(*atp, syntax, context_items ? std::move(*context_items) : Vec<CtxItem>());
}

// ---- many tables ----

PyObject* match_many_under_lock(const TablePattern& pattern, PyObject* tables,
                                const Vec<CtxItem>& items) {
  const Py_ssize_t count = PyTuple_GET_SIZE(tables);
  return make_list(static_cast<std::size_t>(count), [&](std::size_t i) {
    return match_under_lock(pattern, PyTuple_GET_ITEM(tables, i), items);
  });
}

PyObject* match_many_released(const TablePattern& pattern, PyObject* tables,
                              const Vec<CtxItem>& items) {
  const std::size_t count = static_cast<std::size_t>(PyTuple_GET_SIZE(tables));
  const auto table_at = [&](std::size_t i) { return PyTuple_GET_ITEM(tables, i); };
  // Every table must be free before any is marked as read by this call: a
  // table listed twice is not kept from itself.
  for (std::size_t i = 0; i < count; ++i) {
    if (writable_core(table_at(i)) == nullptr) return nullptr;
  }
  // The guards keep every table as it is until the workers are done.
  Vec<GuardedTable::ReadGuard> guards;
  Vec<const SyntaxCore*> cores;
  guards.reserve(count);
  cores.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    GuardedTable& guarded = table_of(table_at(i));
    guards.push_back(guarded.read_guard());
    cores.push_back(&guarded.core());
  }
  BatchOutcome batch =
      without_lock([&] { return match_batch(pattern, cores, items, processor_count()); });
  guards.clear();
  if (batch.worker_failure) {
    String text = "match_many worker panicked: ";
    text += *batch.worker_failure;
    return raise_internal_failure(text);
  }
  // The first error in input order; no table is changed.
  for (const auto& outcome : batch.outcomes) {
    if (!outcome) return raise(outcome.error());
  }
  // Every matched table is checked before any is written, so that a
  // refusal leaves all of them as they were.
  for (std::size_t i = 0; i < count; ++i) {
    if (*batch.outcomes[i] && writable_core(table_at(i)) == nullptr) return nullptr;
  }
  // Moving the partitions in allocates nothing, so no table is left
  // half-written.
  for (std::size_t i = 0; i < count; ++i) {
    if (*batch.outcomes[i]) {
      table_of(table_at(i)).writable()->set_partitions(std::move((*batch.outcomes[i])->structure));
    }
  }
  return make_list(count,
                   [&](std::size_t i) { return result_object(table_at(i), *batch.outcomes[i]); });
}

constexpr auto kMatchMany =
    signature("match_many", param<TablePatternArg>("atp"), param<TableSyntaxList>("syntaxes"),
              param<arg::OrNone<ContextItemList>>("context_items", "None"));
PyObject* match_many(SharedPattern atp, Ref syntaxes, std::optional<Vec<CtxItem>> context_items) {
  const Vec<CtxItem> items = context_items ? std::move(*context_items) : Vec<CtxItem>();
  if (has_py_callbacks(*atp)) return match_many_under_lock(*atp, syntaxes.get(), items);
  return match_many_released(*atp, syntaxes.get(), items);
}

// The class has no instances.
struct NoState {};

}  // namespace

bool add_atp_matcher_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kMatch, &match>("`AtpMatcher.match(pattern, syntax, context_items=None)` →\n"
                                    "`InterpretableTable | None`."),
      static_method<kMatchMany, &match_many>(
          "`AtpMatcher.match_many(pattern, syntaxes, context_items=None)` →\n"
          "`list[InterpretableTable | None]` — batch form of `match`.\n"
          "\n"
          "Without Python callbacks in the pattern the tables are matched in\n"
          "parallel on an internal thread pool with the GIL released; with\n"
          "callbacks it degrades to matching sequentially under the GIL (the\n"
          "documented slow path, as for `match`). On error no table is modified."),
      {nullptr, nullptr, 0, nullptr},
  };
  return add_boxed_class<NoState>(module, "AtpMatcher",
                                  {
                                      {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                      {Py_tp_methods, methods},
                                  }) != nullptr;
}

}  // namespace pyvorlan::py
