// The query compiler: query text in, a CodeBundle the executor runs out. It stands above the
// executor (llx/exec), the builtin tables (llx/builtins, llx/globals) and the resource schema, and
// none of those include it. Phases, one file each: lexer, parser (to a small AST), resolver and
// type checker (schema, builtin rows, result types), emitter (chunks, checksums, code ids).
//
// The language is documented in docs/queries.md.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llx.vt.h"
#include "llx/compiler/options.h"
#include "providers-sdk/v1/resources/schema.h"
#include "types/types.h"
#include "utils/error.h"

namespace llx::compiler {

struct Result {
  std::optional<vesk::llx::CodeBundle> bundle;  // set when errors is empty
  std::vector<Diagnostic> errors;
};

// Text longer than this is refused before it is read: the compiler's memory grows with the text.
// Bytes alone do not bound what a text costs (two bytes make a statement), so two more limits
// hold within it: kMaxTokens (lexer.h) and kMaxCodeCost (emitter.h).
inline constexpr size_t kMaxSourceBytes = size_t{16} << 20;

// The text must be UTF-8 and at most kMaxSourceBytes long.
Result Compile(std::string_view source, const Options& opts);

// A type written as a label: bool, int, float, string, regex, version, time, dict, ip, []T,
// map[string]T, or a resource name. With a schema, a resource name must be one of its resources;
// an unknown label is an error that names the labels there are.
utils::Expected<types::Type> ParseTypeLabel(std::string_view label,
                                            const resources::ResourcesSchema* schema = nullptr);

// Reads a Schema record written in its protobuf JSON form and merges it into `into`.
utils::Error LoadSchemaFile(const std::string& path, resources::Catalogue& into);

}  // namespace llx::compiler
