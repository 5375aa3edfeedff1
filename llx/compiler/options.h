// What a compile is given besides the text (the schema, the declared properties) and what it
// reports back for broken text. Every phase reads these; none of them needs the compiler's front
// header, which stands above them all.
#pragma once

#include <map>
#include <string>

#include "providers-sdk/v1/resources/schema.h"
#include "types/types.h"

namespace llx::compiler {

// One compile error. Line and column count from 1; the column counts characters (a tab is one)
// and is that of the offending name or token.
struct Diagnostic {
  int line = 0;
  int column = 0;
  std::string message;
  // The source line without its newline; a long line only around the error, its cut ends shown
  // as `…`.
  std::string sourceLine;
  // The caret's column within sourceLine, which differs from column on a cut line; 0: column.
  int caret = 0;
};

// "line:column: message", the source line and a caret under the column.
std::string FormatDiagnostic(const Diagnostic& d);

struct Options {
  // The resources and their fields (several schema files merged, see LoadSchemaFile).
  const resources::ResourcesSchema* schema = nullptr;
  // Declared query properties: props.NAME has this type.
  std::map<std::string, types::Type> props;
};

}  // namespace llx::compiler
