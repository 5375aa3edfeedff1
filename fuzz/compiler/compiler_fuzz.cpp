// Input: query text. Whatever it holds, compiling ends with a bundle or with errors, each error
// pointing into the text; nothing aborts, and nesting beyond the limit is an error like any other.
// A small catalogue gives resource chains something to resolve against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"

namespace {

resources::Catalogue* catalogue() {
  static resources::Catalogue* c = [] {
    auto* cat = new resources::Catalogue();
    auto field = [](const char* name, types::Type t) {
      kelvor::resources::Field f;
      f.Name = name;
      f.Type = t.bytes();
      return f;
    };
    auto& res = cat->schema().Resources;
    auto add = [&](const char* name, std::vector<kelvor::resources::Field> fields) {
      kelvor::resources::ResourceInfo info;
      info.Id = info.Name = name;
      for (auto& f : fields) info.Fields[f.Name] = ::vt::Ptr<kelvor::resources::Field>(f);
      res[name] = ::vt::Ptr<kelvor::resources::ResourceInfo>(std::move(info));
    };
    add("fortios.firewall", {field("policies", types::Array(types::Resource("fortios.firewall.policy")))});
    add("fortios.firewall.policy", {field("name", types::KindString), field("policyid", types::KindInt),
                                    field("srcaddr", types::Array(types::KindString))});
    add("asset", {field("purl", types::KindString)});
    return cat;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool built = (llx::builtins::BuildTables(), true);
  (void)built;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  llx::compiler::Options opts;
  opts.schema = catalogue();
  opts.props["limit"] = types::KindInt;
  auto r = llx::compiler::Compile(text, opts);
  if (r.bundle.has_value() == !r.errors.empty()) std::abort();
  int lines = 1;
  for (char c : text) lines += c == '\n';
  for (const auto& d : r.errors) {
    if (d.line < 1 || d.line > lines || d.column < 1) std::abort();
    if (d.message.rfind("internal compiler error", 0) == 0) std::abort();
    (void)llx::compiler::FormatDiagnostic(d);
  }
  if (r.bundle) (void)r.bundle->MarshalVT();
  return 0;
}
