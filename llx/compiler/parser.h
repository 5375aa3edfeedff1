// The second phase: tokens to statements (syntax trees). Recursive descent over the grammar of
// docs/queries.md. After a syntax error the statement is dropped and parsing resumes at the next
// one, so one run reports every statement's errors. Trees deeper than kMaxDepth are an error.
#pragma once

#include <string_view>
#include <vector>

#include "llx/compiler/ast.h"
#include "llx/compiler/lexer.h"

namespace llx::compiler {

inline constexpr int kMaxDepth = 500;

// The statements of the query, in order; statements with syntax errors are left out (their
// errors are in diags).
std::vector<NodePtr> Parse(const std::vector<Token>& tokens, Diagnostics& diags);

}  // namespace llx::compiler
