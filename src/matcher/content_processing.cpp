#include "matcher/content_processing.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "matcher/action_templates.hpp"
#include "pattern/cell_predicate.hpp"
#include "pattern/content_spec.hpp"
#include "pattern/extractor.hpp"
#include "semantics/item_id.hpp"
#include "util/message.hpp"
#include "util/pages_ahead.hpp"
#include "util/text.hpp"

namespace pyvorlan {
namespace {

// Calls `each(piece, number, start, end)` for every piece of `text` between
// occurrences of `delimiter`, left to right, empty pieces included; spans
// are byte offsets plus `base`, which the caller keeps within 32 bits
// together with the text.
template <class Each>
void for_each_piece(std::string_view delimiter, std::string_view text, std::uint32_t base,
                    Each&& each) {
  const auto span_of = [&](std::string_view piece) {
    const auto start = base + static_cast<std::uint32_t>(piece.data() - text.data());
    return std::pair{start, start + static_cast<std::uint32_t>(piece.size())};
  };
  if (delimiter.empty()) {
    // Content specs never hold an empty delimiter; the literal split's own
    // reading of one keeps this total.
    std::uint32_t number = 0;
    for (std::string_view piece : split_literal(delimiter, text)) {
      const auto [start, end] = span_of(piece);
      each(piece, number++, start, end);
    }
    return;
  }
  std::size_t from = 0;
  for (std::uint32_t number = 0;; ++number) {
    const std::size_t found = text.find(delimiter, from);
    const std::string_view piece =
        text.substr(from, found == std::string_view::npos ? std::string_view::npos : found - from);
    const auto [start, end] = span_of(piece);
    each(piece, number, start, end);
    if (found == std::string_view::npos) return;
    from = found + delimiter.size();
  }
}

ItemType item_type(ItemDerivationDirective idd) {
  switch (idd) {
    case ItemDerivationDirective::attr:
      return ItemType::attribute;
    case ItemDerivationDirective::aux:
      return ItemType::auxiliary;
    case ItemDerivationDirective::val:
    case ItemDerivationDirective::skip:
      break;
  }
  return ItemType::value;
}

// One cell's text while its spec runs. The text is copied out of the table
// (16 bytes, or one more reference to a long text), so that a host callback
// that changes the cell cannot pull it away from under the pieces.
class HeldText {
 public:
  explicit HeldText(CellText text) : text_(std::move(text)) {}

  std::string_view view() const noexcept { return text_.view(); }
  // The whole text as a shared string, made at most once per cell: a long
  // text is the cell's own, shared rather than copied.
  const SharedStr& whole() {
    if (!whole_) whole_ = text_.shared();
    return *whole_;
  }

 private:
  CellText text_;
  std::optional<SharedStr> whole_;
};

class Deriver {
 public:
  Deriver(const SyntaxCore& table, HostTable host, SemanticsCore& out)
      : table_(table), host_(host), out_(out), templates_(out) {}

  // Stops `pages` (which faults in the cell items' block ahead) before the
  // block can move.
  void fill_ahead_of(PagesAhead& pages) { pages_ = &pages; }

  Result<void> run(const CellAssignment& assignment) {
    if (!assignment.pattern || !assignment.pattern->content_spec) return {};
    row_ = assignment.row;
    col_ = assignment.col;
    if (row_ >= table_.num_rows() || col_ >= table_.num_cols()) {
      return fail(message("Cell assignment outside the table: (", row_, ", ", col_, ")"));
    }
    Result<const ContentSpec*> spec = resolve(*assignment.pattern->content_spec);
    if (!spec) return fail(std::move(spec.error()));
    HeldText text(table_.cell(row_, col_).cell_text());
    // Spans are 32-bit byte offsets, so a longer text cannot be an item.
    if (text.view().size() > UINT32_MAX) {
      return fail(message("Cell text at (", row_, ", ", col_, ") is ", text.view().size(),
                          " bytes long; items are derived only from texts under 4 GiB"));
    }
    text_ = &text;
    Result<void> done =
        std::visit([&](const auto& value) { return process(value); }, (*spec)->get());
    text_ = nullptr;
    return done;
  }

 private:
  // Conditional specs nest (to a bounded depth); each condition is tested on
  // the cell until a spec of another kind is reached.
  Result<const ContentSpec*> resolve(const ContentSpec& spec) {
    const ContentSpec* current = &spec;
    while (const auto* conditional = std::get_if<ConditionalSpec>(&current->get())) {
      Result<bool> holds =
          test_cell(conditional->condition, table_.cell(row_, col_), row_, col_, host_);
      if (!holds) return fail(std::move(holds.error()));
      current = *holds ? conditional->positive.get() : conditional->negative.get();
    }
    return current;
  }

  Result<void> process(const ConditionalSpec&) {
    return fail(CoreErr("unresolved conditional content spec"));
  }

  Result<void> process(const AtomicSpec& atomic) {
    const std::string_view text = text_->view();
    return derive(atomic, text, 0, 0, static_cast<std::uint32_t>(text.size()));
  }

  Result<void> process(const DelimitedSpec& delimited) {
    return derive_pieces(*delimited.atomic, delimited.delimiter.view(), text_->view(), 0, nullptr);
  }

  Result<void> process(const CompoundSpec& compound) {
    const std::string_view text = text_->view();
    const std::size_t count = compound.segments.size();
    std::size_t p = 0;
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const CompoundSegment& segment = compound.segments[i];
      const std::string_view delimiter = segment.delimiter.view();
      if (!delimiter.empty()) {
        const std::size_t found = text.find(delimiter, p);
        if (found == std::string_view::npos) {
          return fail(CoreErr::content_mismatch(message("Expected delimiter '", delimiter,
                                                        "' not found in cell text at pos ", p,
                                                        ": '", text, "'")));
        }
        p = found + delimiter.size();
      }
      // The segment runs up to the next delimiter; everything after the
      // trailing one is ignored, and a missing one is no mismatch.
      const std::string_view following = i + 1 < count ? compound.segments[i + 1].delimiter.view()
                                                       : compound.trailing_delimiter.view();
      std::size_t end = text.size();
      if (!following.empty()) {
        const std::size_t found = text.find(following, p);
        if (found != std::string_view::npos) end = found;
      }
      const std::string_view piece = text.substr(p, end - p);
      const auto start = static_cast<std::uint32_t>(p);
      Result<void> done = std::visit(
          [&](const auto& spec) -> Result<void> {
            using Spec = std::decay_t<decltype(spec)>;
            if constexpr (std::is_same_v<Spec, AtomicSpec>) {
              Result<std::uint32_t> index = next_index(counter);
              if (!index) return fail(std::move(index.error()));
              return derive(spec, piece, *index, start, static_cast<std::uint32_t>(end));
            } else if constexpr (std::is_same_v<Spec, DelimitedSpec>) {
              return derive_pieces(*spec.atomic, spec.delimiter.view(), piece, start, &counter);
            } else {
              return fail(CoreErr(
                  "Compound segment spec must be AtomicContentSpec or DelimitedContentSpec"));
            }
          },
          segment.spec->get());
      if (!done) return done;
      // The next segment's search starts where its delimiter begins; with no
      // delimiter between them, both segments start at the same place.
      if (!following.empty()) p = end;
    }
    return {};
  }

  // The pieces of `text` split at `delimiter`, each derived with `atomic`:
  // numbered 0, 1, 2 ... on their own, or by the compound spec's running
  // `counter` when there is one.
  Result<void> derive_pieces(const AtomicSpec& atomic, std::string_view delimiter,
                             std::string_view text, std::uint32_t base, std::uint64_t* counter) {
    // SKIP derives nothing; only inside a compound spec do its pieces
    // still count, as segments.
    if (atomic.idd == ItemDerivationDirective::skip && counter == nullptr) return {};
    Result<void> outcome;
    for_each_piece(
        delimiter, text, base,
        [&](std::string_view piece, std::uint32_t number, std::uint32_t start, std::uint32_t end) {
          if (!outcome) return;
          std::uint32_t index = number;
          if (counter != nullptr) {
            Result<std::uint32_t> next = next_index(*counter);
            if (!next) {
              outcome = fail(std::move(next.error()));
              return;
            }
            index = *next;
          }
          outcome = derive(atomic, piece, index, start, end);
        });
    return outcome;
  }

  static Result<std::uint32_t> next_index(std::uint64_t& counter) {
    if (counter > UINT32_MAX) return fail(CoreErr("Too many segments in one cell"));
    return static_cast<std::uint32_t>(counter++);
  }

  // One item from one segment, and one action instance per action of the
  // spec, anchored on it.
  Result<void> derive(const AtomicSpec& atomic, std::string_view segment, std::uint32_t index,
                      std::uint32_t span_start, std::uint32_t span_end) {
    if (atomic.idd == ItemDerivationDirective::skip) return {};
    const bool whole = span_start == 0 && segment.size() == text_->view().size();
    SharedStr text;
    if (atomic.extractor) {
      Result<SharedStr> extracted = apply_extractor(*atomic.extractor, segment);
      if (!extracted) return fail(std::move(extracted.error()));
      // An extractor that left the whole text as it was leaves the item
      // sharing the cell's text.
      text = whole && extracted->view() == segment ? text_->whole() : std::move(*extracted);
    } else {
      text = whole ? text_->whole() : SharedStr(segment);
    }
    if (out_.cell_items.size() >= ItemId::kLimit) {
      return fail(CoreErr("Too many cell items: their ids must fit in 31 bits"));
    }
    const auto id = static_cast<std::uint32_t>(out_.cell_items.size());
    if (id > 0) {
      const CellItem& last = out_.cell_items.back();
      if (before_in_row_major(row_, col_, last.row, last.col)) {
        out_.items_in_row_major_order = false;
      }
    }
    if (pages_ != nullptr) pages_->stop_before_growing(out_.cell_items);
    out_.cell_items.push_back(CellItem{.tags = local_tags(atomic.tags),
                                       .text = out_.keep_cell_text(std::move(text)),
                                       .row = row_,
                                       .col = col_,
                                       .span_start = span_start,
                                       .span_end = span_end,
                                       .index = index,
                                       .type = item_type(atomic.idd)});
    for (const ActionSpec& action : atomic.actions) {
      Result<std::uint32_t> made = templates_.get(action);
      if (!made) return fail(std::move(made.error()));
      out_.actions.push_back(ActionInst{*made, id});
    }
    return {};
  }

  // The semantics' own copy of a spec's tag list, shared by the items the
  // spec derives here: the semantics then keep alive every list their items
  // point to, whatever becomes of the pattern.
  const Vec<SharedStr>* local_tags(const SharedTags& spec_tags) {
    if (!spec_tags) return nullptr;
    auto [entry, added] = tag_lists_.try_emplace(spec_tags.get(), nullptr);
    if (added) {
      out_.tag_lists.push_back(make_shared_record<const Vec<SharedStr>>(*spec_tags));
      entry->second = out_.tag_lists.back().get();
    }
    return entry->second;
  }

  const SyntaxCore& table_;
  HostTable host_;
  SemanticsCore& out_;
  ActionTemplates templates_;
  HashMap<const Vec<SharedStr>*, const Vec<SharedStr>*> tag_lists_;
  std::uint32_t row_ = 0;
  std::uint32_t col_ = 0;
  HeldText* text_ = nullptr;
  PagesAhead* pages_ = nullptr;
};

// The action instances the assignments will most likely make: those of
// each cell's spec when it is atomic (one item), nothing counted for the
// other kinds (their items depend on the text). Reserving them saves a
// large table's action list from doubling as it grows.
std::size_t likely_action_count(const Vec<CellAssignment>& assignments) {
  std::size_t count = 0;
  for (const CellAssignment& assignment : assignments) {
    if (!assignment.pattern || !assignment.pattern->content_spec) continue;
    if (const auto* atomic = std::get_if<AtomicSpec>(&assignment.pattern->content_spec->get())) {
      if (atomic->idd != ItemDerivationDirective::skip) count += atomic->actions.size();
    }
  }
  return count;
}

}  // namespace

Result<SharedSemantics> construct_semantics(const MatchState& state, Vec<CtxItem> context_items,
                                            const SyntaxCore& table, HostTable host) {
  if (context_items.size() > ItemId::kLimit) {
    return fail(CoreErr("Too many context items: their positions must fit in 31 bits"));
  }
  auto semantics = make_shared_record<SemanticsCore>();
  semantics->context_items = std::move(context_items);
  semantics->cell_items.reserve(state.assignments.size());
  semantics->actions.reserve(likely_action_count(state.assignments));
  // Cleared by the first item that breaks the order.
  semantics->items_in_row_major_order = true;
  Deriver deriver(table, host, *semantics);
  // The items fill their reserved room front to back: a large room has its
  // pages faulted in ahead of them.
  Result<void> derived;
  fill_with_pages_ahead(semantics->cell_items.data(),
                        semantics->cell_items.capacity() * sizeof(CellItem),
                        [&](PagesAhead& pages) {
                          deriver.fill_ahead_of(pages);
                          for (const CellAssignment& assignment : state.assignments) {
                            derived = deriver.run(assignment);
                            if (!derived) return;
                          }
                        });
  if (!derived) return fail(std::move(derived.error()));
  return SharedSemantics(std::move(semantics));
}

Vec<SpannedPiece> split_with_spans(std::string_view delimiter, std::string_view text,
                                   std::uint32_t base) {
  Vec<SpannedPiece> pieces;
  for_each_piece(
      delimiter, text, base,
      [&](std::string_view piece, std::uint32_t number, std::uint32_t start, std::uint32_t end) {
        pieces.push_back(SpannedPiece{piece, number, start, end});
      });
  return pieces;
}

}  // namespace pyvorlan
