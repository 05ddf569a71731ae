// The pattern builder: turns the syntax tree of an OPN text into a table
// pattern of the pattern model, with the recordset transformations that the
// text's settings and inline REC parameters ask for.
//
// It resolves fragment references (four separate namespaces, the last
// definition of a name winning), binds EXT names to the host callables of
// the matching map of the bindings, pushes the actions written at a head
// down to every atomic spec beneath it (marked inherited, outermost first),
// derives provider kinds and context-literal item types from the operation
// that owns them, and flattens provider filters into or-of-and form.
//
// Every error ends the build; errors carry the position of the EXT token or
// key name they are about where there is one, and none otherwise. The
// pattern model's own checks arrive as unpositioned errors with the model's
// message.
#pragma once

#include <cstddef>
#include <memory>

#include "opn/ast.hpp"
#include "opn/bindings.hpp"
#include "opn/opn_error.hpp"
#include "pattern/table_pattern.hpp"
#include "recordset/transformation.hpp"
#include "util/core_err.hpp"
#include "util/foreign_ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::opn {

// The most filter terms a provider filter may hold once brought into
// or-of-and form. Each alternative inside an AND multiplies the groups, so a
// short text could otherwise ask for more memory than any machine has.
inline constexpr std::size_t kMaxExpandedFilterTerms = std::size_t{1} << 20;

// The transformations of the settings (in text order), followed by those
// the REC parameters of the tree's actions add. Fails with "Conflicting
// REC(n) anchor positions: [1, 2]", "Conflicting REC('s') split delimiters:
// [\"a\", \"b\"]", "Conflicting ANCH(0) and REC(1)" or "Conflicting
// SPLIT(\"a\") and REC('b')", without position.
OpnResult<Vec<Transformation>> transformations_of(const TableAst& tree);

// The table pattern of `tree`, with `transformations` attached.
OpnResult<std::shared_ptr<const TablePattern>> build_table_pattern(
    const TableAst& tree, const Bindings& bindings, Vec<Transformation> transformations);

// The same, taking the tree over: the rows are freed as they are built, so
// that the pattern grows into the memory the tree gives back.
OpnResult<std::shared_ptr<const TablePattern>> build_table_pattern(
    TableAst&& tree, const Bindings& bindings, Vec<Transformation> transformations);

// A core error as a compile error without position: a message keeps its
// text; a carried host exception is described by the hook below.
OpnErr opn_error_of(const CoreErr& err);

// Describes a carried host exception as a traceback's last line shows it
// ("ValueError: bad"); installed by the binding layer.
using ExceptionTextHook = String (*)(const ForeignRef& exception);
void set_exception_text_hook(ExceptionTextHook hook) noexcept;

}  // namespace pyvorlan::opn
