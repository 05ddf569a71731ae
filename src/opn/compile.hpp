// Compiling an OPN text into a table pattern: lexer, parser, settings and
// REC parameters, builder, each stage ending the compilation at its first
// error. Compilation is a pure function of the text and the bindings; the
// pattern it makes shares the bound host callables and nothing else.
#pragma once

#include <memory>
#include <string_view>

#include "opn/bindings.hpp"
#include "opn/opn_error.hpp"
#include "pattern/table_pattern.hpp"

namespace pyvorlan::opn {

// `text` is UTF-8.
OpnResult<std::shared_ptr<const TablePattern>> compile(std::string_view text,
                                                       const Bindings& bindings);

}  // namespace pyvorlan::opn
