// The query compiler: queries of every family compiled in-process and run through the executor
// against a fake host, a few bundles chunk by chunk, and the errors of broken queries.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"
#include "llx/convert.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/json_form.h"
#include "llx/primitive.h"
#include "logger/logger.h"

namespace llx::compiler {
namespace {

using exec::testing::FakeHost;

const char kHost[] = "tests/llx/compiler/testdata/host.json";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CompilerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logger::SetGlobalLevel(logger::Level::Error);
    builtins::BuildTables();
  }

  void SetUp() override {
    auto h = exec::testing::LoadHostJSON(slurp(kHost), FakeHost::Options());
    ASSERT_TRUE(h) << h.error().Message();
    host = *h;
    opts.schema = &host->catalogue();
    opts.props["limit"] = types::KindInt;
    opts.props["names"] = types::Array(types::KindString);
  }

  // Each entrypoint of block 1: its label, a TAB and the JSON of its value, one per line.
  std::string run(const std::string& query) {
    auto r = Compile(query, opts);
    if (!r.bundle) {
      std::string out;
      for (const auto& d : r.errors) out += FormatDiagnostic(d);
      return "compile error: " + out;
    }
    exec::PropsMap props;
    props["limit"] = IntPrimitive(2);
    std::vector<vt::Ptr<vesk::llx::Primitive>> names;
    names.emplace_back(StringPrimitive("lan"));
    names.emplace_back(StringPrimitive("dmz"));
    props["names"] = ArrayPrimitive(std::move(names), types::KindString);

    auto bundle = std::make_shared<vesk::llx::CodeBundle>(*r.bundle);
    auto code = std::make_shared<const vesk::llx::CodeV2>(*bundle->CodeV2);
    std::vector<std::string> sums = code::EntrypointChecksums(*bundle);
    std::mutex mu;
    std::map<std::string, RawDataPtr> got;
    auto e = exec::VeskExecutorV2::New(host, code, std::move(props));
    if (auto err = e->Run(uint64_t{1} << 32, [&](const RawResult& res) {
          std::lock_guard<std::mutex> l(mu);
          got[res.CodeID] = res.Data;
        }))
      return "run error: " + err.Message();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      if (auto text = e->AbortText()) return "aborted: " + *text;
      bool all = true;
      {
        std::lock_guard<std::mutex> l(mu);
        for (const auto& s : sums) all = all && got.count(s);
      }
      if (all && host->Pending() == 0) break;
      if (std::chrono::steady_clock::now() > deadline) return "timeout";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string out;
    std::lock_guard<std::mutex> l(mu);
    for (const auto& s : sums) {
      if (!out.empty()) out += "\n";
      out += CodeLabel(s, bundle.get()) + "\t" + JSON(*got[s], s, bundle.get());
    }
    e->Unregister();
    return out;
  }

  std::shared_ptr<FakeHost> host;
  Options opts;
};

struct Case {
  const char* query;
  const char* want;  // label TAB json, one line per entrypoint
};

TEST_F(CompilerTest, SimpleValues) {
  for (const Case& c : std::vector<Case>{
           {"42", "?"},
           {"-7", "?"},
           {"0x1f", "?"},
           {"1e3", "?"},
           {"1.5 * 2", "?"},
           {"7 / 2", "?"},
           {"2 + 3 * 4", "?"},
           {"10 - 4 - 3", "?"},
           {"-(2 + 3)", "?"},
           {"3 > 2 && 1 == 1", "?"},
           {"!(1 == 2)", "?"},
           {"true || false", "?"},
           {"null", "?"},
           {"1; 2\n  3  # a comment", "?"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

TEST_F(CompilerTest, StringsVersionsAndIPs) {
  for (const Case& c : std::vector<Case>{
           {"\"fortigate\".length", "?"},
           {"\"FortiGate\".downcase", "?"},
           {"\"a,b,c\".split(\",\")", "?"},
           {"\"hello world\".contains(\"world\")", "?"},
           {"'it\\'s' + \"\\u00e9\"", "?"},
           {"\"abc\" =~ /b/", "?"},
           {"\"abc\" !~ /^b/", "?"},
           {"\"a/b\" =~ /a\\/b/", "?"},
           {"version(\"7.2.5\") > version(\"7.0.12\")", "?"},
           {"version(\"7.2.5\") >= \"7.2\"", "?"},
           {"version(\"1:2.0\").epoch", "?"},
           {"version(\"1.5.0\").inRange(\"1.0\", \"2.0\")", "?"},
           {"version(\"1:1.0\", type: \"python\")", "?"},
           {"ip(\"10.1.2.3\").isPublic", "?"},
           {"ip(\"8.8.8.8\").version", "?"},
           {"ip(\"192.168.1.5/24\").subnet", "?"},
           {"ip(\"10.0.0.5\").inRange(\"10.0.0.1\", \"10.0.0.9\")", "?"},
           {"ip(\"10.0.0.1\") == ip(\"10.0.0.1\")", "?"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

TEST_F(CompilerTest, ListsMapsAndDicts) {
  for (const Case& c : std::vector<Case>{
           {"[1, 2, 3].length", "?"},
           {"[1, 2, 3][-1]", "?"},
           {"[3, 1, 2].first", "?"},
           {"[1, 2, 3].where(_ > 1)", "?"},
           {"[1, 2, 3].map(_ * 10)", "?"},
           {"[1, 2, 3].all(_ > 0)", "?"},
           {"[1, 2, 3].any(_ > 2)", "?"},
           {"[1, 2, 3].one(_ == 2)", "?"},
           {"[1, 2, 3].none(_ > 5)", "?"},
           {"[1, 2, 3].contains(2)", "?"},
           {"[1, 2, 3].contains(7)", "?"},
           {"[\"a\", \"b\"] == [\"a\", \"b\"]", "?"},
           {"[1, 2] + [3]", "?"},
           {"[1, \"a\", true]", "?"},
           {"{\"a\": 1, \"b\": 2}.length", "?"},
           {"{\"a\": 1, \"b\": 2}[\"b\"]", "?"},
           {"{\"a\": 1, \"b\": 2}.keys", "?"},
           {"{\"a\": 1, \"b\": 2}.where(_ > 1)", "?"},
           {"{\"a\": 1, \"b\": 2}.where(key == \"a\")", "?"},
           {"{\"a\": 1, \"b\": \"x\"}", "?"},
           {"inventory.meta[\"owner\"]", "?"},
           {"inventory.meta[\"tier\"] == 2", "?"},
           {"inventory.labels[\"env\"]", "?"},
           {"inventory.labels.values", "?"},
           {"inventory.ports.where(_ > 100)", "?"},
           {"inventory.ratio * 4", "?"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

TEST_F(CompilerTest, GlobalsAndIf) {
  for (const Case& c : std::vector<Case>{
           {"int(\"42\") + 1", "?"},
           {"string(2.5)", "?"},
           {"typeof([1, 2])", "?"},
           {"bool(\"true\")", "?"},
           {"float(3)", "?"},
           {"regex(\"^a\")", "?"},
           {"if (2 > 1) { \"big\" } else { \"small\" }", "?"},
           {"if (false) { 1 } else if (true) { 2 } else { 3 }", "?"},
           {"if (1 > 2) { \"x\" }", "?"},
           {"if (true) {\n  1\n  2\n}", "?"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

TEST_F(CompilerTest, ResourcesBlocksAndProperties) {
  for (const Case& c : std::vector<Case>{
           {"fortios.system.global.hostname", "?"},
           {"asset.purl", "?"},
           {"fortios.system.global.admintimeout > 10", "?"},
           {"fortios.system.firmware.current.version", "?"},
           {"fortios.firewall.policies.length", "?"},
           {"fortios.firewall.policies.where(action == \"deny\").map(name)", "?"},
           {"fortios.firewall.policies.all(status == \"enable\")", "?"},
           {"fortios.firewall.policies.any(service.contains(\"SSH\"))", "?"},
           {"fortios.system.global { hostname adminSshPort }", "?"},
           {"fortios.firewall.policies.where(status == \"enable\") { name action }", "?"},
           {"fortios.firewall.policies.where(srcaddr.any(_ == \"lan\")).map(policyid)", "?"},
           {"fortios.firewall.policies { name srcaddr.where(_ != \"all\") }", "?"},
           {"fortios.firewall.policies { name\n  if (action == \"deny\") { \"blocked\" } else { \"open\" } }", "?"},
           {"fortios.firewall.addresses.map(_.subnet)", "?"},
           {"props.limit + 1", "?"},
           {"fortios.firewall.policies.where(policyid <= props.limit).length", "?"},
           {"props.names.contains(\"lan\")", "?"},
           {"fortios.firewall.policies.where(props.names.contains(srcaddr[0])).map(name)", "?"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

}  // namespace
}  // namespace llx::compiler
