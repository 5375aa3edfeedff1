// Compiles a file of 1,000 realistic statements (resource chains, filters with blocks and nested
// blocks, comparisons) against the FortiOS resources, beside simdjson On-Demand parsing the same
// statements written as one JSON array of strings: a yardstick for "reading this much text". After
// the runs it prints the microseconds per statement of both and their ratio.
//
// BM_CompileMemory compiles large degenerate texts and reports the compiler's peak heap (the bytes
// of every block live at once, as malloc sizes them, counted by this binary's operator new) per
// byte of text: it should stay a small multiple of the text. Texts past the compiler's token or
// code limits are refused (the label says so); the rows at the byte limit show what a refusal
// costs at its worst.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"
#include "tests/support/counting_heap.h"

namespace {

constexpr int kStatements = 1000;

resources::Catalogue& catalogue() {
  static resources::Catalogue cat = [] {
    resources::Catalogue c;
    const types::Type s = types::KindString, i = types::KindInt, ls = types::Array(types::KindString);
    const std::map<std::string, std::vector<std::pair<std::string, types::Type>>> table = {
        {"fortios.system.global", {{"hostname", s}, {"adminSshPort", i}, {"admintimeout", i}, {"adminScp", s}}},
        {"fortios.system.dns", {{"primary", s}, {"secondary", s}, {"dnsOverTls", s}}},
        {"fortios.system.firmware", {{"current", types::Resource("fortios.system.firmware.versionInfo")}}},
        {"fortios.system.firmware.versionInfo", {{"major", i}, {"minor", i}, {"patch", i}, {"version", s}}},
        {"fortios.firewall", {{"policies", types::Array(types::Resource("fortios.firewall.policy"))},
                              {"addresses", types::Array(types::Resource("fortios.firewall.address"))}}},
        {"fortios.firewall.policy", {{"policyid", i}, {"name", s}, {"action", s}, {"status", s}, {"srcaddr", ls},
                                     {"dstaddr", ls}, {"service", ls}, {"logtraffic", s}}},
        {"fortios.firewall.address", {{"name", s}, {"subnet", s}, {"type", s}}},
        {"fortios.network", {{"interfaces", types::Array(types::Resource("fortios.network.interface"))}}},
        {"fortios.network.interface", {{"name", s}, {"status", s}, {"mtu", i}, {"allowaccess", s}, {"role", s}}},
        {"fortios.router", {{"staticRoutes", types::Array(types::Resource("fortios.router.staticRoute"))}}},
        {"fortios.router.staticRoute", {{"dst", s}, {"gateway", s}, {"distance", i}, {"status", s}}},
    };
    for (const auto& [name, fields] : table) {
      kelvor::resources::ResourceInfo info;
      info.Id = info.Name = name;
      for (const auto& [fname, t] : fields) {
        kelvor::resources::Field f;
        f.Name = fname;
        f.Type = t.bytes();
        info.Fields[fname] = ::vt::Ptr<kelvor::resources::Field>(std::move(f));
      }
      c.schema().Resources[name] = ::vt::Ptr<kelvor::resources::ResourceInfo>(std::move(info));
    }
    return c;
  }();
  return cat;
}

std::vector<std::string> statements() {
  const char* templates[] = {
      R"(fortios.firewall.policies.where(action == "accept" && status == "enable").map(name))",
      R"(fortios.system.global.adminSshPort != $N)",
      R"(fortios.firewall.policies { name srcaddr.contains("all") service.length > $N })",
      R"(fortios.network.interfaces.where(status == "up").all(mtu >= 1500))",
      R"(fortios.system.firmware.current.major >= 7 && fortios.system.firmware.current.minor > $N)",
      R"(fortios.firewall.addresses.where(subnet =~ /^10\./).length < $N)",
      R"(fortios.router.staticRoutes.none(gateway == "0.0.0.0" && distance < $N))",
      R"(fortios.system.dns.primary != fortios.system.dns.secondary)",
      R"(fortios.firewall.policies.where(logtraffic == "disable") { policyid dstaddr.where(_ != "all") })",
      R"(if (fortios.system.global.admintimeout > $N) { "long" } else { "short" })",
  };
  std::vector<std::string> out;
  for (int k = 0; k < kStatements; ++k) {
    std::string t = templates[k % 10];
    auto at = t.find("$N");
    if (at != std::string::npos) t.replace(at, 2, std::to_string(k));
    out.push_back(t);
  }
  return out;
}

std::string queryFile() {
  std::string text;
  for (const auto& s : statements()) text += s + "\n";
  return text;
}

std::string jsonFile() {
  std::string text = "[";
  for (const auto& s : statements()) {
    if (text.size() > 1) text += ",\n";
    text += '"';
    for (char c : s) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

void BM_Compile(benchmark::State& state) {
  llx::builtins::BuildTables();
  const std::string text = queryFile();
  llx::compiler::Options opts;
  opts.schema = &catalogue();
  for (auto _ : state) {
    auto r = llx::compiler::Compile(text, opts);
    if (!r.bundle) {
      state.SkipWithError(r.errors.empty() ? "no bundle" : r.errors[0].message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.bundle);
  }
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMicrosecond);

// The large texts: 10 MB of `;`, 1 MB and 2 MB of `1\n` (one statement per two bytes), a list
// literal of 10^6 one-digit elements and one of the integers 0 to 999,999; at the byte limit
// (16 MiB), `1\n` and blocks nested 200 deep (whose labels, each its statement's text, grow with
// the square of the depth); then one string literal inside blocks nested 245 deep and inside
// `if (true) { ... }` nested 240 deep (every level's label holds the string), at the byte limit
// and at 256 KiB, which compiles.
std::string aroundAString(const std::string& open, size_t depth, size_t bytes) {
  std::string t;
  for (size_t i = 0; i < depth; ++i) t += open;
  t += "\"" + std::string(bytes, 'a') + "\"";
  for (size_t i = 0; i < depth; ++i) t += " }";
  return t;
}
std::string aroundAStringAtTheLimit(const std::string& open, size_t depth) {
  return aroundAString(open, depth, llx::compiler::kMaxSourceBytes - (open.size() + 2) * depth - 2);
}

std::string largeText(int64_t which) {
  auto fill = [](const std::string& unit) {
    std::string t;
    t.reserve(llx::compiler::kMaxSourceBytes);
    while (t.size() + unit.size() <= llx::compiler::kMaxSourceBytes) t += unit;
    return t;
  };
  switch (which) {
    case 7: return aroundAStringAtTheLimit("fortios.system.global { ", 245);
    case 8: return aroundAStringAtTheLimit("if (true) { ", 240);
    case 9: return aroundAString("fortios.system.global { ", 245, 256 << 10);
    case 10: return aroundAString("if (true) { ", 240, 256 << 10);
    case 5: return fill("1\n");
    case 6: {
      std::string nest;
      for (int i = 0; i < 200; ++i) nest += "[1]{";
      nest += "1";
      nest += std::string(200, '}') + "\n";
      return fill(nest);
    }
    case 0: return std::string(10'000'000, ';');
    case 1:
    case 2: {
      std::string t;
      for (int i = 0; i < 500'000 * static_cast<int>(which); ++i) t += "1\n";
      return t;
    }
    case 3: {
      std::string t = "[";
      for (int i = 0; i < 1'000'000; ++i) t += i ? ",1" : "1";
      return t + "]";
    }
    default: {
      std::string t = "[";
      for (int i = 0; i < 1'000'000; ++i) t += (i ? ", " : "") + std::to_string(i);
      return t + "]";
    }
  }
}

void BM_CompileMemory(benchmark::State& state) {
  llx::builtins::BuildTables();
  static const char* kNames[] = {"10MB of ;",        "1MB of 1\\n",      "2MB of 1\\n",
                                 "[1,1,...] 10^6",   "[0, 1, ...] 10^6", "16MiB of 1\\n",
                                 "16MiB of blocks nested 200 deep",
                                 "16MiB, a string in blocks nested 245 deep",
                                 "16MiB, a string in if (true) nested 240 deep",
                                 "256KiB string in blocks nested 245 deep",
                                 "256KiB string in if (true) nested 240 deep"};
  const std::string text = largeText(state.range(0));
  std::string label = kNames[state.range(0)];
  llx::compiler::Options opts;
  opts.schema = &catalogue();
  size_t most = 0;
  for (auto _ : state) {
    const size_t before = heap::live.load();
    heap::peak.store(before);
    auto r = llx::compiler::Compile(text, opts);
    most = std::max(most, heap::peak.load() - before);
    if (!r.bundle && r.errors.size() != 1) {
      state.SkipWithError(r.errors.empty() ? "no bundle" : r.errors[0].message.c_str());
      return;
    }
    // A refusal is one error, at the limit the text passed.
    if (!r.bundle) label = kNames[state.range(0)] + std::string(" (refused: ") + r.errors[0].message.substr(0, 30) + "...)";
  }
  state.SetLabel(label);
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(most) / 1e6;
  state.counters["peak_per_byte"] = static_cast<double>(most) / static_cast<double>(text.size());
}
BENCHMARK(BM_CompileMemory)->DenseRange(0, 10)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SimdjsonParse(benchmark::State& state) {
  const simdjson::padded_string json(jsonFile());
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    size_t bytes = 0;
    auto doc = parser.iterate(json);
    for (auto item : doc.get_array()) {
      std::string_view s;
      if (item.get_string().get(s) != simdjson::SUCCESS) {
        state.SkipWithError("simdjson failed");
        return;
      }
      bytes += s.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMicrosecond);

class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> usPerStatement;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        usPerStatement[r.benchmark_name()] = r.GetAdjustedRealTime() / kStatements;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary s;
  benchmark::RunSpecifiedBenchmarks(&s);
  if (s.usPerStatement.count("BM_Compile") && s.usPerStatement.count("BM_SimdjsonParse")) {
    double c = s.usPerStatement["BM_Compile"], j = s.usPerStatement["BM_SimdjsonParse"];
    std::printf("compile   %8.3f us/statement (%d statements)\n", c, kStatements);
    std::printf("simdjson  %8.3f us/statement, the same text as JSON\n", j);
    std::printf("ratio     %8.0fx\n", c / j);
  }
  benchmark::Shutdown();
  return 0;
}
