// Placeholder until the phases land: every compile fails with one diagnostic.
#include "llx/compiler/compiler.h"

#include <fstream>
#include <sstream>

#include "proto/runtime/vt.h"

namespace llx::compiler {

std::string FormatDiagnostic(const Diagnostic& d) {
  std::string out = std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message + "\n" + d.sourceLine +
                    "\n";
  if (d.column > 0) out += std::string(static_cast<size_t>(d.column - 1), ' ') + "^\n";
  return out;
}

Result Compile(std::string_view, const Options&) {
  Result r;
  r.errors.push_back(Diagnostic{1, 1, "the compiler is not built yet", ""});
  return r;
}

utils::Error LoadSchemaFile(const std::string&, resources::Catalogue&) {
  return utils::Error::New("schema files are not read yet");
}

}  // namespace llx::compiler
