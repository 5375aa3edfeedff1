// The operators of the language, one enumeration from the lexer to the emitter, with the one
// table of their texts and binary precedences. A row key is the operator's text followed by the
// argument's type bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace llx::compiler {

enum class Op : uint8_t { None, Or, And, Eq, Ne, Lt, Le, Gt, Ge, Match, NotMatch, Add, Sub, Mul, Div, Not };

struct OpInfo {
  Op op;
  std::string_view text;
  // Binding strength as a binary operator, higher binds tighter; 0: not binary.
  int precedence;
};

// Comparisons do not chain: `a == b == c` is an error.
inline constexpr int kComparisonPrecedence = 3;

inline constexpr OpInfo kOperators[] = {
    {Op::None, "", 0},       {Op::Or, "||", 1},       {Op::And, "&&", 2},      {Op::Eq, "==", 3},
    {Op::Ne, "!=", 3},       {Op::Lt, "<", 3},        {Op::Le, "<=", 3},       {Op::Gt, ">", 3},
    {Op::Ge, ">=", 3},       {Op::Match, "=~", 3},    {Op::NotMatch, "!~", 3}, {Op::Add, "+", 4},
    {Op::Sub, "-", 4},       {Op::Mul, "*", 5},       {Op::Div, "/", 5},       {Op::Not, "!", 0},
};

constexpr const OpInfo& Info(Op op) { return kOperators[static_cast<uint8_t>(op)]; }
constexpr std::string_view OpText(Op op) { return Info(op).text; }
constexpr int Precedence(Op op) { return Info(op).precedence; }
// The operators whose answer is a bool whatever the operands.
constexpr bool AnswersBool(Op op) { return Precedence(op) >= 1 && Precedence(op) <= kComparisonPrecedence; }

// The operator written as `text`, or Op::None.
constexpr Op OpOf(std::string_view text) {
  for (const auto& o : kOperators)
    if (o.op != Op::None && o.text == text) return o.op;
  return Op::None;
}

static_assert([] {
  for (size_t i = 0; i < sizeof(kOperators) / sizeof(kOperators[0]); ++i)
    if (static_cast<size_t>(kOperators[i].op) != i) return false;
  return true;
}());

}  // namespace llx::compiler
