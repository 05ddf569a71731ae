/*
 * Turns a parsed OPN table tree into an immutable table pattern, and derives the transformations
 * that the tree's settings and REC parameters call for. Builder walks the tree from the table down
 * through subtables, rows, subrows and cells to content specs and atoms, keeping a stack of scopes
 * whose inherited actions grow with each head's actions; every atom copies the innermost list
 * ahead of its own actions. Fragment definitions are recorded by name before anything is built,
 * and each reference builds its body at the reference site, cached per body, scope and quantifier.
 * Provider filters are multiplied out into or-of-and groups under a term limit. Errors from the
 * pattern model become unpositioned OpnErr values, with an optional host hook giving the text of
 * carried exceptions.
 */
#include "opn/build/builder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "pattern/action.hpp"
#include "pattern/cell_predicate.hpp"
#include "pattern/content_spec.hpp"
#include "pattern/extractor.hpp"
#include "pattern/item_filter.hpp"
#include "pattern/quantifier.hpp"
#include "util/blank.hpp"
#include "util/message.hpp"
#include "util/shared_str.hpp"
#include "util/text_map.hpp"
#include "util/utf8.hpp"

namespace pyvorlan::opn {
namespace {

// Atomic, so the hook can be set while other threads build: opn_error_of loads it with acquire
// ordering, paired with the release store in set_exception_text_hook. Null means the fixed
// fallback text is used.
std::atomic<ExceptionTextHook> exception_text_hook{nullptr};

// How deep parenthesised provider filters may nest here. The parser stops
// sooner; the builder checks again so that no tree, however it was made,
// can exhaust the stack.
constexpr std::size_t kMaxNestedFilters = 256;

// ---- messages ----

// A text between double quotes, with the double quote, the backslash and
// control characters escaped, as messages show texts that may hold anything.
void append_quoted(String& out, std::string_view text) {
  // Example: the text a"b followed by a newline comes out as "a\"b\n", with the surrounding quotes
  // added here.
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // next decodes one code point and moves pos past it; start keeps where it began, so a
    // printable code point is copied as its original bytes.
    const char32_t c = utf8::next(text, pos);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          static constexpr char kHex[] = "0123456789abcdef";
          out.append("\\u{");
          // The high digit is left out below 0x10, and every escaped value is at most 0x9F, so two
          // digits always suffice.
          if (c >= 0x10) out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.append(text.substr(start, pos - start));
        }
        break;
    }
  }
  out.push_back('"');
}

// Carries the line and column of a source position into the error.
OpnErr at(String text, const SrcPos& pos) {
  return OpnErr::at(std::move(text), pos.line, pos.col);
}

std::unexpected<OpnErr> failed(OpnErr err) {
  return std::unexpected(std::move(err));
}

// Goes through opn_error_of, so a carried host exception is turned into text by the hook when one
// is set.
std::unexpected<OpnErr> failed(const CoreErr& err) {
  return std::unexpected(opn_error_of(err));
}

std::unexpected<OpnErr> unpositioned(String text) {
  return std::unexpected(OpnErr::unpositioned(std::move(text)));
}

// The parser shares each distinct text of a tree; the pattern shares it too.
SharedStr shared(const SharedStr& text) {
  return text;
}

// ---- REC parameters ----

// Every action of the tree, wherever it is written: fragment definitions,
// the table head, body heads, cell heads, atomic specs, delimited and
// compound segments and both branches of conditionals.
class ActionWalk {
 public:
  // visit is called once for each action written in the tree, in tree order.
  explicit ActionWalk(std::function<void(const PActSpec&)> visit) : visit_(std::move(visit)) {}

  // Fragment bodies are walked once, at their definitions; references are skipped (see part(const
  // FragRef&)), so an action in a fragment is seen once however often the fragment is referenced.
  void table(const TableAst& tree) {
    for (const FragDefAst& fragment : tree.fragments) {
      std::visit([&](const auto& body) { this->body(body); }, fragment.body.value);
    }
    actions(tree.actions);
    for (const SubtableAst& subtable : tree.subtables) {
      std::visit([&](const auto& part) { this->part(part); }, subtable.value);
    }
  }

 private:
  void actions(const Vec<PActSpec>& list) {
    for (const PActSpec& action : list) visit_(action);
  }

  void body(const CellFragAst& fragment) {
    // A cell fragment without a body has no actions to visit.
    if (fragment.body) body(*fragment.body);
  }
  void body(const CellBodyAst& body) {
    actions(body.actions);
    if (body.content) {
      std::visit([&](const auto& spec) { this->spec(spec); }, body.content->value);
    }
  }
  void body(const SubrowBodyAst& body) {
    actions(body.actions);
    for (const CellAst& cell : body.cells) part(cell);
  }
  void body(const RowBodyAst& body) {
    actions(body.actions);
    for (const SubrowAst& subrow : body.subrows) part(subrow);
  }
  void body(const SubtableBodyAst& body) {
    actions(body.actions);
    for (const RowAst& row : body.rows) part(row);
  }

  // A pattern written at its place: its body, if it has one here.
  template <class Pattern>
  void part(const Pattern& pattern) {
    // Unwraps the wrapper types (subtable, row, subrow, cell) into their variant alternative. The
    // non-template overloads below are exact matches, so they take precedence for the alternatives
    // themselves.
    std::visit([&](const auto& value) { this->part(value); }, pattern.value);
  }
  // A reference adds no actions here; its fragment was walked at its definition.
  void part(const FragRef&) {}
  void part(const EmptyCellAst&) {}
  void part(const CellBodyAst& cell) { body(cell); }
  void part(const SubrowBodyAst& subrow) { body(subrow); }
  void part(const RowBodyAst& row) { body(row); }
  void part(const SubtableBodyAst& subtable) { body(subtable); }
  void part(const ImplicitSubrowAst& subrow) {
    for (const CellAst& cell : subrow.cells) part(cell);
  }
  void part(const ImplicitSubtableAst& subtable) {
    for (const RowAst& row : subtable.rows) part(row);
  }

  // Only the atom's own actions are visited; inherited ones were visited at their heads.
  void spec(const AtomAst& atom) { actions(atom.actions); }
  void spec(const DelimAst& delimited) { actions(delimited.atom.actions); }
  void spec(const CompAst& compound) {
    segment(compound.first);
    for (const CompPartAst& next : compound.rest) segment(next.segment);
  }
  // Boxed alternatives are unwrapped and handled like unboxed ones.
  void spec(const Box<CompAst>& compound) { spec(*compound); }
  void spec(const Box<CondAst>& conditional) { spec(*conditional); }
  void spec(const CondAst& conditional) {
    // Both branches are walked whatever the condition, since either may hold a REC.
    std::visit([&](const auto& branch) { spec(branch); }, conditional.positive.value);
    std::visit([&](const auto& branch) { spec(branch); }, conditional.negative.value);
  }
  void segment(const CompSegAst& segment) {
    std::visit([&](const auto& part) { spec(part); }, segment.value);
  }

  std::function<void(const PActSpec&)> visit_;
};

Transformation split_of(SharedStr delimiter) {
  // Built without the constructor's check: an empty delimiter compiles and
  // fails only when the split is applied.
  return Transformation(Transformation::DelimitedSplit{std::nullopt, std::move(delimiter),
                                                       SharedStr(kDefaultAnonymousTemplate)});
}

// ---- the builder ----

// A fragment body built in one scope of inherited actions, with one
// quantifier.
struct CacheKey {
  // The body is identified by the address of its node in the tree, so keys stay valid only while
  // the tree does.
  const void* body;
  // The id of the Scope whose inherited list was in force; two scopes with equal lists but
  // different ids get different entries.
  std::uint64_t scope;
  Quantifier quantifier;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};
// Mixes the quantifier's kind and count, then the body address and scope id, with xor and
// multipliers.
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& key) const noexcept {
    const std::size_t quantifier =
        static_cast<std::size_t>(key.quantifier.kind()) ^
        (static_cast<std::size_t>(key.quantifier.n()) * 0x9E3779B97F4A7C15ull);
    return std::hash<const void*>()(key.body) ^ (std::hash<std::uint64_t>()(key.scope) * 31) ^
           (quantifier * 131);
  }
};
// Built records per key, shared by every reference that hits the key.
template <class Record>
using FragmentCache = HashMap<CacheKey, std::shared_ptr<const Record>, CacheKeyHash>;

// A shared, immutable pattern record or a builder error.
template <class Record>
using Built = OpnResult<std::shared_ptr<const Record>>;

// A provider filter in or-of-and form: groups of terms.
using Groups = Vec<FilterTerms>;

class Builder {
 public:
  // A builder that `releases` frees each row written outside the fragment
  // definitions once it is built, so that the pattern reuses the tree's
  // memory instead of growing beside it; the tree is then spent.
  Builder(const Bindings& bindings, bool releases) : bindings_(bindings), releases_(releases) {
    // The base scope has no inherited actions and takes id 0; it stays at the bottom of the stack
    // for the builder's lifetime.
    scopes_.push_back(Scope{make_shared_record<const Vec<ActionSpec>>(), next_scope_id_++});
  }

  Built<TablePattern> build(const TableAst& tree, Vec<Transformation> transformations) {
    // Every definition is registered before anything is built, so a reference may come before its
    // definition in the text.
    for (const FragDefAst& fragment : tree.fragments) enter(fragment);

    // The table's own predicate is built before its head actions enter scope; predicates do not
    // read the scope.
    auto condition = optional_predicate(tree.predicate);
    if (!condition) return failed(std::move(condition.error()));
    // The table head's actions are inherited by every atom below it.
    if (auto pushed = push(tree.actions); !pushed) return failed(std::move(pushed.error()));
    auto subtables = each(tree.subtables, [&](const SubtableAst& s) { return subtable(s); });
    if (!subtables) return failed(std::move(subtables.error()));
    // Leaves only the base scope on the stack.
    pop();
    return model(TablePattern::make(std::move(*condition), std::move(*subtables),
                                    std::move(transformations)));
  }

 private:
  // The inherited actions in scope, already marked inherited, outermost
  // first; the id names the list for the fragment caches.
  struct Scope {
    std::shared_ptr<const Vec<ActionSpec>> inherited;
    std::uint64_t id;
  };

  // Records a pointer to the definition's body in the table of its kind, so the tree must outlive
  // the builder. insert_or_assign lets a later definition of a name replace an earlier one of the
  // same kind; a name may appear in tables of different kinds.
  void enter(const FragDefAst& fragment) {
    const SharedStr& name = fragment.name;
    std::visit(
        [&](const auto& body) {
          using Body = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<Body, CellFragAst>) {
            // The whole cell fragment is kept, since its body is optional.
            cell_fragments_.insert_or_assign(name, &body);
          } else if constexpr (std::is_same_v<Body, RowBodyAst>) {
            row_fragments_.insert_or_assign(name, &body);
          } else if constexpr (std::is_same_v<Body, SubrowBodyAst>) {
            subrow_fragments_.insert_or_assign(name, &body);
          } else {
            subtable_fragments_.insert_or_assign(name, &body);
          }
        },
        fragment.body.value);
  }

  // The value of a pattern-model constructor, or its error without position.
  template <class T>
  static OpnResult<T> model(Result<T> made) {
    // Converted through failed(const CoreErr&), so model errors never carry a position.
    if (!made) return failed(made.error());
    return std::move(*made);
  }

  // `make` applied to each element of `written`, in order.
  template <class Written, class Make>
  static auto each(const Vec<Written>& written, Make&& make)
      -> OpnResult<Vec<typename decltype(make(written.front()))::value_type>> {
    Vec<typename decltype(make(written.front()))::value_type> out;
    out.reserve(written.size());
    for (const Written& element : written) {
      auto built = make(element);
      if (!built) return failed(std::move(built.error()));
      out.push_back(std::move(*built));
    }
    return out;
  }

  // ---- scopes ----

  OpnResult<void> push(const Vec<PActSpec>& written) {
    // Copied by value, because push_back below may reallocate scopes_ and would leave a reference
    // dangling.
    const Scope top = scopes_.back();
    if (written.empty()) {
      // The same actions stay in scope: the same list, the same cache entries.
      scopes_.push_back(top);
      return {};
    }
    Vec<ActionSpec> inherited;
    // The outer list comes first, so inherited actions stay ordered outermost first.
    inherited.reserve(top.inherited->size() + written.size());
    inherited.assign(top.inherited->begin(), top.inherited->end());
    for (const PActSpec& spec : written) {
      auto built = action(spec);
      if (!built) return failed(std::move(built.error()));
      // Each new action is stored already marked inherited, so atoms copy it as it is.
      inherited.push_back(built->as_inherited());
    }
    scopes_.push_back(
        Scope{make_shared_record<const Vec<ActionSpec>>(std::move(inherited)), next_scope_id_++});
    return {};
  }

  void pop() { scopes_.pop_back(); }

  // Builds `make` with the actions of a head in scope.
  template <class Make>
  auto within(const Vec<PActSpec>& head, Make&& make) -> decltype(make()) {
    // If a head action fails, no scope was pushed and make never runs.
    if (auto pushed = push(head); !pushed) return failed(std::move(pushed.error()));
    auto built = std::forward<Make>(make)();
    // Popped whether make succeeded or not, so the stack stays balanced.
    pop();
    return built;
  }

  // ---- fragments ----

  // What a fragment body builds in the current scope with quantifier `q`,
  // made once per scope and quantifier: a fragment used many times is built
  // once and shared by every reference, and so is each requantified copy.
  template <class Record, class Body, class Make>
  Built<Record> cached(FragmentCache<Record>& cache, const Body* body, Quantifier q, Make&& make) {
    // Keyed by scope because atoms copy the scope's inherited actions, so the same body built
    // under different heads yields different records.
    const CacheKey key{body, scopes_.back().id, q};
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    Built<Record> built = std::forward<Make>(make)();
    // Only successes are cached; a failing body is built again, and fails again, at each
    // reference.
    if (built) cache.emplace(key, *built);
    return built;
  }

  // A fragment reference: the body of that name in `table`, built as if it
  // were written at the reference, with the reference's quantifier.
  template <class Record, class Body, class Make>
  Built<Record> reference(const TextMap<const Body*>& table, FragmentCache<Record>& cache,
                          std::string_view kind, const FragRef& ref, const PQuant& written,
                          Make&& make) {
    // The quantifier is checked before the name, so an invalid count is reported even for an
    // unknown fragment.
    auto q = quantifier(written);
    if (!q) return failed(std::move(q.error()));
    auto found = table.find(ref.name.view());
    if (found == table.end()) {
      // The reference carries no position, so neither does this error.
      return unpositioned(message("Unknown ", kind, " fragment: $", ref.name.view()));
    }
    const Body* body = found->second;
    // A fragment body may be built again in another scope: it is never
    // released.
    ++in_fragment_;
    // Undoes the increment on every return path below.
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{in_fragment_};
    // The base record is built with the default quantifier and shared by all references in this
    // scope, whatever they are quantified with.
    auto built = cached(cache, body, Quantifier(), [&] { return make(*body); });
    // When the reference's quantifier equals the base record's, the base record itself is
    // returned.
    if (!built || (*built)->quantifier == *q) return built;
    // Otherwise the base record is requantified by with_quantifier and cached under q: two
    // references $r* in one scope build the body once under the default quantifier and the starred
    // record once.
    return cached(cache, body, *q, [&]() -> Built<Record> { return with_quantifier(**built, *q); });
  }

  // ---- levels ----

  Built<SubtablePattern> subtable(const SubtableAst& written) {
    if (const auto* ref = std::get_if<FragRef>(&written.value)) {
      // The body is built with the default quantifier; reference applies the written one.
      return reference(subtable_fragments_, subtable_cache_, "subtable", *ref, written.quant,
                       [&](const SubtableBodyAst& body) { return subtable_body(body, {}); });
    }
    auto q = quantifier(written.quant);
    if (!q) return failed(std::move(q.error()));
    if (const auto* body = std::get_if<SubtableBodyAst>(&written.value)) {
      return subtable_body(*body, *q);
    }
    auto rows = this->rows(std::get<ImplicitSubtableAst>(written.value).rows);
    if (!rows) return failed(std::move(rows.error()));
    // An implicit subtable has neither condition nor head actions, so it pushes no scope.
    return model(SubtablePattern::make(std::nullopt, *q, std::move(*rows)));
  }

  Built<SubtablePattern> subtable_body(const SubtableBodyAst& body, Quantifier q) {
    auto condition = optional_predicate(body.cond);
    if (!condition) return failed(std::move(condition.error()));
    // The rows are built with the body's head actions in scope.
    auto rows = within(body.actions, [&] { return this->rows(body.rows); });
    if (!rows) return failed(std::move(rows.error()));
    return model(SubtablePattern::make(std::move(*condition), q, std::move(*rows)));
  }

  OpnResult<Vec<std::shared_ptr<const RowPattern>>> rows(const Vec<RowAst>& written) {
    return each(written, [&](const RowAst& r) {
      // The row is built before its written form is cleared.
      auto built = row(r);
      // The tree was handed over (see releases_) and is not const; fragment
      // bodies stay, the rows written in place are not visited again.
      if (releases_ && in_fragment_ == 0) const_cast<RowAst&>(r) = RowAst();
      return built;
    });
  }

  Built<RowPattern> row(const RowAst& written) {
    if (const auto* ref = std::get_if<FragRef>(&written.value)) {
      return reference(row_fragments_, row_cache_, "row", *ref, written.quant,
                       [&](const RowBodyAst& body) { return row_body(body, {}); });
    }
    auto q = quantifier(written.quant);
    if (!q) return failed(std::move(q.error()));
    return row_body(std::get<RowBodyAst>(written.value), *q);
  }

  Built<RowPattern> row_body(const RowBodyAst& body, Quantifier q) {
    auto condition = optional_predicate(body.cond);
    if (!condition) return failed(std::move(condition.error()));
    auto subrows = within(body.actions, [&] {
      // Subrows are built with the row head's actions in scope.
      return each(body.subrows, [&](const SubrowAst& s) { return subrow(s); });
    });
    if (!subrows) return failed(std::move(subrows.error()));
    return model(RowPattern::make(std::move(*condition), q, std::move(*subrows)));
  }

  Built<SubrowPattern> subrow(const SubrowAst& written) {
    if (const auto* ref = std::get_if<FragRef>(&written.value)) {
      return reference(subrow_fragments_, subrow_cache_, "subrow", *ref, written.quant,
                       [&](const SubrowBodyAst& body) { return subrow_body(body, {}); });
    }
    auto q = quantifier(written.quant);
    if (!q) return failed(std::move(q.error()));
    if (const auto* body = std::get_if<SubrowBodyAst>(&written.value)) {
      return subrow_body(*body, *q);
    }
    // Implicit subrow: no condition, no head actions, no scope pushed.
    auto cells = this->cells(std::get<ImplicitSubrowAst>(written.value).cells);
    if (!cells) return failed(std::move(cells.error()));
    return model(SubrowPattern::make(std::nullopt, *q, std::move(*cells)));
  }

  Built<SubrowPattern> subrow_body(const SubrowBodyAst& body, Quantifier q) {
    auto condition = optional_predicate(body.cond);
    if (!condition) return failed(std::move(condition.error()));
    // Cells are built with the subrow head's actions in scope.
    auto cells = within(body.actions, [&] { return this->cells(body.cells); });
    if (!cells) return failed(std::move(cells.error()));
    return model(SubrowPattern::make(std::move(*condition), q, std::move(*cells)));
  }

  OpnResult<Vec<std::shared_ptr<const CellPattern>>> cells(const Vec<CellAst>& written) {
    return each(written, [&](const CellAst& c) { return cell(c); });
  }

  Built<CellPattern> cell(const CellAst& written) {
    if (const auto* ref = std::get_if<FragRef>(&written.value)) {
      return reference(cell_fragments_, cell_cache_, "cell", *ref, written.quant,
                       [&](const CellFragAst& fragment) -> Built<CellPattern> {
                         // A cell fragment without a body stands for an empty cell.
                         if (!fragment.body) return empty_cell({});
                         return cell_body(*fragment.body, {});
                       });
    }
    auto q = quantifier(written.quant);
    if (!q) return failed(std::move(q.error()));
    if (const auto* body = std::get_if<CellBodyAst>(&written.value)) return cell_body(*body, *q);
    // The remaining alternative is the empty cell.
    return empty_cell(*q);
  }

  static Built<CellPattern> empty_cell(Quantifier q) {
    // No condition and no content, only the quantifier.
    return make_shared_record<const CellPattern>(CellPattern{std::nullopt, nullptr, q});
  }

  Built<CellPattern> cell_body(const CellBodyAst& body, Quantifier q) {
    auto condition = optional_predicate(body.cond);
    if (!condition) return failed(std::move(condition.error()));
    // The head's actions are checked even when no content inherits them.
    auto spec = within(body.actions, [&]() -> OpnResult<SharedContentSpec> {
      // A cell head with no content yields a null spec.
      if (!body.content) return SharedContentSpec();
      return content(*body.content);
    });
    if (!spec) return failed(std::move(spec.error()));
    // A cell that only skips its text derives nothing: it has no content,
    // like an empty cell. Its spec was still built, so a fault in it (an
    // unbound name, an invalid action) is reported all the same.
    if (*spec) {
      const auto* atomic = std::get_if<AtomicSpec>(&(*spec)->get());
      // Only an atomic spec at the top is dropped; a skip inside a compound or conditional spec is
      // kept.
      if (atomic != nullptr && atomic->idd == ItemDerivationDirective::skip) spec->reset();
    }
    return make_shared_record<const CellPattern>(
        CellPattern{std::move(*condition), std::move(*spec), q});
  }

  static OpnResult<Quantifier> quantifier(const PQuant& written) {
    switch (written.kind) {
      case PQuant::Kind::one:
        return Quantifier();
      case PQuant::Kind::zero_or_one:
        return Quantifier(Quantifier::Kind::zero_or_one);
      case PQuant::Kind::zero_or_more:
        return Quantifier(Quantifier::Kind::zero_or_more);
      case PQuant::Kind::one_or_more:
        return Quantifier(Quantifier::Kind::one_or_more);
      case PQuant::Kind::exactly:
        break;
    }
    // Quantifier::exactly checks the count; a rejected count fails without position.
    return model(Quantifier::exactly(written.n));
  }

  // A tag as patterns store it, with its "#": made once per distinct tag,
  // so that the atoms and filter terms that name it share one text.
  const SharedStr& hashed(const SharedStr& tag) {
    auto found = hashed_tags_.find(tag.view());
    // The text made the first time is returned again, so every use of a tag shares it.
    if (found != hashed_tags_.end()) return found->second;
    // Keyed by the tag as written; the stored value carries the "#".
    return hashed_tags_.emplace(tag, SharedStr(message("#", tag.view()))).first->second;
  }

  // The tag list of an atom, shared by every atom that writes the same tags
  // in the same order.
  SharedTags tags(const Vec<SharedStr>& written) {
    // Each tag prefixed with its length, so that no two lists share a key.
    String key;
    for (const SharedStr& tag : written) {
      key.append(message(tag.size(), ":"));
      key.append(tag.view());
    }
    auto found = tag_lists_.find(key);
    // The cached list is returned as it is, shared with every earlier atom that wrote the same
    // tags.
    if (found != tag_lists_.end()) return found->second;
    Vec<SharedStr> tags;
    tags.reserve(written.size());
    // Each tag goes through hashed, so the list holds the shared "#" texts.
    for (const SharedStr& tag : written) tags.push_back(hashed(tag));
    SharedTags shared = make_shared_record<const Vec<SharedStr>>(std::move(tags));
    tag_lists_.emplace(std::move(key), shared);
    return shared;
  }

  // ---- cell predicates ----

  OpnResult<std::optional<CellPredicate>> optional_predicate(const Box<PCellCond>& written) {
    // An absent condition is an empty optional, not an error.
    if (!written) return std::optional<CellPredicate>();
    auto built = predicate(*written);
    if (!built) return failed(std::move(built.error()));
    return std::optional<CellPredicate>(std::move(*built));
  }

  OpnResult<CellPredicate> predicate(const PCellCond& written) {
    using P = CellPredicate;
    // Negation picks the Not variant of the same test rather than wrapping it.
    const bool no = written.negated;
    switch (written.kind) {
      case PCellCond::Kind::blank:
        return no ? P(P::NotBlank{}) : P(P::Blank{});
      case PCellCond::Kind::regex:
        return no ? P(P::NotRegexMatched{shared(written.text)})
                  : P(P::RegexMatched{shared(written.text)});
      case PCellCond::Kind::contains:
        return no ? P(P::NotContains{shared(written.text)}) : P(P::Contains{shared(written.text)});
      case PCellCond::Kind::external:
        break;
    }
    const std::string_view name = written.text.view();
    // The error points at the EXT keyword's position.
    if (is_blank(name)) {
      return failed(at("EXT binding name must not be blank", written.ext_pos));
    }
    // Only cell bindings are searched. Map::find also returns null for a binding whose object was
    // collected, so such a name is reported as unbound.
    if (const HostCallable* bound = bindings_.cells().find(name)) {
      return P(P::External{shared(written.text), *bound});
    }
    String text = message("Unbound EXT cell predicate: '", name, "'");
    // The hint is added only when the name is bound in the other map.
    if (bindings_.filters().contains(name)) {
      text.append(message(
          " ('", name, "' is bound as a filter; a cell match condition needs Bindings.cell(...))"));
    }
    return failed(at(std::move(text), written.ext_pos));
  }

  // ---- content specs ----

  OpnResult<SharedContentSpec> content(const ContAst& written) {
    // Dispatches to the spec overload for the written alternative.
    return std::visit([&](const auto& spec) { return this->spec(spec); }, written.value);
  }

  OpnResult<SharedContentSpec> spec(const AtomAst& written) {
    auto built = atomic(written);
    if (!built) return failed(std::move(built.error()));
    return model(ContentSpec::make(std::move(*built)));
  }

  OpnResult<SharedContentSpec> spec(const DelimAst& written) {
    // The atom is built with the current scope's actions before it is wrapped with the delimiter.
    auto atom = atomic(written.atom);
    if (!atom) return failed(std::move(atom.error()));
    auto delimited = model(DelimitedSpec::make(
        shared(written.delimiter), make_shared_record<const AtomicSpec>(std::move(*atom))));
    if (!delimited) return failed(std::move(delimited.error()));
    return model(ContentSpec::make(std::move(*delimited)));
  }

  OpnResult<SharedContentSpec> spec(const CompAst& written) {
    Vec<CompoundSegment> segments;
    segments.reserve(written.rest.size() + 1);
    // The first segment takes the leading text when one is written, and a default SharedStr
    // otherwise.
    auto first = segment(written.leading ? shared(*written.leading) : SharedStr(), written.first);
    if (!first) return failed(std::move(first.error()));
    segments.push_back(std::move(*first));
    for (const CompPartAst& part : written.rest) {
      // Each later segment takes the delimiter written before it.
      auto next = segment(shared(part.delimiter), part.segment);
      if (!next) return failed(std::move(next.error()));
      segments.push_back(std::move(*next));
    }
    auto compound = model(CompoundSpec::make(
        std::move(segments), written.trailing ? shared(*written.trailing) : SharedStr()));
    if (!compound) return failed(std::move(compound.error()));
    return model(ContentSpec::make(std::move(*compound)));
  }

  OpnResult<SharedContentSpec> spec(const Box<CompAst>& written) { return spec(*written); }
  OpnResult<SharedContentSpec> spec(const Box<CondAst>& written) { return spec(*written); }

  OpnResult<SharedContentSpec> spec(const CondAst& written) {
    // Condition, positive branch and negative branch are built in that order; the first failure is
    // returned.
    auto condition = predicate(written.cond);
    if (!condition) return failed(std::move(condition.error()));
    auto positive = branch(written.positive);
    if (!positive) return failed(std::move(positive.error()));
    auto negative = branch(written.negative);
    if (!negative) return failed(std::move(negative.error()));
    return model(ContentSpec::make(
        ConditionalSpec{std::move(*condition), std::move(*positive), std::move(*negative)}));
  }

  OpnResult<SharedContentSpec> branch(const XSpecAst& written) {
    // A branch may be any spec form, a conditional included.
    return std::visit([&](const auto& spec) { return this->spec(spec); }, written.value);
  }

  OpnResult<CompoundSegment> segment(SharedStr delimiter, const CompSegAst& written) {
    auto spec = std::visit([&](const auto& part) { return this->spec(part); }, written.value);
    if (!spec) return failed(std::move(spec.error()));
    return model(CompoundSegment::make(std::move(delimiter), std::move(*spec)));
  }

  OpnResult<AtomicSpec> atomic(const AtomAst& written) {
    AtomicSpec atom;
    switch (written.directive) {
      case PDirective::val:
        atom.idd = ItemDerivationDirective::val;
        break;
      case PDirective::attr:
        atom.idd = ItemDerivationDirective::attr;
        break;
      case PDirective::aux:
        atom.idd = ItemDerivationDirective::aux;
        break;
      case PDirective::skip:
        atom.idd = ItemDerivationDirective::skip;
        break;
    }
    // Without written tags, atom.tags keeps its default value.
    if (!written.tags.empty()) atom.tags = tags(written.tags);
    auto extractor = this->extractor(written.steps);
    if (!extractor) return failed(std::move(extractor.error()));
    atom.extractor = std::move(*extractor);

    // The inherited actions come first and the atom's own actions follow; the atom's own actions
    // are not marked inherited.
    const Vec<ActionSpec>& inherited = *scopes_.back().inherited;
    atom.actions.reserve(inherited.size() + written.actions.size());
    atom.actions.assign(inherited.begin(), inherited.end());
    for (const PActSpec& spec : written.actions) {
      auto built = action(spec);
      if (!built) return failed(std::move(built.error()));
      atom.actions.push_back(std::move(*built));
    }
    return atom;
  }

  static Extractor step(const PStep& written) {
    using E = Extractor;
    switch (written.kind) {
      case PStep::Kind::norm:
        return E(E::WhitespaceNormalized{});
      case PStep::Kind::trim:
        return E(E::Trimmed{});
      case PStep::Kind::uc:
        return E(E::UpperCase{});
      case PStep::Kind::lc:
        return E(E::LowerCase{});
      case PStep::Kind::substr:
        // The text gives a begin and a length; the extractor a begin and an end.
        return E(E::Substring{written.begin, written.begin + written.length});
      case PStep::Kind::repl:
        break;
    }
    return E(E::Replaced{shared(written.regex), shared(written.replacement)});
  }

  static OpnResult<std::optional<Extractor>> extractor(const Vec<PStep>& steps) {
    if (steps.empty()) return std::optional<Extractor>();
    // A single step is used as it is, not wrapped in a one-element chain.
    if (steps.size() == 1) return std::optional<Extractor>(step(steps.front()));
    Vec<Extractor> chain;
    chain.reserve(steps.size());
    for (const PStep& written : steps) chain.push_back(step(written));
    // Several steps are chained in written order; Extractor::chain may reject the chain.
    auto made = model(Extractor::chain(std::move(chain)));
    if (!made) return failed(std::move(made.error()));
    return std::optional<Extractor>(std::move(*made));
  }

  // ---- actions ----

  OpnResult<ActionSpec> action(const PActSpec& written) {
    const POp& op = written.op;
    // What the operation makes of its providers: the kind of a cell-derived
    // one, and the item type of a context literal.
    OperationType operation = OperationType::fill;
    ProviderKind kind = ProviderKind::val;
    ItemType literal_type = ItemType::value;
    std::optional<SharedStr> delimiter;
    std::optional<SharedStr> split_delimiter;
    RecordKey key;
    switch (op.kind) {
      case POp::Kind::fill:
      case POp::Kind::prefix:
      case POp::Kind::suffix:
        operation = op.kind == POp::Kind::fill     ? OperationType::fill
                    : op.kind == POp::Kind::prefix ? OperationType::prefix
                                                   : OperationType::suffix;
        // Fill, prefix and suffix accept providers of any kind and treat context literals as
        // attributes.
        kind = ProviderKind::unrestricted;
        literal_type = ItemType::attribute;
        if (op.delimiter) delimiter = shared(*op.delimiter);
        break;
      case POp::Kind::avp:
        operation = OperationType::avp;
        // An AVP takes only attribute providers.
        kind = ProviderKind::attr;
        literal_type = ItemType::attribute;
        break;
      case POp::Kind::rec:
        operation = OperationType::rec;
        if (op.rec_delimiter) split_delimiter = shared(*op.rec_delimiter);
        break;
      case POp::Kind::concat:
      case POp::Kind::join: {
        operation = op.kind == POp::Kind::concat ? OperationType::concat : OperationType::join;
        // Only CONCAT and JOIN build a record key; the other operations pass an empty one.
        auto built = this->key(op.keys);
        if (!built) return failed(std::move(built.error()));
        key = std::move(*built);
        break;
      }
    }
    auto providers = each(written.providers, [&](const PProvSpec& p) {
      // Each provider is built with what the operation makes of providers.
      return provider(p, operation, kind, literal_type);
    });
    if (!providers) return failed(std::move(providers.error()));
    return model(ActionSpec::make(operation, std::move(delimiter), std::move(*providers),
                                  op.rec_position, std::move(split_delimiter), std::move(key),
                                  false));
  }

  static OpnResult<RecordKey> key(const Vec<PKeyRef>& refs) {
    Vec<std::int64_t> positions;
    Vec<SharedStr> names;
    for (const PKeyRef& ref : refs) {
      // Positions and names go to separate lists, each keeping its written order.
      if (!ref.is_name) {
        positions.push_back(ref.position);
        continue;
      }
      if (is_blank(ref.name.view())) {
        // The error points at the key reference's position.
        return failed(
            at(message("Key attribute name must not be empty: '", ref.name.view(), "'"), ref.pos));
      }
      names.push_back(shared(ref.name));
    }
    return model(RecordKey::make(std::move(positions), std::move(names)));
  }

  OpnResult<ProviderSpec> provider(const PProvSpec& written, OperationType operation,
                                   ProviderKind kind, ItemType literal_type) {
    if (const auto* literal = std::get_if<PProvSpec::ContextLiteral>(&written.value)) {
      // A bare literal takes the item type chosen by the operation.
      return ProviderSpec::context(CtxLiteral{shared(literal->text), literal_type, std::nullopt});
    }
    if (const auto* pair = std::get_if<PProvSpec::AttrValueLiteral>(&written.value)) {
      // An attribute-value pair is always an attribute, whatever the operation.
      return ProviderSpec::context(
          CtxLiteral{shared(pair->attribute), ItemType::attribute, shared(pair->value)});
    }
    const auto& cell = std::get<PProvSpec::CellDerived>(written.value);
    TraversalOrder order = TraversalOrder::row_major;
    switch (cell.traversal) {
      case PTraversal::row_major:
        order = TraversalOrder::row_major;
        break;
      case PTraversal::reverse_row_major:
        order = TraversalOrder::reverse_row_major;
        break;
      case PTraversal::column_major:
        order = TraversalOrder::column_major;
        break;
      case PTraversal::reverse_column_major:
        order = TraversalOrder::reverse_column_major;
        break;
    }
    std::int64_t cardinality = 1;
    switch (cell.cardinality.kind) {
      case PCard::Kind::one:
        break;
      case PCard::Kind::unbounded:
        // An unbounded cardinality is stored as kUnbounded.
        cardinality = kUnbounded;
        break;
      case PCard::Kind::exactly:
        cardinality = cell.cardinality.n;
        break;
    }
    // An AVP pairs its anchor with exactly one attribute, whatever is written.
    if (operation == OperationType::avp) cardinality = 1;
    // The filter is multiplied out into groups, then shaped by to_spec.
    auto groups = filter(cell.filter);
    if (!groups) return failed(std::move(groups.error()));
    return model(
        ProviderSpec::make(cardinality, order, to_spec(std::move(*groups)), kind, std::nullopt));
  }

  // ---- provider filters ----

  OpnResult<Groups> filter(const PTblBody& written) {
    // The term limit applies to each provider filter on its own.
    terms_ = 0;
    if (const auto* single = std::get_if<PTblBody::Single>(&written.value)) {
      auto term = spatial(single->constr);
      if (!term) return failed(std::move(term.error()));
      // A single spatial constraint is one group of one term.
      Groups groups(1);
      groups.front().push_back(std::move(*term));
      return groups;
    }
    if (const auto* parenthesised = std::get_if<PTblBody::Parenthesised>(&written.value)) {
      // Parenthesised groups start at nesting depth zero.
      return constraints(parenthesised->groups, 0);
    }
    // The spatial constraint and the terms after it are one and-group.
    const auto& joined = std::get<PTblBody::SpatialAnd>(written.value);
    auto first = spatial(joined.first);
    if (!first) return failed(std::move(first.error()));
    Groups groups(1);
    groups.front().push_back(std::move(*first));
    // The spatial term begins the one and-group that the rest extends.
    return or_group(std::move(groups), joined.rest, 0);
  }

  // A parenthesised filter condition: the groups of its and-groups, one
  // after the other.
  OpnResult<Groups> constraints(const Vec<POrGroup>& written, std::size_t depth) {
    Groups groups;
    for (const POrGroup& group : written) {
      // Each or-group starts from one empty group, and the groups it yields are appended: A & B |
      // C gives [[A, B], [C]].
      auto built = or_group(Groups(1), group.terms, depth);
      if (!built) return failed(std::move(built.error()));
      for (FilterTerms& terms : *built) groups.push_back(std::move(terms));
    }
    return groups;
  }

  // The cross product of an and-group's members: each group so far is
  // followed by each alternative of the next member, in order. A plain term
  // is the one alternative of its member and is appended in place.
  OpnResult<Groups> or_group(Groups groups, const Vec<PBaseConstr>& members, std::size_t depth) {
    for (const PBaseConstr& member : members) {
      const auto* nested = std::get_if<PBaseConstr::Nested>(&member.value);
      if (nested == nullptr) {
        auto term = this->term(member);
        if (!term) return failed(std::move(term.error()));
        for (FilterTerms& group : groups) {
          // A term appended to four groups counts four.
          if (!count_terms(1)) return too_large();
          group.push_back(*term);
        }
        continue;
      }
      // Checked before recursing, so the stack depth stays bounded whatever the tree holds.
      if (depth + 1 >= kMaxNestedFilters) {
        return unpositioned(message("nesting too deep: provider filters may nest at most ",
                                    kMaxNestedFilters, " levels"));
      }
      // Example: groups [[A], [B]] and a nested condition C | D & E give [[A, C], [A, D, E], [B,
      // C], [B, D, E]].
      auto alternatives = constraints(nested->groups, depth + 1);
      if (!alternatives) return failed(std::move(alternatives.error()));
      // Every group of the product holds a term at least.
      if (!alternatives->empty() &&
          groups.size() > kMaxExpandedFilterTerms / alternatives->size()) {
        return too_large();
      }
      Groups product;
      product.reserve(groups.size() * alternatives->size());
      for (const FilterTerms& group : groups) {
        for (const FilterTerms& alternative : *alternatives) {
          // Every term of each new group counts, shared prefixes included, and terms_ keeps
          // counting terms of groups that a later product replaces.
          if (!count_terms(group.size() + alternative.size())) return too_large();
          FilterTerms joined;
          joined.reserve(group.size() + alternative.size());
          joined.assign(group.begin(), group.end());
          joined.insert(joined.end(), alternative.begin(), alternative.end());
          product.push_back(std::move(joined));
        }
      }
      groups = std::move(product);
    }
    return groups;
  }

  // terms_ accumulates over the whole filter since filter() reset it.
  bool count_terms(std::size_t added) {
    terms_ += added;
    return terms_ <= kMaxExpandedFilterTerms;
  }

  static std::unexpected<OpnErr> too_large() {
    return unpositioned(message("provider filter too large: more than ", kMaxExpandedFilterTerms,
                                " terms once its alternatives are multiplied out"));
  }

  static OpnResult<FilterTerm> spatial(const PSpatial& written) {
    using K = FilterTerm::Kind;
    using S = PSpatial::Kind;
    switch (written.kind) {
      case S::left_of:
        return FilterTerm(K::left_of);
      case S::right_of:
        return FilterTerm(K::right_of);
      case S::above:
        return FilterTerm(K::above);
      case S::below:
        return FilterTerm(K::below);
      case S::same_row:
        return FilterTerm(K::same_row);
      case S::same_col:
        return FilterTerm(K::same_col);
      case S::same_subrow:
        return FilterTerm(K::same_subrow);
      case S::same_subcol:
        return FilterTerm(K::same_subcol);
      case S::same_subtable:
        return FilterTerm(K::same_subtable);
      case S::not_same_cell:
        return FilterTerm(K::not_same_cell);
      case S::same_cell:
        return FilterTerm(K::same_cell);
      case S::row:
      case S::col:
      case S::pos:
        break;
    }
    // Bounded or open ranges are written only for row, column and position.
    if (written.range) {
      // An open range reaches to the largest bound (not the 32-bit one).
      const std::int64_t upper = written.upper ? std::int64_t{*written.upper} : kUnbounded;
      if (written.kind == S::col) {
        return FilterTerm(written.offset ? K::col_range : K::col_absolute_range, written.value,
                          upper);
      }
      // Only columns have a range relative to the anchor.
      if (written.offset) {
        return unpositioned(String("a row or position range takes absolute bounds, not offsets"));
      }
      // Among row and position, the kind decides between the two absolute range terms.
      return FilterTerm(written.kind == S::row ? K::row_absolute_range : K::pos_range,
                        written.value, upper);
    }
    switch (written.kind) {
      case S::row:
        return FilterTerm(written.offset ? K::row_offset : K::row_exact, written.value);
      case S::col:
        return FilterTerm(written.offset ? K::col_offset : K::col_exact, written.value);
      default:
        // Only pos reaches here, since every other kind returned above.
        return FilterTerm(written.offset ? K::pos_offset : K::pos_exact, written.value);
    }
  }

  OpnResult<FilterTerm> term(const PBaseConstr& written) {
    using K = FilterTerm::Kind;
    using C = PBaseConstr;
    return std::visit(
        [&](const auto& t) -> OpnResult<FilterTerm> {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, C::Spatial>) {
            // A spatial term in an and-group is built as a filter term alone.
            return spatial(t.constr);
          } else if constexpr (std::is_same_v<T, C::Regex>) {
            return FilterTerm(t.negated ? K::not_regex_matched : K::regex_matched,
                              shared(t.pattern));
          } else if constexpr (std::is_same_v<T, C::Contains>) {
            return FilterTerm(t.negated ? K::not_contains : K::contains, shared(t.substring));
          } else if constexpr (std::is_same_v<T, C::Tagged>) {
            // Tags are stored with their "#".
            return FilterTerm(t.negated ? K::not_tagged : K::tagged, hashed(t.tag));
          } else if constexpr (std::is_same_v<T, C::Blank>) {
            return FilterTerm(t.negated ? K::not_blank : K::blank);
          } else if constexpr (std::is_same_v<T, C::SameStr>) {
            // same_str has no negated form.
            return FilterTerm(K::same_str);
          } else if constexpr (std::is_same_v<T, C::External>) {
            return external(t);
          } else {
            static_assert(std::is_same_v<T, C::Nested>);
            // or_group, the only caller here, handles nested members itself and passes only plain
            // terms.
            return unpositioned(String("a nested filter condition is not a single term"));
          }
        },
        written.value);
  }

  OpnResult<FilterTerm> external(const PBaseConstr::External& written) {
    const std::string_view name = written.name.view();
    // The error points at the EXT keyword's position.
    if (is_blank(name)) {
      return failed(at("EXT binding name must not be blank", written.ext_pos));
    }
    // Only filter bindings are searched; a collected binding counts as unbound, as in predicate.
    if (const HostCallable* bound = bindings_.filters().find(name)) {
      return FilterTerm(FilterTerm::Kind::external, shared(written.name), *bound);
    }
    String text = message("Unbound EXT item filter: '", name, "'");
    // The hint is added only when the name is bound as a cell predicate.
    if (bindings_.cells().contains(name)) {
      text.append(message(
          " ('", name,
          "' is bound as a cell predicate; a provider constraint needs Bindings.filter(...))"));
    }
    return failed(at(std::move(text), written.ext_pos));
  }

  // One group of one term is that term alone; one group of several terms an
  // AND; several groups (or none) an OR.
  static FilterCond to_spec(Groups groups) {
    // Example: [[A]] is the bare term A, [[A, B]] is A and B, [[A], [B]] is A or B, and no groups
    // at all gives an OR of nothing.
    if (groups.size() == 1) {
      if (groups.front().size() == 1) return FilterCond(FilterCond::Bare{groups.front().front()});
      return FilterCond::and_of(std::move(groups.front()));
    }
    return FilterCond::or_of(std::move(groups));
  }

  // A reference: the bindings must outlive the builder.
  const Bindings& bindings_;
  // When set, rows built outside fragments are cleared in the tree once built.
  const bool releases_;
  // How many fragment references are being built (nested).
  std::size_t in_fragment_ = 0;
  // Definitions by name, pointing into the tree.
  TextMap<const CellFragAst*> cell_fragments_;
  TextMap<const RowBodyAst*> row_fragments_;
  TextMap<const SubrowBodyAst*> subrow_fragments_;
  TextMap<const SubtableBodyAst*> subtable_fragments_;
  // Built fragment records, one cache per kind.
  FragmentCache<CellPattern> cell_cache_;
  FragmentCache<RowPattern> row_cache_;
  FragmentCache<SubrowPattern> subrow_cache_;
  FragmentCache<SubtablePattern> subtable_cache_;
  // Each tag as written, and as stored with its "#".
  TextMap<SharedStr> hashed_tags_;
  struct KeyHash {
    std::size_t operator()(const String& key) const noexcept {
      return std::hash<std::string_view>()(key);
    }
  };
  // Tag lists by their length-prefixed key (see tags).
  HashMap<String, SharedTags, KeyHash> tag_lists_;
  // The base scope at the bottom, the current scope at the back.
  Vec<Scope> scopes_;
  // Ids are never reused, so a cache key never names two different lists.
  std::uint64_t next_scope_id_ = 0;
  // Terms made so far for the provider filter being expanded.
  std::size_t terms_ = 0;
};

}  // namespace

OpnErr opn_error_of(const CoreErr& err) {
  // A carried exception's text comes from the host hook, or a fixed text without one; any other
  // error keeps its own text. Neither case has a position.
  if (err.kind() == CoreErr::Kind::carried_exception) {
    ExceptionTextHook hook = exception_text_hook.load(std::memory_order_acquire);
    return OpnErr::unpositioned(hook != nullptr ? hook(err.exception())
                                                : String("an exception of the host"));
  }
  return OpnErr::unpositioned(err.text());
}

void set_exception_text_hook(ExceptionTextHook hook) noexcept {
  // Null restores the fixed text; release ordering pairs with the acquire load in opn_error_of.
  exception_text_hook.store(hook, std::memory_order_release);
}

// Each setting becomes a transformation in written order; then the REC parameters found anywhere
// in the tree are collected and checked. Example: ANCH(2) with REC(3) fails with "Conflicting
// ANCH(2) and REC(3)", REC(1) written twice counts as one anchor, and a REC(1) with no ANCH
// setting appends an anchor transformation after the settings.
OpnResult<Vec<Transformation>> transformations_of(const TableAst& tree) {
  Vec<Transformation> transformations;
  // The last ANCH and the last SPLIT setting are the ones a REC parameter
  // must agree with.
  std::optional<std::int64_t> anch_setting;
  std::optional<SharedStr> split_setting;
  for (const PSetting& setting : tree.settings) {
    switch (setting.kind) {
      case PSetting::Kind::norm:
        // Each NORM setting adds its own transformation, repeats included.
        transformations.push_back(Transformation::whitespace());
        break;
      case PSetting::Kind::anch:
        transformations.push_back(Transformation(Transformation::Anchor{setting.position}));
        anch_setting = setting.position;
        break;
      case PSetting::Kind::split:
        split_setting = shared(setting.delimiter);
        transformations.push_back(split_of(*split_setting));
        break;
    }
  }

  Vec<std::int64_t> anchors;
  Vec<SharedStr> splits;
  // The walk visits every action, fragment definitions included, but only REC actions contribute.
  ActionWalk([&](const PActSpec& action) {
    if (action.op.kind != POp::Kind::rec) return;
    if (action.op.rec_position) anchors.push_back(*action.op.rec_position);
    if (action.op.rec_delimiter) splits.push_back(shared(*action.op.rec_delimiter));
  }).table(tree);
  std::ranges::sort(anchors);
  // Sorting brings equal positions together so unique leaves one of each.
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
  // Sorted by their bytes, so equal delimiters are adjacent for unique.
  std::ranges::sort(splits,
                    [](const SharedStr& a, const SharedStr& b) { return a.view() < b.view(); });
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());

  // Two distinct anchor positions are reported together, smallest first.
  if (anchors.size() > 1) {
    String text = "Conflicting REC(n) anchor positions: [";
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      if (i != 0) text.append(", ");
      text.append(message(anchors[i]));
    }
    text.push_back(']');
    return unpositioned(std::move(text));
  }
  if (splits.size() > 1) {
    String text = "Conflicting REC('s') split delimiters: [";
    for (std::size_t i = 0; i < splits.size(); ++i) {
      if (i != 0) text.append(", ");
      // Delimiters are quoted and escaped, since they may hold any character.
      append_quoted(text, splits[i].view());
    }
    text.push_back(']');
    return unpositioned(std::move(text));
  }
  if (!anchors.empty()) {
    if (!anch_setting) {
      // A REC anchor with no ANCH setting adds the anchor after the settings' transformations.
      transformations.push_back(Transformation(Transformation::Anchor{anchors.front()}));
    } else if (*anch_setting != anchors.front()) {
      return unpositioned(
          message("Conflicting ANCH(", *anch_setting, ") and REC(", anchors.front(), ")"));
    }
  }
  if (!splits.empty()) {
    if (!split_setting) {
      // Likewise, a REC split with no SPLIT setting adds its split at the end.
      transformations.push_back(split_of(splits.front()));
    } else if (*split_setting != splits.front()) {
      return unpositioned(message("Conflicting SPLIT(\"", split_setting->view(), "\") and REC('",
                                  splits.front().view(), "')"));
    }
  }
  return transformations;
}

OpnResult<std::shared_ptr<const TablePattern>> build_table_pattern(
    const TableAst& tree, const Bindings& bindings, Vec<Transformation> transformations) {
  // Builds without releasing: the caller's tree stays whole.
  return Builder(bindings, false).build(tree, std::move(transformations));
}

OpnResult<std::shared_ptr<const TablePattern>> build_table_pattern(
    TableAst&& tree, const Bindings& bindings, Vec<Transformation> transformations) {
  // Moved into a local so the tree is spent in any case and lives until the build returns; the
  // builder clears rows of this local, and its fragment pointers point into it.
  TableAst spent = std::move(tree);
  return Builder(bindings, true).build(spent, std::move(transformations));
}

}  // namespace pyvorlan::opn
