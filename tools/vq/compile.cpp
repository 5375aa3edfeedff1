// `vq compile`: query text in, the CodeBundle in its protobuf JSON form on standard output.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "llx.vt.h"
#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"
#include "llx/exec/code.h"
#include "proto/runtime/vt.h"
#include "tools/vq/commands.h"
#include "tools/vq/input.h"

namespace vq {

namespace {

struct CompileFlags {
  std::vector<std::string> schemas;
  std::vector<std::string> props;
  std::string file;
  std::string query;
};

// Whether the JSON form reads back as the bundle whose encoding has the digest `digest`: the JSON
// writer leaves out what it cannot write (text that is not UTF-8) instead of failing.
bool sameBundle(const std::string& json, const std::string& digest) {
  std::string back;
  if (json.empty() || vt::BytesFromJson(vesk::llx::CodeBundle::kFullName, json, &back)) return false;
  vesk::llx::CodeBundle b;
  if (b.UnmarshalVT(back)) return false;
  std::string().swap(back);
  return llx::code::Blake2b512Base64(b.MarshalVT()) == digest;
}

int runCompile(const CompileFlags& f) {
  if (f.file.empty() == f.query.empty()) {
    std::cerr << "vq compile: give the query as an argument or with -f FILE, not both\n";
    return 2;
  }
  std::string source = f.query;
  if (!f.file.empty()) {
    auto text = ReadInput(f.file, kMaxQueryBytes);
    if (!text) {
      std::cerr << "vq compile: cannot read " << f.file << ": " << text.error().Message() << "\n";
      return 2;
    }
    source = std::move(*text);
  }

  resources::Catalogue catalogue;
  // The provider's schema beside vq is the default; a build without it still compiles queries
  // that need no resources.
  const std::string fallback = DefaultSchemaPath();
  if (!fallback.empty()) {
    if (auto err = LoadSchema(fallback, catalogue)) {
      std::cerr << "vq compile: " << err.Message() << "\n";
      return 2;
    }
  }
  for (const auto& path : f.schemas)
    if (auto err = LoadSchema(path, catalogue)) {
      std::cerr << "vq compile: " << err.Message() << "\n";
      return 2;
    }

  llx::compiler::Options opts;
  opts.schema = &catalogue;
  for (const auto& p : f.props) {
    auto eq = p.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << "vq compile: --prop wants NAME=TYPE, got " << p << "\n";
      return 2;
    }
    auto t = llx::compiler::ParseTypeLabel(p.substr(eq + 1), &catalogue);
    if (!t) {
      std::cerr << "vq compile: --prop " << p << ": " << t.error().Message() << "\n";
      return 2;
    }
    opts.props[p.substr(0, eq)] = *t;
  }

  llx::builtins::BuildTables();
  auto result = llx::compiler::Compile(source, opts);
  if (!result.bundle) {
    for (const auto& d : result.errors) std::cerr << llx::compiler::FormatDiagnostic(d);
    return 2;
  }
  // From here on the encoded bundle stands for the bundle: the text and the records go before its
  // JSON form is written and read back, the costliest step.
  std::string().swap(source);
  vt::gen::Register_llx_proto();
  std::string bytes = result.bundle->MarshalVT();
  result.bundle.reset();
  std::string json = vt::JsonOf(vesk::llx::CodeBundle::kFullName, bytes);
  // Reading the JSON form back costs several times its size: the writer's spare capacity and the
  // encoding (compared by its digest) are not held meanwhile.
  json.shrink_to_fit();
  const std::string digest = llx::code::Blake2b512Base64(bytes);
  std::string().swap(bytes);
  if (!sameBundle(json, digest)) {
    std::cerr << "vq compile: the bundle has no JSON form that reads back as the bundle\n";
    return 1;
  }
  std::cout << json << "\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

Command AddCompileCommand(CLI::App& app) {
  auto flags = std::make_shared<CompileFlags>();
  auto* cmd = app.add_subcommand("compile", "compile query text to a CodeBundle (protobuf JSON) on standard output");
  cmd->add_option("--schema", flags->schemas, "a resource schema (Schema in protobuf JSON) to merge in")
      ->type_name("FILE")
      ->allow_extra_args(false);
  cmd->add_option("--prop", flags->props, "declare the query property NAME with TYPE (int, string, []string, ...)")
      ->type_name("NAME=TYPE")
      ->allow_extra_args(false);
  auto* file = cmd->add_option("-f,--file", flags->file, "read the query from FILE (- for standard input)");
  file->type_name("FILE");
  cmd->add_option("query", flags->query, "the query text")->excludes(file);
  cmd->footer("Compile errors are written to standard error as LINE:COLUMN: message (exit status 2).");
  return [flags] { return runCompile(*flags); };
}

}  // namespace vq
