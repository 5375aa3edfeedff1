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
#include "providers-sdk/v1/resources/schema.h"
#include "types/types.h"
#include "utils/error.h"

namespace llx::compiler {

// One compile error. Line and column count from 1; the column is that of the offending name or
// token.
struct Diagnostic {
  int line = 0;
  int column = 0;
  std::string message;
  std::string sourceLine;  // the whole line of the source, without its newline
};

// "line:column: message", the source line and a caret under the column.
std::string FormatDiagnostic(const Diagnostic& d);

struct Options {
  // The resources and their fields (several schema files merged, see LoadSchemaFile).
  const resources::ResourcesSchema* schema = nullptr;
  // Declared query properties: props.NAME has this type.
  std::map<std::string, types::Type> props;
};

struct Result {
  std::optional<vesk::llx::CodeBundle> bundle;  // set when errors is empty
  std::vector<Diagnostic> errors;
};

Result Compile(std::string_view source, const Options& opts);

// A type written as a label: bool, int, float, string, regex, version, time, dict, ip, []T,
// map[string]T, or a resource name.
utils::Expected<types::Type> ParseTypeLabel(std::string_view label);

// Reads a Schema record written in its protobuf JSON form and merges it into `into`.
utils::Error LoadSchemaFile(const std::string& path, resources::Catalogue& into);

}  // namespace llx::compiler
