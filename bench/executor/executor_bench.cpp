// where and map over a list of 100,000 ints, run by the executor with a function block per
// element, unique and containsAll over such lists, and where over a map of 10,000 entries (text
// keys, int values; one block run per entry with the key and the value), each beside a plain C++
// loop doing the same work (keep the non-zero elements or entries; copy every element; keep the
// first occurrence of every value; the argument's elements that the list does not hold, counting
// repeats). The list and the map come from the host as field values, so a run measures the
// executor and not the decoding of a literal. After the runs the program prints nanoseconds per
// element and the ratio of each query to its plain loop.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "llx/compiler/compiler.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/code_builder.h"
#include "llx/exec/testing/fake_host.h"
#include "logger/logger.h"
#include "utils/json.h"

namespace {

using llx::exec::testing::CodeBuilder;
using llx::exec::testing::FakeHost;

constexpr int64_t kN = 100000;
constexpr int64_t kMapN = 10000;
constexpr uint64_t kB1 = uint64_t{1} << 32;

std::vector<int64_t> numbers() {
  std::vector<int64_t> v(kN);
  for (int64_t i = 0; i < kN; ++i) v[i] = (i % 3 == 0) ? 0 : i;
  return v;
}

std::shared_ptr<FakeHost> hostWithList() {
  auto host = std::make_shared<FakeHost>();
  types::Type listType(std::string("\x19\x05", 2));
  host->DefineField("data", "items", listType);
  llx::List l;
  for (int64_t x : numbers()) l.push_back(llx::Value(x));
  llx::List reversed(l.rbegin(), l.rend());
  host->SetField("data", "", "items", std::make_shared<llx::RawData>(listType, llx::Value(llx::MakeList(std::move(l)))));
  host->DefineField("data", "others", listType);
  host->SetField("data", "", "others",
                 std::make_shared<llx::RawData>(listType, llx::Value(llx::MakeList(std::move(reversed)))));
  return host;
}

const types::Type kMapOfInt = types::Map(types::KindString, types::KindInt);

// Entry i: key "k<i>", value 0 at every third entry, else i.
std::map<std::string, int64_t> mapEntries() {
  std::map<std::string, int64_t> m;
  for (int64_t i = 0; i < kMapN; ++i) m["k" + std::to_string(i)] = (i % 3 == 0) ? 0 : i;
  return m;
}

std::shared_ptr<FakeHost> hostWithMap() {
  auto host = std::make_shared<FakeHost>();
  host->DefineField("data", "table", kMapOfInt);
  llx::Map m;
  for (const auto& [k, v] : mapEntries()) m.emplace(k, llx::Value(v));
  host->SetField("data", "", "table", std::make_shared<llx::RawData>(kMapOfInt, llx::Value(llx::MakeMap(std::move(m)))));
  return host;
}

// data.table.where((key, value) => value).
std::pair<std::shared_ptr<vesk::llx::CodeV2>, std::string> mapQuery() {
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  b.Param(body, types::KindString, "key");
  uint64_t value = b.Param(body, types::KindInt, "value");
  b.Entry(body, value);
  uint64_t data = b.Call(top, "data", 0, {});
  uint64_t table = b.Call(top, "table", data, {}, kMapOfInt);
  uint64_t call = b.Call(top, "where", table, {CodeBuilder::RefArg(table), CodeBuilder::FnArg(body)}, kMapOfInt);
  b.Entry(top, call);
  return {b.code, b.Sum(call)};
}

// data.items.<fn>(block). The bodies: "id" (x => x, whose only entrypoint is its parameter),
// "ne" (x => x != 0, a comparison with a literal), "times" (x => x * 2).
std::pair<std::shared_ptr<vesk::llx::CodeV2>, std::string> query(const std::string& fn, const std::string& body = "id") {
  CodeBuilder b;
  uint64_t top = b.Block(), blk = b.Block();
  uint64_t p = b.Param(blk, types::KindInt, "element");
  if (body == "ne") {
    b.Entry(blk, b.Call(blk, std::string("!=\x05", 3), p, {CodeBuilder::IntArg(0)}, types::KindBool));
  } else if (body == "times") {
    b.Entry(blk, b.Call(blk, std::string("*\x05", 2), p, {CodeBuilder::IntArg(2)}, types::KindInt));
  } else {
    b.Entry(blk, p);
  }
  uint64_t data = b.Call(top, "data", 0, {});
  uint64_t items = b.Call(top, "items", data, {}, types::Type(std::string("\x19\x05", 2)));
  uint64_t call = b.Call(top, fn, items, {CodeBuilder::RefArg(items), CodeBuilder::FnArg(blk)},
                         types::Type(std::string("\x19\x05", 2)));
  b.Entry(top, call);
  return {b.code, b.Sum(call)};
}

// data.items.unique() and data.items.containsAll(data.others): no function block.
std::pair<std::shared_ptr<vesk::llx::CodeV2>, std::string> setQuery(const std::string& fn) {
  CodeBuilder b;
  uint64_t top = b.Block();
  types::Type listType(std::string("\x19\x05", 2));
  uint64_t data = b.Call(top, "data", 0, {});
  uint64_t items = b.Call(top, "items", data, {}, listType);
  std::vector<CodeBuilder::Primitive> args;
  if (fn == "containsAll") {
    args.push_back(CodeBuilder::RefArg(b.Call(top, "others", data, {}, listType)));
  }
  uint64_t call = b.Call(top, fn, items, std::move(args), listType);
  b.Entry(top, call);
  return {b.code, b.Sum(call)};
}

// Whether the process ran one query before the timed runs (the --warm flag): a long-running
// provider has, and memory the executor keeps for reuse is then in place. Without it the first
// timed run also pays for fresh memory from the system.
bool warm = false;

llx::RawDataPtr runOnce(const std::shared_ptr<FakeHost>& host, const std::shared_ptr<vesk::llx::CodeV2>& code,
                        const std::string& sum) {
  llx::RawDataPtr result;
  auto e = llx::exec::VeskExecutorV2::New(host, code, {});
  (void)e->Run(kB1, [&](const llx::RawResult& r) {
    if (r.CodeID == sum) result = r.Data;
  });
  return result;
}

void runQuery(benchmark::State& state, const std::string& fn, size_t want, const std::string& body = "id") {
  logger::SetGlobalLevel(logger::Level::Warn);
  auto host = hostWithList();
  auto [code, sum] = (fn == "where" || fn == "map") ? query(fn, body) : setQuery(fn);
  if (warm) runOnce(host, code, sum);
  for (auto _ : state) {
    llx::RawDataPtr result = runOnce(host, code, sum);
    if (!result || std::get<llx::ListPtr>(result->Value)->size() != want) {
      state.SkipWithError("wrong result");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

void BM_ExecutorWhere(benchmark::State& state) { runQuery(state, "where", kN - (kN + 2) / 3); }
void BM_ExecutorMap(benchmark::State& state) { runQuery(state, "map", kN); }
void BM_ExecutorWhereNe(benchmark::State& state) { runQuery(state, "where", kN - (kN + 2) / 3, "ne"); }
void BM_ExecutorMapTimes(benchmark::State& state) { runQuery(state, "map", kN, "times"); }
// numbers(): 0 at every third position, else the position itself.
void BM_ExecutorUnique(benchmark::State& state) { runQuery(state, "unique", kN - (kN + 2) / 3 + 1); }
void BM_ExecutorContainsAll(benchmark::State& state) { runQuery(state, "containsAll", 0); }

void BM_ExecutorMapWhere(benchmark::State& state) {
  logger::SetGlobalLevel(logger::Level::Warn);
  auto host = hostWithMap();
  auto [code, sum] = mapQuery();
  if (warm) runOnce(host, code, sum);
  const size_t want = static_cast<size_t>(kMapN - (kMapN + 2) / 3);
  for (auto _ : state) {
    llx::RawDataPtr result = runOnce(host, code, sum);
    if (!result || !std::holds_alternative<llx::MapPtr>(result->Value) ||
        std::get<llx::MapPtr>(result->Value)->size() != want) {
      state.SkipWithError("wrong result");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kMapN);
}

void BM_PlainMapWhere(benchmark::State& state) {
  auto m = mapEntries();
  for (auto _ : state) {
    std::map<std::string, int64_t> kept;
    for (const auto& [k, v] : m)
      if (v != 0) kept.emplace_hint(kept.end(), k, v);
    benchmark::DoNotOptimize(&kept);
  }
  state.SetItemsProcessed(state.iterations() * kMapN);
}

void BM_PlainWhere(benchmark::State& state) {
  auto v = numbers();
  for (auto _ : state) {
    std::vector<int64_t> kept;
    for (int64_t x : v)
      if (x != 0) kept.push_back(x);
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

void BM_PlainMap(benchmark::State& state) {
  auto v = numbers();
  for (auto _ : state) {
    std::vector<int64_t> out;
    out.reserve(v.size());
    for (int64_t x : v) out.push_back(x);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

void BM_PlainUnique(benchmark::State& state) {
  auto v = numbers();
  for (auto _ : state) {
    std::unordered_set<int64_t> seen;
    seen.reserve(v.size());
    std::vector<int64_t> firsts;
    for (int64_t x : v)
      if (seen.insert(x).second) firsts.push_back(x);
    benchmark::DoNotOptimize(firsts.data());
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

void BM_PlainContainsAll(benchmark::State& state) {
  auto v = numbers();
  std::vector<int64_t> others(v.rbegin(), v.rend());
  for (auto _ : state) {
    std::unordered_map<int64_t, size_t> held;
    held.reserve(v.size());
    for (int64_t x : v) ++held[x];
    std::vector<int64_t> missing;
    for (int64_t x : others) {
      auto it = held.find(x);
      if (it == held.end() || it->second == 0) missing.push_back(x);
      else --it->second;
    }
    benchmark::DoNotOptimize(missing.data());
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

BENCHMARK(BM_ExecutorWhere)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainWhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecutorMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecutorWhereNe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExecutorMapTimes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExecutorUnique)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainUnique)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecutorContainsAll)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainContainsAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecutorMapWhere)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainMapWhere)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every benchmark beside the console output.
class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nsPerElement;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.iterations > 0 && r.run_type == Run::RT_Iteration)
        nsPerElement[r.run_name.function_name] =
            r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations) /
            static_cast<double>(r.run_name.function_name.find("MapWhere") != std::string::npos ? kMapN : kN);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- 10,000 firewall policies ----

constexpr int kPolicies = 10000;

llx::Dict dictOf(const utils::JSONValue& j) {
  using K = utils::JSONValue::Kind;
  switch (j.kind()) {
    case K::kNull:
      return {};
    case K::kBool:
      return llx::Dict(j.AsBool());
    case K::kNumber: {
      double d = j.AsNumber();
      if (d == static_cast<double>(static_cast<int64_t>(d))) return llx::Dict(static_cast<int64_t>(d));
      return llx::Dict(d);
    }
    case K::kString:
      return llx::Dict(j.AsString());
    case K::kArray: {
      llx::DictList l;
      for (const auto& e : j.AsArray()) l.push_back(dictOf(e));
      return llx::Dict(llx::MakeDictList(std::move(l)));
    }
    case K::kObject: {
      llx::DictMap m;
      for (const auto& [k, v] : j.AsObject()) m.emplace(k, dictOf(v));
      return llx::Dict(llx::MakeDictMap(std::move(m)));
    }
  }
  return {};
}

// The captured policy records (every field, as the device sends them), repeated to kPolicies
// with their own policyid and name; every other one accepts.
llx::List policyRecords() {
  std::ifstream f(EXECUTOR_BENCH_POLICY_FIXTURE);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto doc = utils::ParseJSON(text);
  llx::List out;
  if (!doc || !doc->Find("results")) return out;
  const auto& captured = doc->Find("results")->AsArray();
  out.reserve(kPolicies);
  for (int i = 0; i < kPolicies; ++i) {
    llx::Dict d = dictOf(captured[static_cast<size_t>(i) % captured.size()]);
    llx::DictMap m = *std::get<llx::DictMapPtr>(d);
    m["policyid"] = llx::Dict(int64_t{i + 1});
    m["name"] = llx::Dict("policy-" + std::to_string(i + 1));
    m["action"] = llx::Dict(std::string(i % 2 == 0 ? "accept" : "deny"));
    out.push_back(llx::Value(llx::Dict(llx::MakeDictMap(std::move(m)))));
  }
  return out;
}

// The hand-written filter over the decoded records: the accepting policies' name and srcaddr.
struct Kept {
  llx::Dict name, srcaddr;
};
std::vector<Kept> plainPolicies(const llx::List& records) {
  std::vector<Kept> out;
  for (const auto& v : records) {
    const auto* d = std::get_if<llx::Dict>(&v);
    const auto* m = d ? std::get_if<llx::DictMapPtr>(d) : nullptr;
    if (!m || !*m) continue;
    auto a = (*m)->find("action");
    if (a == (*m)->end()) continue;
    const auto* s = std::get_if<std::string>(&a->second);
    if (!s || *s != "accept") continue;
    Kept k;
    if (auto n = (*m)->find("name"); n != (*m)->end()) k.name = n->second;
    if (auto x = (*m)->find("srcaddr"); x != (*m)->end()) k.srcaddr = x->second;
    out.push_back(std::move(k));
  }
  return out;
}

void policyRow() {
  logger::SetGlobalLevel(logger::Level::Warn);
  llx::List records = policyRecords();
  if (records.empty()) {
    std::printf("policies: cannot read %s\n", EXECUTOR_BENCH_POLICY_FIXTURE);
    return;
  }
  auto host = std::make_shared<FakeHost>();
  types::Type dicts = types::Array(types::KindDict);
  host->DefineField("data", "policies", dicts);
  host->SetField("data", "", "policies", std::make_shared<llx::RawData>(dicts, llx::Value(llx::MakeList(records))));
  const char* text = R"(data.policies.where(_["action"] == "accept") { _["name"] _["srcaddr"] })";
  llx::compiler::Options opts;
  opts.schema = host->Schema();
  auto compiled = llx::compiler::Compile(text, opts);
  if (!compiled.bundle) {
    std::printf("policies: the query does not compile: %s\n",
                compiled.errors.empty() ? "" : llx::compiler::FormatDiagnostic(compiled.errors[0]).c_str());
    return;
  }
  auto code = std::make_shared<const vesk::llx::CodeV2>(*compiled.bundle->CodeV2);
  std::string sum = llx::code::EntrypointChecksums(*compiled.bundle).at(0);
  const size_t want = kPolicies / 2;
  constexpr int kRounds = 7;
  std::vector<double> ours, plain;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    llx::RawDataPtr result;
    auto e = llx::exec::VeskExecutorV2::New(host, code, {});
    (void)e->Run(kB1, [&](const llx::RawResult& res) {
      if (res.CodeID == sum) result = res.Data;
    });
    e.reset();
    auto t1 = std::chrono::steady_clock::now();
    std::vector<Kept> kept = plainPolicies(records);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kept.data());
    const auto* list = result ? std::get_if<llx::ListPtr>(&result->Value) : nullptr;
    if (!list || (*list)->size() != want || kept.size() != want) {
      std::printf("policies: wrong result (%zu blocks, %zu by hand)\n", list ? (*list)->size() : 0, kept.size());
      return;
    }
    ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kPolicies);
    plain.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kPolicies);
  }
  double a = median(ours), b = median(plain);
  std::printf("\n%d captured-shape policies, %s, median of %d alternating runs:\n", kPolicies, text, kRounds);
  std::printf("policies %8.1f ns/policy, by hand %6.1f ns/policy, ratio %.1fx (goal <= 5x)\n", a, b, a / b);
}

// ---- first query of a fresh process ----

// Peak resident memory of this process so far, in bytes.
long peakBytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}

// One measurement in this (fresh) process: what (where, map, where-ne, map-times, plain-where,
// plain-map) once, after the input is in place. Prints "ns-per-element
// peak-growth-bytes-per-element".
int freshChild(const std::string& what) {
  logger::SetGlobalLevel(logger::Level::Warn);
  const bool plain = what.rfind("plain-", 0) == 0;
  std::string fn = plain ? what.substr(6) : what;
  std::string body = "id";
  if (auto dash = fn.find('-'); dash != std::string::npos) {
    body = fn.substr(dash + 1);
    fn.resize(dash);
  }
  std::shared_ptr<FakeHost> host;
  std::vector<int64_t> v;
  std::shared_ptr<vesk::llx::CodeV2> code;
  std::string sum;
  if (plain) {
    v = numbers();
  } else {
    host = hostWithList();
    std::tie(code, sum) = query(fn, body);
  }
  long before = peakBytes();
  rusage ru0{}, ru1{};
  getrusage(RUSAGE_SELF, &ru0);
  auto start = std::chrono::steady_clock::now();
  size_t got = 0;
  if (plain) {
    std::vector<int64_t> out;
    if (fn == "map") out.reserve(v.size());
    for (int64_t x : v)
      if (fn == "map" || x != 0) out.push_back(x);
    benchmark::DoNotOptimize(out.data());
    got = out.size();
  } else {
    llx::RawDataPtr result = runOnce(host, code, sum);
    if (result && std::holds_alternative<llx::ListPtr>(result->Value)) got = std::get<llx::ListPtr>(result->Value)->size();
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  long growth = peakBytes() - before;
  getrusage(RUSAGE_SELF, &ru1);
  if (std::getenv("BENCH_FRESH_DETAIL")) {
    auto us = [](const timeval& a, const timeval& b) { return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_usec - a.tv_usec); };
    std::fprintf(stderr, "%s: user %.0f us, system %.0f us, %ld minor faults\n", what.c_str(),
                 us(ru0.ru_utime, ru1.ru_utime), us(ru0.ru_stime, ru1.ru_stime), ru1.ru_minflt - ru0.ru_minflt);
  }
  size_t want = fn == "map" ? kN : kN - (kN + 2) / 3;
  if (got != want) {
    std::fprintf(stderr, "%s: wrong result (%zu elements)\n", what.c_str(), got);
    return 1;
  }
  std::printf("%f %f\n", ns / kN, static_cast<double>(growth) / kN);
  return 0;
}

// `--loop=what` (where, map, where-ne, map-times): the query 200 times in this process and
// nothing else, for a profiler.
int loop(const std::string& what) {
  logger::SetGlobalLevel(logger::Level::Warn);
  std::string fn = what, body = "id";
  if (auto dash = fn.find('-'); dash != std::string::npos) {
    body = fn.substr(dash + 1);
    fn.resize(dash);
  }
  auto host = hostWithList();
  auto [code, sum] = query(fn, body);
  for (int i = 0; i < 200; ++i)
    if (!runOnce(host, code, sum)) return 1;
  return 0;
}

// Runs `self --fresh=what` and reads its figures.
bool fresh(const std::string& self, const std::string& what, double& ns, double& bytes) {
  std::string cmd = "'" + self + "' --fresh=" + what;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  bool ok = std::fscanf(p, "%lf %lf", &ns, &bytes) == 2;
  return pclose(p) == 0 && ok;
}

// where and map, each the first query of a fresh process, alternating with the plain loop (also
// first in its own fresh process); the median of the rounds.
void freshRows(const std::string& self) {
  constexpr int kRounds = 5;
  std::printf("\nfirst query of a fresh process, 100,000 ints, median of %d alternating runs:\n", kRounds);
  for (std::string what : {"where", "map", "where-ne", "map-times"}) {
    const char* fn = what.c_str();
    const std::string plainOf = what.rfind("where", 0) == 0 ? "plain-where" : "plain-map";
    std::vector<double> ours, plainNs, growth;
    for (int r = 0; r < kRounds; ++r) {
      double ns = 0, bytes = 0;
      if (!fresh(self, fn, ns, bytes)) {
        std::printf("%-9s the fresh run failed\n", fn);
        return;
      }
      ours.push_back(ns);
      growth.push_back(bytes);
      if (!fresh(self, plainOf, ns, bytes)) return;
      plainNs.push_back(ns);
    }
    double a = median(ours), b = median(plainNs), m = median(growth);
    std::printf("%-9s %7.1f ns/element (goal <= 100), plain loop %6.2f ns/element, ratio %.0fx; "
                "peak memory growth %6.1f bytes/element (goal <= 200)\n",
                fn, a, b, a / b, m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--fresh=", 8) == 0) return freshChild(argv[i] + 8);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--loop=", 7) == 0) return loop(argv[i] + 7);
  std::string self = "/proc/self/exe";
  {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) self.assign(buf, static_cast<size_t>(n));
  }
  bool freshOnly = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--fresh-only") freshOnly = true;
  if (freshOnly) {
    freshRows(self);
    return 0;
  }
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--policies-only") {
      policyRow();
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--warm") warm = true;
  Summary s;
  benchmark::RunSpecifiedBenchmarks(&s);
  auto line = [&](const char* what, const char* q, const char* plain) {
    if (!s.nsPerElement.count(q) || !s.nsPerElement.count(plain)) return;
    double a = s.nsPerElement[q], b = s.nsPerElement[plain];
    std::printf("%-11s %8.1f ns/element, plain loop %6.2f ns/element, ratio %.0fx\n", what, a, b, a / b);
  };
  line("where", "BM_ExecutorWhere", "BM_PlainWhere");
  line("map", "BM_ExecutorMap", "BM_PlainMap");
  line("where x!=0", "BM_ExecutorWhereNe", "BM_PlainWhere");
  line("map x*2", "BM_ExecutorMapTimes", "BM_PlainMap");
  line("unique", "BM_ExecutorUnique", "BM_PlainUnique");
  line("containsAll", "BM_ExecutorContainsAll", "BM_PlainContainsAll");
  line("map where", "BM_ExecutorMapWhere", "BM_PlainMapWhere");
  freshRows(self);
  policyRow();
  benchmark::Shutdown();
  return 0;
}
