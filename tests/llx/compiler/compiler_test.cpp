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
#include "llx/compiler/emitter.h"
#include "llx/compiler/lexer.h"
#include "llx/compiler/parser.h"
#include "llx/convert.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/json_form.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "proto/runtime/vt.h"
#include "tests/llx/compiler/run_bundle.h"

namespace llx::compiler {
namespace {

using exec::testing::FakeHost;

// The path is relative, so it resolves against the directory the test runs in.
const char kHost[] = "tests/llx/compiler/testdata/host.json";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, and the
// assertion in SetUp is where that shows.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture compiles queries against the schema of a fake host loaded from JSON, then runs them
// through the executor against that same host.
class CompilerTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It builds the builtin tables before any Compile needs them and
  // keeps the logs down to errors.
  static void SetUpTestSuite() {
    logger::SetGlobalLevel(logger::Level::Error);
    builtins::BuildTables();
  }

  // Each test loads its own fake host, so state left by running one query cannot leak into the
  // next test.
  void SetUp() override {
    auto h = exec::testing::LoadHostJSON(slurp(kHost), FakeHost::Options());
    ASSERT_TRUE(h) << h.error().Message();
    host = *h;
    // opts.schema points into the host's catalogue. The host member keeps that catalogue alive for
    // as long as opts is used.
    opts.schema = &host->catalogue();
    // Declares the types of the two properties a query may name. run() supplies values of exactly
    // these types.
    opts.props["limit"] = types::KindInt;
    opts.props["names"] = types::Array(types::KindString);
  }

  // Each entrypoint of block 1: its label, a TAB and the JSON of its value, one per line.
  std::string run(const std::string& query) {
    // On failure, every diagnostic is formatted and joined, so a broken query's expectation can
    // hold the whole error text.
    auto r = Compile(query, opts);
    if (!r.bundle) {
      std::string out;
      for (const auto& d : r.errors) out += FormatDiagnostic(d);
      return "compile error: " + out;
    }
    // The values behind props.limit and props.names: limit is 2 and names is ["lan", "dmz"]. The
    // query expectations depend on these values.
    exec::PropsMap props;
    props["limit"] = IntPrimitive(2);
    std::vector<vt::Ptr<vesk::llx::Primitive>> names;
    names.emplace_back(StringPrimitive("lan"));
    names.emplace_back(StringPrimitive("dmz"));
    props["names"] = ArrayPrimitive(std::move(names), types::KindString);

    // The bundle and its code are copied into shared pointers for the executor, so they outlive
    // the compile result.
    auto bundle = std::make_shared<vesk::llx::CodeBundle>(*r.bundle);
    auto code = std::make_shared<const vesk::llx::CodeV2>(*bundle->CodeV2);
    // One checksum per entrypoint of block 1, in statement order. The results are keyed by these
    // checksums, and the output lists them in this order.
    std::vector<std::string> sums = code::EntrypointChecksums(*bundle);
    std::map<std::string, RawDataPtr> got;
    // RunToSettled fills got with one result per checksum. Any problem text it returns is passed
    // back in place of the output.
    if (auto problem = testrun::RunToSettled(host, code, sums, std::move(props), got); !problem.empty()) return problem;
    std::string out;
    for (const auto& s : sums) {
      if (!out.empty()) out += "\n";
      // A query of one statement is its own label: only its value is shown.
      std::string label = CodeLabel(s, bundle.get());
      // For "1; 2\n  3  # a comment" there are three entrypoints labelled "1", "2" and "3", so the
      // output is "1\t1\n2\t2\n3\t3". A single statement whose label equals the query shows only
      // its JSON.
      if (sums.size() > 1 || label != query) out += label + "\t";
      out += JSON(*got[s], s, bundle.get());
    }
    return out;
  }

  std::shared_ptr<FakeHost> host;
  Options opts;
};

// Shared by the tests that run queries and the tests that check errors. In the error tests, want
// holds the diagnostics instead of results.
struct Case {
  const char* query;
  const char* want;  // label TAB json, one line per entrypoint
};

// Integer division truncates ("7 / 2" gives 3). Subtraction groups from the left ("10 - 4 - 3"
// gives 3). A float whose value is whole prints without a fraction ("1.5 * 2" gives 3).
TEST_F(CompilerTest, SimpleValues) {
  for (const Case& c : std::vector<Case>{
           {"42", "42"},
           {"-7", "-7"},
           {"0x1f", "31"},
           {"1e3", "1000"},
           {"1.5 * 2", "3"},
           {"7 / 2", "3"},
           {"2 + 3 * 4", "14"},
           {"10 - 4 - 3", "3"},
           {"-(2 + 3)", "-5"},
           {"3 > 2 && 1 == 1", "true"},
           {"!(1 == 2)", "true"},
           {"true || false", "true"},
           {"null", "null"},
           {"1; 2\n  3  # a comment", "1\t1\n2\t2\n3\t3"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

// The version and ip rows are reached from query text: a version compared with a bare string, an
// epoch with a type option, and subnet and range checks on ips.
TEST_F(CompilerTest, StringsVersionsAndIPs) {
  for (const Case& c : std::vector<Case>{
           {"\"fortigate\".length", "9"},
           {"\"FortiGate\".downcase", "\"fortigate\""},
           {"\"a,b,c\".split(\",\")", "[\"a\",\"b\",\"c\"]"},
           {"\"hello world\".contains(\"world\")", "true"},
           {"'it\\'s' + \"\\u00e9\"", "\"it's\xC3\xA9\""},
           {"\"abc\" =~ /b/", "true"},
           {"\"abc\" !~ /^b/", "true"},
           {"\"a/b\" =~ /a\\/b/", "true"},
           {"version(\"7.2.5\") > version(\"7.0.12\")", "true"},
           {"version(\"7.2.5\") >= \"7.2\"", "true"},
           {"version(\"1:2.0\").epoch", "1"},
           {"version(\"1.5.0\").inRange(\"1.0\", \"2.0\")", "true"},
           {"version(\"1:1.0\", type: \"debian\").epoch", "1"},
           {"ip(\"10.1.2.3\").isPublic", "false"},
           {"ip(\"8.8.8.8\").version", "4"},
           {"ip(\"192.168.1.5/24\").subnet", "\"255.255.255.0\""},
           {"ip(\"10.0.0.5\").inRange(\"10.0.0.1\", \"10.0.0.9\")", "true"},
           {"ip(\"10.0.0.1\") == ip(\"10.0.0.1\")", "true"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

// Cases marked with `inventory.` read values from the fake host. The rest are literals, with an
// index of -1 taking the last element.
TEST_F(CompilerTest, ListsMapsAndDicts) {
  for (const Case& c : std::vector<Case>{
           {"[1, 2, 3].length", "3"},
           {"[1, 2, 3][-1]", "3"},
           {"[3, 1, 2].first", "3"},
           {"[1, 2, 3].where(_ > 1)", "[2,3]"},
           {"[1, 2, 3].map(_ * 10)", "[10,20,30]"},
           {"[1, 2, 3].all(_ > 0)", "true"},
           {"[1, 2, 3].any(_ > 2)", "true"},
           {"[1, 2, 3].one(_ == 2)", "true"},
           {"[1, 2, 3].none(_ > 5)", "true"},
           {"[1, 2, 3].contains(2)", "true"},
           {"[1, 2, 3].contains(7)", "false"},
           {"[\"a\", \"b\"] == [\"a\", \"b\"]", "true"},
           {"[1, 2].map(_)", "[1,2]"},
           {"[1, 2, 3].map(if (_ > 1) { _ } else { 0 })", "[0,2,3]"},
           {"[[1, 2], [3]].map(_.length)", "[2,1]"},
           {"inventory.meta[\"tags\"].any(_ == \"edge\")", "true"},
           {"inventory.meta.where(key == \"owner\")", "{\"owner\":\"netops\"}"},
           {"[1, 2] + [3]", "[1,2,3]"},
           {"[1, \"a\", true]", "[1,\"a\",true]"},
           {"{\"a\": 1, \"b\": 2}.length", "2"},
           {"{\"a\": 1, \"b\": 2}[\"b\"]", "2"},
           {"{\"a\": 1, \"b\": 2}.keys", "[\"a\",\"b\"]"},
           {"{\"a\": 1, \"b\": 2}.where(_ > 1)", "{\"b\":2}"},
           {"{\"a\": 1, \"b\": 2}.where(key == \"a\")", "{\"a\":1}"},
           {"{\"a\": 1, \"b\": \"x\"}", "{\"a\":1,\"b\":\"x\"}"},
           {"inventory.meta[\"owner\"]", "\"netops\""},
           {"inventory.meta[\"tier\"] == 2", "true"},
           {"inventory.labels[\"env\"]", "\"prod\""},
           {"inventory.labels.values", "[\"prod\",\"ber\"]"},
           {"inventory.ports.where(_ > 100)", "[443,8443]"},
           {"inventory.ratio * 4", "1"},
           {"[{\"a\": 1}, {\"a\": 2}, {\"a\": 1}].fieldDuplicates(_[\"a\"])", "[{\"a\":1},{\"a\":1}]"},
           {"inventory.meta.recurse(_ == \"edge\")", "[\"edge\"]"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

// An `if` without an else that is not taken gives null. A taken branch with two statements gives a
// map keyed by the statements' labels.
TEST_F(CompilerTest, GlobalsAndIf) {
  for (const Case& c : std::vector<Case>{
           {"int(\"42\") + 1", "43"},
           {"string(2.5)", "\"2.50\""},
           {"typeof([1, 2])", "\"[]int\""},
           {"bool(\"true\")", "true"},
           {"float(3)", "3"},
           {"regex(\"^a\")", "\"/^a/\""},
           {"if (2 > 1) { \"big\" } else { \"small\" }", "\"big\""},
           {"if (false) { 1 } else if (true) { 2 } else { 3 }", "2"},
           {"if (1 > 2) { \"x\" }", "null"},
           {"if (true) {\n  1\n  2\n}", "{\"2\":2,\"1\":1}"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}

// Queries on the host's resources: a block on a resource gives an object keyed by each field's
// text, and on a list it gives a list of such objects. The props cases rely on limit being 2 and
// names being ["lan", "dmz"].
TEST_F(CompilerTest, ResourcesBlocksAndProperties) {
  for (const Case& c : std::vector<Case>{
           {"fortios.system.global.hostname", "\"fw-lab\""},
           {"asset.purl", "\"pkg:fortios/fortigate@7.2.5\""},
           {"fortios.system.global.admintimeout > 10", "true"},
           {"fortios.system.firmware.current.version", "\"v7.2.5\""},
           {"fortios.firewall.policies.length", "3"},
           {"fortios.firewall.policies.where(action == \"deny\").map(name)", "[\"deny-telnet\"]"},
           {"fortios.firewall.policies.all(status == \"enable\")", "false"},
           {"fortios.firewall.policies.any(service.contains(\"SSH\"))", "true"},
           {"fortios.system.global { hostname adminSshPort }", "{\"adminSshPort\":22,\"hostname\":\"fw-lab\"}"},
           {"fortios.firewall.policies.where(status == \"enable\") { name action }", "[{\"name\":\"allow-web\",\"action\":\"accept\"},{\"name\":\"deny-telnet\",\"action\":\"deny\"}]"},
           {"fortios.firewall.policies.where(srcaddr.any(_ == \"lan\")).map(policyid)", "[1,3]"},
           {"fortios.firewall.policies { name srcaddr.where(_ != \"all\") }", "[{\"name\":\"allow-web\",\"srcaddr.where(_ != \\\"all\\\")\":[\"lan\"]},{\"name\":\"deny-telnet\",\"srcaddr.where(_ != \\\"all\\\")\":[]},{\"name\":\"old-ssh\",\"srcaddr.where(_ != \\\"all\\\")\":[\"dmz\",\"lan\"]}]"},
           {"fortios.firewall.policies { name\n  if (action == \"deny\") { \"blocked\" } else { \"open\" } }", "[{\"if (action == \\\"deny\\\") { \\\"blocked\\\" } else { \\\"open\\\" }\":\"open\",\"name\":\"allow-web\"},{\"if (action == \\\"deny\\\") { \\\"blocked\\\" } else { \\\"open\\\" }\":\"blocked\",\"name\":\"deny-telnet\"},{\"if (action == \\\"deny\\\") { \\\"blocked\\\" } else { \\\"open\\\" }\":\"open\",\"name\":\"old-ssh\"}]"},
           {"fortios.firewall.policies.fieldDuplicates(action).map(name)", "[\"old-ssh\",\"allow-web\"]"},
           {"fortios.firewall.addresses.map(_.subnet)", "[\"10.0.0.0/24\",\"192.0.2.0/28\"]"},
           {"props.limit + 1", "3"},
           {"fortios.firewall.policies.where(policyid <= props.limit).length", "2"},
           {"props.names.contains(\"lan\")", "true"},
           {"fortios.firewall.policies.where(props.names.contains(srcaddr[0])).map(name)", "[\"allow-web\",\"old-ssh\"]"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.want);
  }
}


// The chunks of every block, one line each: block.chunk, then the literal, the property or the
// call with its binding and arguments, then the result type.
std::string dump(const vesk::llx::CodeBundle& b) {
  // A chunk ref holds the block number in its high 32 bits and the chunk number in its low 32
  // bits. For example, (1 << 32) | 2 prints as "1.2".
  auto at = [](uint64_t ref) { return std::to_string(ref >> 32) + "." + std::to_string(ref & 0xffffffff); };
  // Refs print as @block.chunk and function values as "block N". Any other literal prints as its
  // label and type, such as "2:int".
  auto prim = [&](const vesk::llx::Primitive& p) -> std::string {
    types::Type t(p.Type);
    if (t == types::KindRef) return "@" + at(RefV2(p).first);
    if (t.IsFunction()) return "block " + std::to_string(RefV2(p).first >> 32);
    // An array is shown ref by ref only when its first element is a ref. Every other array prints
    // through LabelV2, as "[..]".
    if (t.IsArray() && !p.Array.empty() && types::Type(p.Array[0]->Type) == types::KindRef) {
      std::string out = "[";
      for (const auto& e : p.Array) out += (out.size() > 1 ? " " : "") + std::string("@") + at(RefV2(*e).first);
      return out + "]";
    }
    return LabelV2(p) + ":" + t.Label();
  };
  std::string out;
  const auto& code = *b.CodeV2;
  // Blocks and chunks are printed counting from 1, to match the ref numbers that at() produces.
  for (size_t bi = 0; bi < code.Blocks.size(); ++bi) {
    const auto& blk = *code.Blocks[bi];
    out += "block " + std::to_string(bi + 1);
    if (blk.Parameters) out += " params " + std::to_string(blk.Parameters);
    if (blk.SingleValue) out += " single";
    out += " entry";
    for (uint64_t e : blk.Entrypoints) out += " " + at(e);
    out += "\n";
    for (size_t ci = 0; ci < blk.Chunks.size(); ++ci) {
      const auto& c = *blk.Chunks[ci];
      out += "  " + std::to_string(bi + 1) + "." + std::to_string(ci + 1) + " ";
      if (c.Call == vesk::llx::Chunk_Call::PRIMITIVE) {
        // A primitive chunk with no Id, a non-empty type and an empty value, sitting among the
        // first Parameters chunks, is a block parameter. It prints as "param :TYPE" instead of as
        // a literal.
        out += c.Id.empty() && types::Type(c.Primitive->Type).size() >= 1 && c.Primitive->Value.view().empty() &&
                       ci < static_cast<size_t>(blk.Parameters)
                   ? "param :" + types::Type(c.Primitive->Type).Label()
                   : prim(*c.Primitive);
      } else if (c.Call == vesk::llx::Chunk_Call::PROPERTY) {
        out += "props." + c.Id + " :" + types::Type(c.Primitive->Type).Label();
      } else {
        const auto& f = *c.Function;
        std::string id = c.Id;
        // Every byte below 0x20 in the id becomes '#', which keeps the dump printable.
        for (auto& ch : id)
          if (static_cast<unsigned char>(ch) < 0x20) ch = '#';
        out += id + "(";
        // The binding comes first, then the arguments separated by commas. "; " appears only when
        // both a binding and arguments are present.
        if (f.Binding) out += "on @" + at(f.Binding) + (f.Args.empty() ? "" : "; ");
        for (size_t ai = 0; ai < f.Args.size(); ++ai) out += (ai ? ", " : "") + prim(*f.Args[ai]);
        out += ") :" + types::Type(f.Type).Label();
      }
      out += "\n";
    }
  }
  return out;
}

// The expected dumps show negation compiled as subtraction from a 0 literal (1.10 and 1.11). They
// show `!true` as the literal false (1.12). Each block lists its entrypoints after "entry".
TEST_F(CompilerTest, BundlesChunkByChunk) {
  // In keys, the type-code bytes after an operator show as #.
  for (const Case& c : std::vector<Case>{
           {"fortios.system.global.hostname", "block 1 entry 1.2\n"
            "  1.1 fortios.system.global() :fortios.system.global\n"
            "  1.2 hostname(on @1.1) :string\n"},
           {"[1, 2].where(_ > props.limit)", "block 1 entry 1.2\n"
            "  1.1 [..]:[]int\n"
            "  1.2 where(on @1.1; @1.1, block 2) :[]int\n"
            "block 2 params 1 entry 2.3\n"
            "  2.1 param :int\n"
            "  2.2 props.limit :int\n"
            "  2.3 >#(on @2.1; @2.2) :bool\n"},
           {"fortios.firewall.policies { name srcaddr.where(_ != \"all\") }", "block 1 entry 1.3\n"
            "  1.1 fortios.firewall() :fortios.firewall\n"
            "  1.2 policies(on @1.1) :[]fortios.firewall.policy\n"
            "  1.3 {}(on @1.2; block 2) :[]block\n"
            "block 2 params 1 entry 2.2 2.4\n"
            "  2.1 param :fortios.firewall.policy\n"
            "  2.2 name(on @2.1) :string\n"
            "  2.3 srcaddr(on @2.1) :[]string\n"
            "  2.4 where(on @2.3; @2.3, block 3) :[]string\n"
            "block 3 params 1 entry 3.2\n"
            "  3.1 param :string\n"
            "  3.2 !=#(on @3.1; \"all\":string) :bool\n"},
           {"if (1 > 2) { \"big\" } else { 1; 2 }", "block 1 entry 1.3\n"
            "  1.1 1:int\n"
            "  1.2 >#(on @1.1; 2:int) :bool\n"
            "  1.3 if(@1.2, block 2, []:[]any, block 3, []:[]any) :any\n"
            "block 2 single entry 2.1\n"
            "  2.1 \"big\":string\n"
            "block 3 entry 3.1 3.2\n"
            "  3.1 1:int\n"
            "  3.2 2:int\n"},
           {"\"a\" + \"b\"; 1.5 < 2; [1] == [1]; {\"a\": 1}.length; -props.limit; !true == false", "block 1 entry 1.2 1.4 1.6 1.8 1.11 1.13\n"
            "  1.1 \"a\":string\n"
            "  1.2 +#(on @1.1; \"b\":string) :string\n"
            "  1.3 1.500000:float\n"
            "  1.4 <#(on @1.3; 2:int) :bool\n"
            "  1.5 [..]:[]int\n"
            "  1.6 #==##(on @1.5; [..]:[]int) :bool\n"
            "  1.7 {..}:map[string]int\n"
            "  1.8 length(on @1.7) :int\n"
            "  1.9 props.limit :int\n"
            "  1.10 0:int\n"
            "  1.11 -#(on @1.10; @1.9) :int\n"
            "  1.12 false:bool\n"
            "  1.13 ==#(on @1.12; false:bool) :bool\n"},
       }) {
    SCOPED_TRACE(c.query);
    auto r = Compile(c.query, opts);
    ASSERT_TRUE(r.bundle) << (r.errors.empty() ? "" : FormatDiagnostic(r.errors[0]));
    // Any change to how the compiler lays out chunks or numbers refs shows up here as a text
    // difference.
    EXPECT_EQ(dump(*r.bundle), c.want);
  }
}

// A call on a value of unknown type answers what the dict's row of that name answers.
TEST_F(CompilerTest, CallsOnUnknownTypesTakeTheDictRowsType) {
  // The element of a mixed list has no known type. Each case names the type its last call takes
  // from the dict row, "any" included.
  for (const Case& c : std::vector<Case>{
           {"[1, \"a\"][1].keys", "[]string"},
           {"[1, \"a\"][1].containsAll([\"a\"])", "any"},
           {"[1, \"a\"][1].trim", "string"},
           {"[1, \"a\"][0] + 1", "dict"},
           {"[1, \"a\"][1].contains(\"a\")", "bool"},
           {"[[1], \"a\"][0].where(_ == 1)", "any"},
           {"[[1], \"a\"][0].map(_ == 1)", "[]bool"},
       }) {
    SCOPED_TRACE(c.query);
    auto r = Compile(c.query, opts);
    ASSERT_TRUE(r.bundle) << (r.errors.empty() ? "" : FormatDiagnostic(r.errors[0]));
    // The call under test is the last chunk of block 1, and its function type is what the case
    // checks.
    const auto& chunks = r.bundle->CodeV2->Blocks[0]->Chunks;
    EXPECT_EQ(types::Type(chunks.back()->Function->Type).Label(), c.want);
  }
}

// Whitespace and comments do not change the code Id, but a different literal does. The Id is the
// checksum of the code, and Source keeps the query exactly as written.
TEST_F(CompilerTest, EqualQueriesGiveEqualIds) {
  auto a = Compile("fortios.firewall.policies.where(action == \"deny\")", opts);
  auto b = Compile("fortios.firewall.policies.where( action == \"deny\" )  # again", opts);
  auto c = Compile("fortios.firewall.policies.where(action == \"accept\")", opts);
  ASSERT_TRUE(a.bundle && b.bundle && c.bundle);
  EXPECT_EQ(a.bundle->CodeV2->Id, b.bundle->CodeV2->Id);
  EXPECT_NE(a.bundle->CodeV2->Id, c.bundle->CodeV2->Id);
  EXPECT_EQ(a.bundle->CodeV2->Id, code::CodeChecksum(*a.bundle->CodeV2));
  EXPECT_EQ(a.bundle->Source, "fortios.firewall.policies.where(action == \"deny\")");
}

// Positions are 1-based line:column pairs. Each broken statement adds its own diagnostic, so a
// text with several faults lists them in order of position, one per line.
TEST_F(CompilerTest, Errors) {
  for (const Case& c : std::vector<Case>{
           {"\"abc\".lenght", "1:7: string has no method `lenght`; did you mean `length`?"},
           {"fortios.firewall.polices", "1:18: `fortios.firewall` has no field `polices`; did you mean `policies`?"},
           {"fortios.fierwall.policies", "1:1: unknown resource `fortios.fierwall.policies`; did you mean `fortios.firewall`?"},
           {"hostnme", "1:1: unknown name `hostnme`"},
           {"fortios.firewall.policies.where(actoin == \"deny\")", "1:33: unknown name `actoin`; did you mean `action`?"},
           {"1 +", "1:4: expected a value, found end of input"},
           {"1 == 2 == 3", "1:8: expected the end of the statement, found `==`"},
           {"[1, 2][1 + 1]", "1:10: an index must be a constant integer"},
           {"-\"a\"", "1:1: cannot negate a value of type string"},
           {"!1", "1:1: `!` needs a bool value, got int"},
           {"\"a\" =~ 1", "1:8: `=~` needs a regex on the right, got int"},
           {"\"a\" =~ /a(/", "1:8: invalid regex: missing ): a("},
           {"\"abc", "1:1: unterminated string"},
           {"\"a\\q\"", "1:3: unknown escape `\\q` in string"},
           {"_", "1:1: `_` is only defined inside a block"},
           {"props.lmit", "1:7: undeclared property `lmit`; did you mean `limit`?"},
           {"int", "1:1: `int` is a function: call it as int(...)"},
           {"1 { 2 }", "1:3: a block cannot follow a value of type int"},
           {"[1, 2].fieldDuplicates()", "1:8: `fieldDuplicates` takes one block"},
           {"\"a\".recurse(_ == 1)", "1:5: string has no method `recurse`"},
           {"{1}", "1:1: a block must follow a value (a map starts with a string key and `:`)"},
           {"1 + \"a\"", "1:3: no operator `+` between int and string"},
           {"99999999999999999999", "1:1: integer out of range"},
           {"$ + 1", "1:1: unknown name `$`"},
           {"a & b", "1:3: unexpected `&`"},
           {"1 == 1 && 2 == 2 == 3", "1:18: expected the end of the statement, found `==`"},
           {"(1 < 2 == true)", "1:8: expected `)`, found `==`"},
           // Columns count characters, a tab as one.
           {"\"\xC3\xA9\xC3\xA9\" + nosuch", "1:8: unknown name `nosuch`"},
           {"\t\"x\".lenght", "1:6: string has no method `lenght`; did you mean `length`?"},
           {"1 + \xC3\xA9", "1:5: unexpected `\xC3\xA9`"},
           // Text that is not UTF-8: every byte that starts no character.
           {"\"ok\" # caf\xE9", "1:11: invalid UTF-8 byte 0xE9"},
           {"1\n'\xFF' + \"\xC3\"", "2:2: invalid UTF-8 byte 0xFF\n2:8: invalid UTF-8 byte 0xC3"},
           {"\"\xED\xA0\x80\" + \xC0\xAF", "1:2: invalid UTF-8 byte 0xED\n1:3: invalid UTF-8 byte 0xA0\n"
            "1:4: invalid UTF-8 byte 0x80\n1:9: invalid UTF-8 byte 0xC0\n1:10: invalid UTF-8 byte 0xAF"},
           // The unknown method, not what its arguments would say.
           {"[1, 2].mapp(_ * 2)", "1:8: []int has no method `mapp`; did you mean `map`?"},
           {"\"a\".splt(_)", "1:5: string has no method `splt`; did you mean `split`?"},
           // A resource is named without the methods called on it.
           {"fortios.system.admins.where(name == \"x\")", "1:1: unknown resource `fortios.system.admins`; did you mean `fortios.system.global`?"},
           {"fortios.fierwall.policies.length", "1:1: unknown resource `fortios.fierwall.policies`; did you mean `fortios.firewall`?"},
           {"1 +\nfoo\n\"x\".lenght; [1,", "1:4: expected a value, found end of line\n"
            "2:1: unknown name `foo`\n"
            "3:5: string has no method `lenght`; did you mean `length`?\n"
            "3:16: expected a value, found end of input"},
       }) {
    SCOPED_TRACE(c.query);
    auto r = Compile(c.query, opts);
    EXPECT_FALSE(r.bundle);
    std::string got;
    // Joins the diagnostics as "line:column: message", one per line. This is the same format
    // errorsOf produces for the tests below.
    for (const auto& d : r.errors) got += (got.empty() ? "" : "\n") + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message;
    EXPECT_EQ(got, c.want);
  }
}

// Has no source echo or caret, unlike FormatDiagnostic, so expectations stay on one line per
// error.
std::string errorsOf(const Result& r) {
  std::string got;
  for (const auto& d : r.errors) got += (got.empty() ? "" : "\n") + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message;
  return got;
}

// No resource of the test schema has an init: none takes arguments, and the element of a list is
// named with the filter on the list that picks it, the user's argument its condition when it makes
// one.
TEST_F(CompilerTest, ResourcesWithoutInitTakeNoArguments) {
  // The shared start of the message for policy arguments. A suggested `.where(...)` filter
  // completes it.
  const std::string policy = "fortios.firewall.policy takes no arguments; to pick policies use fortios.firewall.policies";
  struct ErrorCase {
    std::string query, want;
  };
  // A single named argument that is a constant becomes the suggested condition, kept in its own
  // quotes. Two arguments, a property value, an unknown field or a positional argument get the
  // generic "...". Inside a block, the column points at the resource's name.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"fortios.firewall.policy(policyid: 3).name", "1:1: " + policy + ".where(policyid == 3)"},
           {"fortios.firewall.policy(name: 'old-ssh')", "1:1: " + policy + ".where(name == 'old-ssh')"},
           {"fortios.firewall.policy(policyid: -1, name: \"x\")", "1:1: " + policy + ".where(...)"},
           {"fortios.firewall.policy(policyid: props.limit)", "1:1: " + policy + ".where(...)"},
           {"fortios.firewall.policy(id: 3)", "1:1: " + policy + ".where(...)"},
           {"fortios.firewall.policy(3)", "1:1: " + policy + ".where(...)"},
           {"[1].map(fortios.firewall.policy(policyid: _).name)", "1:9: " + policy + ".where(...)"},
           {"fortios.system.global(3)", "1:1: fortios.system.global takes no arguments"},
           {"fortios.system.firmware.versionInfo(major: 7).version", "1:1: fortios.system.firmware.versionInfo takes no arguments"},
           {"asset(purl: \"x\")", "1:1: asset takes no arguments"},
           {"fortios.firewall(name: \"x\").policies", "1:1: fortios.firewall takes no arguments"},
       }) {
    SCOPED_TRACE(c.query);
    auto r = Compile(c.query, opts);
    EXPECT_FALSE(r.bundle);
    EXPECT_EQ(errorsOf(r), c.want);
  }
  // The way the error names works.
  EXPECT_EQ(run("fortios.firewall.policies.where(policyid == 3).map(name)"), "[\"old-ssh\"]");
  // Without arguments, and with empty parentheses, a resource is created as before.
  EXPECT_EQ(run("fortios.system.global().hostname"), "\"fw-lab\"");
}

// A resource whose record has an init takes the arguments it lists, by name and of their types,
// the required ones always.
TEST_F(CompilerTest, InitArgumentsAreChecked) {
  // A catalogue built in the test adds resources with an init, which the fake host's schema lacks.
  resources::Catalogue cat;
  // Every resource gets an int field "size". The args list fills Init's arguments, typed int for
  // "mode" and string for all others.
  auto add = [&](const std::string& name, bool init, std::vector<std::pair<std::string, bool>> args) {
    kelvor::resources::ResourceInfo info;
    info.Id = info.Name = name;
    kelvor::resources::Field f;
    f.Name = "size";
    f.Type = types::Type(types::KindInt).bytes();
    info.Fields["size"] = vt::Ptr<kelvor::resources::Field>(std::move(f));
    if (init) info.Init = vt::Ptr<kelvor::resources::Init>::Make();
    for (const auto& [arg, optional] : args) {
      kelvor::resources::TypedArg a;
      a.Name = arg;
      a.Type = (arg == "mode" ? types::Type(types::KindInt) : types::Type(types::KindString)).bytes();
      a.Optional = optional;
      info.Init->Args.emplace_back(std::move(a));
    }
    cat.schema().Resources[name] = vt::Ptr<kelvor::resources::ResourceInfo>(std::move(info));
  };
  // t.file requires path and takes mode as optional. t.host has an init that lists no arguments.
  add("t.file", true, {{"path", false}, {"mode", true}});
  add("t.host", true, {});
  Options o;
  o.schema = &cat;
  // An argument of unknown type is accepted, as the list-index case shows. Arguments must be
  // named, each given once, and every required one must be present, even when no parentheses are
  // written.
  for (const Case& c : std::vector<Case>{
           {"t.file(path: \"/etc\").size", ""},
           {"t.file(mode: 4, path: \"/etc\")", ""},
           {"t.file(path: [\"/etc\", 1][0])", ""},  // of a type known when the query runs
           {"t.host.size", ""},
           {"t.host().size", ""},
           {"t.file(pth: \"/etc\")", "1:8: `t.file` has no argument `pth`; did you mean `path`?"},
           {"t.file(path: 1)", "1:14: the argument `path` of `t.file` takes string, got int"},
           {"t.file(path: \"a\", mode: \"r\")", "1:25: the argument `mode` of `t.file` takes int, got string"},
           {"t.file(mode: 4)", "1:1: `t.file` needs the argument `path` (string)"},
           {"t.file.size", "1:1: `t.file` needs the argument `path` (string)"},
           {"t.file(path: \"a\", path: \"b\")", "1:19: the argument `path` of `t.file` is given twice"},
           {"t.file(\"/etc\")", "1:8: the arguments of `t.file` must be named (NAME: value)"},
           {"t.host(size: 1)", "1:8: `t.host` has no argument `size`"},
       }) {
    SCOPED_TRACE(c.query);
    auto r = Compile(c.query, o);
    EXPECT_EQ(errorsOf(r), c.want);
    // A query compiles exactly when no error is expected.
    EXPECT_EQ(bool(r.bundle), std::string(c.want).empty());
  }
}

// FormatDiagnostic prints the message, then the source line, then a caret under the column. Tabs
// in the line are repeated in the caret line so the caret stays aligned.
TEST_F(CompilerTest, ErrorLinesAndCarets) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xC3\xA9", dots = "\xE2\x80\xA6";
  // The name `nosuch` starts at column 106: a quote, 100 two-byte characters, a quote, a space, a
  // plus and a space take up columns 1 through 105.
  const std::string wide = "\"" + repeat(e, 100) + "\" + nosuch + \"" + repeat("y", 100) + "\"";
  for (const Case& c : std::vector<Case>{
           {"\"\xC3\xA9\xC3\xA9\" + nosuch", "1:8: unknown name `nosuch`\n\"\xC3\xA9\xC3\xA9\" + nosuch\n       ^\n"},
           {"\"ok\" # caf\xE9", "1:11: invalid UTF-8 byte 0xE9\n\"ok\" # caf\xEF\xBF\xBD\n          ^\n"},
           {"\t\"\xC3\xA9\".lenght", "1:6: string has no method `lenght`; did you mean `length`?\n"
            "\t\"\xC3\xA9\".lenght\n\t    ^\n"},
       }) {
    SCOPED_TRACE(c.query);
    auto r = Compile(c.query, opts);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(FormatDiagnostic(r.errors[0]), c.want);
  }
  // A long line is shown 60 characters either side of the error, its cut ends as an ellipsis.
  auto r = Compile(wide, opts);
  ASSERT_EQ(r.errors.size(), 1u);
  // The window runs 60 characters before the error column and 60 after it. Before it come 56 é's
  // and 4 more characters, and after it come 9 characters and 51 y's. The caret is indented 61
  // spaces: one for the ellipsis and 60 for the kept characters.
  EXPECT_EQ(FormatDiagnostic(r.errors[0]), "1:106: unknown name `nosuch`\n" + dots + repeat(e, 56) +
                                               "\" + nosuch + \"" + repeat("y", 51) + dots + "\n" +
                                               std::string(61, ' ') + "^\n");
}

TEST_F(CompilerTest, TextOverTheLimitIsRefused) {
  // A text one byte over kMaxSourceBytes is refused before lexing, with a single error. The
  // message gives its size, 16777217 bytes.
  auto r = Compile(std::string(kMaxSourceBytes + 1, ';'), opts);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_FALSE(r.bundle);
  EXPECT_EQ(r.errors[0].message, "the query is 16777217 bytes long, more than the 16 MiB a query may have");
}

// Within the byte limit, a text of many small pieces is refused early, with one error: past
// kMaxTokens tokens, and where its code passes kMaxCodeCost.
TEST_F(CompilerTest, LargeTextsAreRefusedEarly) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Separators that alternate are a token each; a text of them alone has no statement.
  const std::string separators = repeat(";\n", kMaxTokens / 2);
  auto r = Compile(separators, opts);
  EXPECT_TRUE(r.bundle) << errorsOf(r);
  r = Compile(separators + "1", opts);
  EXPECT_FALSE(r.bundle);
  EXPECT_EQ(errorsOf(r), std::to_string(kMaxTokens / 2 + 1) + ":1: the query has more than 1048576 tokens (names, "
                         "numbers, strings, operators, brackets and separators), the most a query may have");

  // Nested blocks: each statement's label is its text, so the labels grow with the square of the depth.
  const std::string nested = repeat("asset{", 200) + "1" + repeat("}", 200) + "\n";
  r = Compile(repeat(nested, 20), opts);
  EXPECT_TRUE(r.bundle) << errorsOf(r);
  r = Compile(repeat(nested, 400), opts);
  EXPECT_FALSE(r.bundle);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message,
            "the query compiles to more code than a query may have (an estimated 384 MiB); split it into smaller queries");
}

// A type label may be nested or name a resource. An unknown name suggests the closest known one
// and lists the forms a type may take.
TEST_F(CompilerTest, PropertyTypesAreKnownLabels) {
  struct LabelCase {
    const char* label;
    const char* want;  // the type's label, or the error
  };
  for (const LabelCase& c : std::vector<LabelCase>{
           {"int", "int"},
           {"[]map[string]ip", "[]map[string]ip"},
           {"fortios.system.global", "fortios.system.global"},
           {"ipx", "unknown type \"ipx\"; did you mean `ip`? (a type is bool, int, float, string, regex, version, "
                   "time, dict, ip, []TYPE, map[string]TYPE or a resource name)"},
           {"[]fortios.system.globl", "unknown type \"fortios.system.globl\"; did you mean `fortios.system.global`? "
                                      "(a type is bool, int, float, string, regex, version, time, dict, ip, []TYPE, "
                                      "map[string]TYPE or a resource name)"},
       }) {
    SCOPED_TRACE(c.label);
    auto t = ParseTypeLabel(c.label, opts.schema);
    EXPECT_EQ(t ? t->Label() : t.error().Message(), c.want);
  }
}

TEST_F(CompilerTest, NestingBeyondTheLimitIsAnError) {
  // Each text is nested 600 deep, past the limit of 500: parentheses, unary minus, brackets (with
  // one extra closer), and a resource path followed by 600 `.length` calls.
  for (const std::string& q : {std::string(600, '(') + "1" + std::string(600, ')'), std::string(600, '-') + "x",
                               "[" + std::string(600, '[') + std::string(601, ']'),
                               "fortios.firewall" + std::string(600, 'x').replace(0, 600, [] {
                                 std::string s;
                                 for (int i = 0; i < 600; ++i) s += ".length";
                                 return s;
                               }())}) {
    auto r = Compile(q, opts);
    ASSERT_FALSE(r.errors.empty());
    // Only the first error is checked, since a text this deep may give more diagnostics after it.
    EXPECT_EQ(r.errors[0].message, "nesting deeper than 500 levels") << q.substr(0, 20);
  }
}

// Whether the bundle's JSON form, as `vq compile` writes it, reads back as the bundle.
bool jsonReadsBack(const vesk::llx::CodeBundle& b) {
  // The proto descriptors must be registered before the message can be converted to JSON by its
  // full name.
  vt::gen::Register_llx_proto();
  const std::string bytes = b.MarshalVT();
  const std::string json = vt::JsonOf(vesk::llx::CodeBundle::kFullName, bytes);
  std::string back;
  // An empty JSON text means the conversion failed. A truthy result from BytesFromJson is treated
  // as a failed read back.
  if (json.empty() || vt::BytesFromJson(vesk::llx::CodeBundle::kFullName, json, &back)) return false;
  vesk::llx::CodeBundle again;
  // The bundle reads back only if the bytes decoded from the JSON parse and then marshal to
  // exactly the original bytes.
  return !again.UnmarshalVT(back) && again.MarshalVT() == bytes;
}

// Every form of nesting, at the deepest the compiler takes, has a JSON form that reads back. Only
// list and map values nest in it, and those stop at kMaxValueDepth.
TEST_F(CompilerTest, TheDeepestNestingOfEveryFormHasAJsonForm) {
  // Each text is pre, open repeated depth times, inner, close repeated depth times, then post.
  struct Form {
    const char* name;
    std::string pre, open, inner, close, post;
    int deepest;  // for lists and maps, which stop at kMaxValueDepth; 0: the parser's limit holds
  };
  // Each step of the mixed forms nests one list and one map, so they reach kMaxValueDepth at half
  // as many steps.
  const int half = kMaxValueDepth / 2;
  for (const Form& f : std::vector<Form>{
           {"list", "", "[", "1", "]", "", kMaxValueDepth},
           {"map", "", "{\"a\": ", "1", "}", "", kMaxValueDepth},
           {"lists in maps", "", "{\"a\": [", "1", "]}", "", half},
           {"maps in lists", "", "[{\"a\": ", "1", "}]", "", half},
           {"list argument", "typeof(", "[", "1", "]", ")", kMaxValueDepth},
           {"map argument", "typeof(", "{\"a\": ", "1", "}", ")", kMaxValueDepth},
           {"map in a block", "asset { ", "{\"a\": ", "1", "}", " }", kMaxValueDepth},
           {"parentheses", "", "(", "1", ")", "", 0},
           {"not", "", "!", "true", "", "", 0},
           {"minus", "", "-(", "1.5", ")", "", 0},
           {"blocks", "", "asset { ", "1", " }", "", 0},
           {"if", "", "if (true) { ", "1", " }", "", 0},
           {"if conditions", "", "if (", "true", ") { 1 }", "", 0},
           {"else", "", "if (false) { 1 } else { ", "2", " }", "", 0},
           {"calls", "", "int(", "1", ")", "", 0},
           {"methods", "\"a\"", "", "", ".downcase", "", 0},
           {"binary", "", "1 + (", "1", ")", "", 0},
           {"filters", "", "[1].where(", "true", ")", "", 0},
           {"contains", "", "[true].contains(", "true", ")", "", 0},
           {"quantifiers", "", "[true].all(", "true", ")", "", 0},
           {"lists of blocks", "", "[asset { ", "1", " }]", "", 0},
           {"maps of ifs", "", "{\"a\": if (true) { ", "1", " }}", "", 0},
           {"version options", "", "version(string(", "\"1\"", "), type: \"debian\")", "", 0},
       }) {
    SCOPED_TRACE(f.name);
    auto text = [&](int depth) {
      std::string t = f.pre;
      for (int i = 0; i < depth; ++i) t += f.open;
      t += f.inner;
      for (int i = 0; i < depth; ++i) t += f.close;
      return t + f.post;
    };
    // The deepest that compiles: past it, every text is refused.
    int lo = 1, hi = 2 * kMaxDepth;
    ASSERT_TRUE(Compile(text(lo), opts).bundle) << errorsOf(Compile(text(lo), opts));
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      (Compile(text(mid), opts).bundle ? lo : hi) = mid;
    }
    auto r = Compile(text(lo), opts);
    ASSERT_TRUE(r.bundle);
    EXPECT_TRUE(jsonReadsBack(*r.bundle)) << "nested " << lo << " deep";
    // A depth of 0 means the form is stopped by the parser's limit, so only the read back is
    // checked, not the exact depth.
    if (f.deepest) {
      EXPECT_EQ(lo, f.deepest);
    }
  }
}

TEST_F(CompilerTest, ListsAndMapsNestedTooDeepAreAnError) {
  auto nest = [](const std::string& open, const std::string& close, int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += open;
    t += "1";
    for (int i = 0; i < depth; ++i) t += close;
    return t;
  };
  // One level past the limit, so the plain list and map cases report the error at their first
  // bracket.
  const int over = kMaxValueDepth + 1;
  const std::string msg = "lists and maps nested deeper than " + std::to_string(kMaxValueDepth) + " levels";
  struct ErrorCase {
    std::string query, want;
  };
  // The column is where the nesting passes the limit. After a leading "1\n  " that is 2:3, inside
  // typeof( it is column 8, and inside "asset { " it is column 9.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {nest("[", "]", over), "1:1: " + msg},
           {"1\n  " + nest("{\"a\": ", "}", over), "2:3: " + msg},
           // Where the nesting passes the limit: the third bracket of 50 holds 48 levels.
           {nest("[", "]", over + 2), "1:3: " + msg},
           {"typeof(" + nest("[{\"a\": ", "}]", over / 2) + ")", "1:8: " + msg},
           {"asset { " + nest("[", "]", over) + " }", "1:9: " + msg},
       }) {
    SCOPED_TRACE(c.query.substr(0, 20));
    auto r = Compile(c.query, opts);
    EXPECT_FALSE(r.bundle);
    EXPECT_EQ(errorsOf(r), c.want);
  }
}

// The column counts the tab as one character: the tab and the 17 characters before `polices` put
// it at 19. The caret line keeps the tab and then adds 17 spaces.
TEST_F(CompilerTest, DiagnosticText) {
  auto r = Compile("fortios.system.global.hostname\n\tfortios.firewall.polices", opts);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(FormatDiagnostic(r.errors[0]),
            "2:19: `fortios.firewall` has no field `polices`; did you mean `policies`?\n"
            "\tfortios.firewall.polices\n"
            "\t                 ^\n");
}

TEST_F(CompilerTest, SchemaFilesMerge) {
  resources::Catalogue cat;
  // A falsy result means the load worked. The missing file's error that follows does not empty the
  // catalogue, so the compile below still finds the policies and types their map as []string.
  ASSERT_FALSE(LoadSchemaFile("tests/llx/compiler/testdata/schema.json", cat));
  EXPECT_TRUE(LoadSchemaFile("tests/llx/compiler/testdata/missing.json", cat));
  Options o;
  o.schema = &cat;
  auto r = Compile("fortios.firewall.policies.map(name)", o);
  ASSERT_TRUE(r.bundle);
  EXPECT_EQ(types::Type(r.bundle->CodeV2->Blocks[0]->Chunks.back()->Function->Type).Label(), "[]string");
}

}  // namespace
}  // namespace llx::compiler
