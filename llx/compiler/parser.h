// The second phase: tokens to statements (syntax trees). Recursive descent over the grammar of
// docs/queries.md. After a syntax error the statement is dropped and parsing resumes at the next
// one, so one run reports every statement's errors. Trees deeper than kMaxDepth are an error.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "llx/compiler/ast.h"
#include "llx/compiler/lexer.h"

namespace llx::compiler {

inline constexpr int kMaxDepth = 500;

// Hands each statement of the query to `each` as soon as it is parsed, in order; statements with
// syntax errors are left out (their errors are in diags).
void Parse(const Tokens& tokens, Diagnostics& diags, const std::function<void(NodePtr)>& each);

}  // namespace llx::compiler
