// fortios-schema: writes the FortiOS provider's resource catalogue, read from the vocabulary
// table, either as the Schema record in its protobuf JSON form (what the query compiler reads,
// installed beside the provider as fortios.schema.json) or as the resource reference of the user
// guide (docs/resources.md). The build runs it; the tests run it again and compare.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "project_version.h"
#include "providers/fortios/resources/catalogue.h"
#include "proto/runtime/vt.h"

namespace {

using fortios::resources::Vocabulary;
using fortios::resources::VocabularyField;
using fortios::resources::VocabularyResource;

constexpr const char* kUsage =
    "Usage: fortios-schema (--schema | --docs) [-o FILE]\n"
    "       fortios-schema --help | --version\n"
    "\n"
    "Writes the FortiOS resource catalogue, read from the vocabulary table, to FILE or to\n"
    "standard output.\n"
    "  --schema   the Schema record as protobuf JSON (fortios.schema.json)\n"
    "  --docs     the resource reference in Markdown (docs/resources.md)\n"
    "  -o FILE    write to FILE instead of standard output\n"
    "  --version  the version and commit\n"
    "\n"
    "Exit status: 0 written, 1 the file could not be written, 2 wrong usage.\n";

// Where the resources without a configuration table of their own get their values. The table
// knows only the configuration tables; these come from the provider's code.
const std::map<std::string_view, std::string_view>& untabledSources() {
  static const std::map<std::string_view, std::string_view> m = {
      {"asset",
       "The device of the connection. `purl` is the package URL of the platform that the connection detected "
       "from `/api/v2/monitor/system/status` (or that the host sent with the asset)."},
      {"fortios.system.firmware",
       "Read from `/api/v2/monitor/system/firmware` when the resource is created: the firmware that runs now "
       "and the images the device offers."},
      {"fortios.system.firmware.versionInfo",
       "One firmware record of `/api/v2/monitor/system/firmware` (the `current` record or one of `available`)."},
  };
  return m;
}

std::string schemaJson() {
  std::string bytes = fortios::resources::Catalogue().MarshalVT();
  std::string json = vt::JsonOf("kelvor.resources.Schema", bytes);
  if (json.empty()) throw std::runtime_error("the Schema record has no JSON form (descriptor not registered?)");
  // Sorted keys and one member per line, so that equal catalogues give equal files.
  return nlohmann::json::parse(json).dump(2) + "\n";
}

std::string code(std::string_view s) { return "`" + std::string(s) + "`"; }

// The resource and field that hold a resource's records as a list, with the holder.
struct Holder {
  const VocabularyResource* resource = nullptr;
  const VocabularyField* field = nullptr;
};
Holder holderOf(std::string_view name) {
  for (const auto& r : Vocabulary())
    for (const auto& f : r.fields)
      if (f.elem == name) return {&r, &f};
  return {};
}

std::string resourceSource(const VocabularyResource& r) {
  if (r.shape == "Settings")
    return "Read from " + code(r.path) + " (one settings record) when the resource is created.";
  if (r.shape == "List") {
    Holder h = holderOf(r.name);
    std::string via = h.field ? ", listed by " + code(std::string(h.resource->name) + "." + std::string(h.field->name))
                              : std::string();
    return "One resource per record of " + code(r.path) + via + ".";
  }
  if (auto it = untabledSources().find(r.name); it != untabledSources().end()) return std::string(it->second);
  bool container = !r.fields.empty();
  for (const auto& f : r.fields) container = container && f.read == "Table";
  if (container) return "A container: each field lists the records of one configuration table.";
  Holder h = holderOf(r.name);
  if (h.field && !h.resource->path.empty() && !h.field->key.empty())
    return "One resource per entry of the member " + code(h.field->key) + " of " + code(h.resource->path) +
           " (the field " + code(std::string(h.resource->name) + "." + std::string(h.field->name)) + ").";
  throw std::runtime_error("no source known for resource " + std::string(r.name) +
                           ": give it a table in the vocabulary or a source in fortios-schema");
}

std::string fieldSource(const VocabularyResource& r, const VocabularyField& f) {
  if (f.read == "Table") {
    for (const auto& child : Vocabulary())
      if (child.name == f.elem) return "the records of " + code(child.path) + ", read on first use";
  }
  if (f.read == "Lazy") return "computed on first use";
  if (f.key.empty()) return "from the source above";
  Holder h = holderOf(r.name);
  if (r.path.empty() && h.field && !h.resource->path.empty())
    return code(std::string(h.field->key) + "[]." + std::string(f.key)) + " of " + code(h.resource->path);
  if (r.path.empty()) return "member " + code(f.key) + " of the record";
  return code(f.key) + " of " + code(r.path);
}

std::string docs() {
  std::ostringstream out;
  size_t fields = 0;
  for (const auto& r : Vocabulary()) fields += r.fields.size();
  out << "# Resources\n\n"
      << "<!-- Generated from providers/fortios/vocabulary/fortios.lr.def by fortios-schema. Do not edit:\n"
      << "     cmake --build build --target fortios-schema && build/bin/fortios-schema --docs -o docs/resources.md -->\n\n"
      << "The FortiOS provider offers " << Vocabulary().size() << " resources with " << fields
      << " fields. A query names a resource by its full name (`fortios.firewall`) and reads its fields with a "
         "dot (`fortios.firewall.policies`). The containers `fortios.router`, `fortios.firewall` and "
         "`fortios.network` list the records of the device's configuration tables; each list is read from the "
         "device the first time it is used and then kept for the connection.\n\n"
      << "Types: `string`, `int`, `[]T` (a list of T) and a resource name (one resource of that kind). A "
         "source like `admin-sport` of `/api/v2/cmdb/system/global` is the member of the device's JSON answer "
         "to that REST path (a GET with the connection's token).\n";
  for (const auto& r : Vocabulary()) {
    out << "\n## " << r.name << "\n\n" << resourceSource(r) << "\n\n";
    out << "| Field | Type | Source |\n|---|---|---|\n";
    for (const auto& f : r.fields)
      out << "| " << f.name << " | " << code(f.type.Label()) << " | " << fieldSource(r, f) << " |\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, outPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--schema" || a == "--docs") {
      mode = a;
    } else if (a == "-o" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << PROJECT_VERSION_LINE("fortios-schema") "\n";
      return 0;
    } else {
      std::cerr << "fortios-schema: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (mode.empty()) {
    std::cerr << "fortios-schema: say --schema or --docs\n" << kUsage;
    return 2;
  }
  std::string text;
  try {
    text = mode == "--schema" ? schemaJson() : docs();
  } catch (const std::exception& e) {
    std::cerr << "fortios-schema: " << e.what() << "\n";
    return 1;
  }
  if (outPath.empty()) {
    std::cout << text;
    return std::cout.flush() ? 0 : 1;
  }
  std::ofstream f(outPath, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::cerr << "fortios-schema: cannot write " << outPath << "\n";
    return 1;
  }
  return 0;
}
