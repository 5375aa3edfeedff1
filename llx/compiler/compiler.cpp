// Compile: the phases in order (lexer, parser, resolver with the emitter), and the schema files.
#include "llx/compiler/compiler.h"

#include <fstream>
#include <sstream>

#include "llx/compiler/diagnostics.h"
#include "llx/compiler/emitter.h"
#include "llx/compiler/lexer.h"
#include "llx/compiler/parser.h"
#include "llx/compiler/resolver.h"
#include "proto/runtime/vt.h"
#include "resources.vt.h"

namespace llx::compiler {

std::string FormatDiagnostic(const Diagnostic& d) {
  std::string out = std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message + "\n" + d.sourceLine +
                    "\n";
  if (d.column > 0) {
    // The caret stands under the column; tabs of the line are kept so it lines up.
    std::string pad;
    for (size_t i = 0; i + 1 < static_cast<size_t>(d.column); ++i)
      pad += i < d.sourceLine.size() && d.sourceLine[i] == '\t' ? '\t' : ' ';
    out += pad + "^\n";
  }
  return out;
}

Result Compile(std::string_view source, const Options& opts) {
  Result r;
  try {
    Diagnostics diags(source);
    auto tokens = Lex(source, diags);
    auto statements = Parse(tokens, diags);
    Emitter em;
    Resolve(statements, source, opts, diags, em);
    if (!diags.Empty()) {
      r.errors = diags.Take();
      return r;
    }
    r.bundle = em.Finish(std::string(source));
  } catch (const std::exception& e) {
    // A fault of the compiler itself: reported, never the end of the caller.
    r.bundle.reset();
    r.errors.push_back(Diagnostic{1, 1, std::string("internal compiler error: ") + e.what(), ""});
  }
  return r;
}

utils::Expected<types::Type> ParseTypeLabel(std::string_view label) {
  static const std::pair<std::string_view, types::Kind> kScalars[] = {
      {"bool", types::KindBool},     {"int", types::KindInt},     {"float", types::KindFloat},
      {"string", types::KindString}, {"regex", types::KindRegex}, {"version", types::KindVersion},
      {"time", types::KindTime},     {"dict", types::KindDict},   {"ip", types::KindIP}};
  std::string prefix;
  for (int depth = 0; depth < 64; ++depth) {
    for (const auto& [name, kind] : kScalars)
      if (label == name) return types::Type(prefix + types::Type(kind).bytes());
    if (label.substr(0, 2) == "[]") {
      prefix += static_cast<char>(types::KindArray.code);
      label.remove_prefix(2);
      continue;
    }
    if (label.substr(0, 11) == "map[string]") {
      prefix += static_cast<char>(types::KindMap.code);
      prefix += static_cast<char>(types::KindString.code);
      label.remove_prefix(11);
      continue;
    }
    bool name = !label.empty();
    for (char c : label)
      name = name && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_');
    if (!name) break;
    return types::Type(prefix + types::Resource(label).bytes());
  }
  return utils::Error::New("unknown type \"" + std::string(label) + "\"");
}

utils::Error LoadSchemaFile(const std::string& path, resources::Catalogue& into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Error::New("cannot read schema " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return utils::Error::New("cannot read schema " + path);
  vt::gen::Register_resources_proto();
  std::string bytes;
  if (auto err = vt::BytesFromJson(kelvor::resources::Schema::kFullName, text.str(), &bytes))
    return utils::Error::New("cannot parse schema " + path + ": " + err.Message());
  kelvor::resources::Schema schema;
  if (auto err = schema.UnmarshalVT(bytes)) return utils::Error::New("cannot parse schema " + path + ": " + err.Message());
  resources::Catalogue other(std::move(schema));
  into.Add(&other);
  return {};
}

}  // namespace llx::compiler
