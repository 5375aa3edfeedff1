// Every row of the bound table, called from query text: the text compiles to a call of that row,
// runs without an abort, and answers a value of the type the compiler declared for it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "llx/builtins/builtins.h"
#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "tests/llx/compiler/run_bundle.h"
#include "utils/timex.h"

namespace llx::compiler {
namespace {

using exec::testing::FakeHost;
using types::Type;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string kindText(uint8_t k) {
  switch (k) {
    case types::KindNull.code: return "null";
    case types::KindBool.code: return "true";
    case types::KindInt.code: return "2";
    case types::KindFloat.code: return "1.5";
    case types::KindString.code: return "\"a,b\"";
    case types::KindRegex.code: return "/a/";
    case types::KindTime.code: return "props.t";
    case types::KindDict.code: return "dict(\"a\")";
    case types::KindVersion.code: return "version(\"1.2.3\")";
    case types::KindIP.code: return "ip(\"10.0.0.1\")";
    case types::KindMap.code: return "{\"a\": 1}";
    default: return "";
  }
}

// The text of a value of the argument type in a key (one kind byte, or a list byte and the
// element's kind byte); empty when no text makes one (empty, function, resource, a bare list).
std::string argText(std::string_view t) {
  if (t.empty()) return "";
  auto k = static_cast<uint8_t>(t[0]);
  if (k == types::KindArray.code) {
    if (t.size() < 2) return "[1, \"a\"]";  // elements of mixed kinds: a list of any
    std::string e = kindText(static_cast<uint8_t>(t[1]));
    return e.empty() ? "" : "[" + e + "]";
  }
  return kindText(k);
}

// The text of a binding of the kind that suits the call.
std::string bindText(uint8_t kind, std::string_view name) {
  static const std::set<std::string_view> listy = {"[]", "first", "last", "{}", "where", "$whereNot", "sample",
                                                   "recurse", "$all", "$none", "$any", "$one", "map", "flat",
                                                   "difference", "containsAll", "containsNone", "length", "notEmpty"};
  switch (kind) {
    case types::KindDict.code:
      if (name == "keys" || name == "values") return "dict({\"a\": \"x\"})";
      if (listy.count(name)) return "dict([\"a\", \"b\"])";
      if (name == "+" || name == "-" || name == "*" || name == "/" || name == "<" || name == "<=" || name == ">" ||
          name == ">=")
        return "dict(2)";
      return "dict(\"a,b\")";
    case types::KindArray.code:
      return "[\"a\", \"b\"]";
    case types::KindResource.code:
      return "fortios.system.global";
    default:
      return kindText(kind);
  }
}

// The call's text for a key of the form name, or operator/contains followed by a type.
std::string callText(uint8_t kind, const std::string& key) {
  static const char* kOps[] = {"==", "!=", "<=", ">=", "<", ">", "&&", "||", "+", "-", "*", "/", "contains"};
  for (const char* op : kOps) {
    std::string_view o(op);
    if (key.size() > o.size() && key.compare(0, o.size(), o) == 0 && static_cast<uint8_t>(key[o.size()]) < 0x20) {
      std::string arg = argText(std::string_view(key).substr(o.size()));
      if (arg.empty()) return "";
      std::string b = bindText(kind, o);
      if (o == "contains") return b + ".contains(" + arg + ")";
      return "(" + b + ") " + std::string(o) + " (" + arg + ")";
    }
  }
  // A list row keyed by its element kind: the element kind, the operator, the argument type.
  if (kind == types::KindArray.code && !key.empty() && static_cast<uint8_t>(key[0]) < 0x20) {
    std::string op = key.substr(1, 2);
    std::string arg = argText(std::string_view(key).substr(3));
    auto elem = static_cast<uint8_t>(key[0]);
    std::string e = elem == types::KindAny.code ? "2" : kindText(elem);
    if (arg.empty() || e.empty()) return "";
    return "[" + e + "] " + op + " (" + arg + ")";
  }
  const std::string b = bindText(kind, key);
  if (b.empty()) return "";
  if (key == "[]") return kind == types::KindMap.code ? b + "[\"a\"]" : b + "[0]";
  if (key == "{}") return b + " { _ }";
  if (key == "where") return b + ".where(_ != \"\")";
  if (key == "$whereNot" || key == "$all") return b + ".all(_ != \"\")";
  if (key == "$any") return b + ".any(_ != \"\")";
  if (key == "$one") return b + ".one(_ != \"\")";
  if (key == "$none") return b + ".none(_ != \"\")";
  if (key == "map") return b + ".map(_)";
  if (key == "sample") return b + ".sample(1)";
  if (key == "join" || key == "split") return b + "." + key + "(\",\")";
  if (key == "trim") return b + ".trim(\" \")";
  if (key == "find") return b + ".find(/a/)";
  if (key == "in" || key == "notIn") return b + "." + key + "([\"a\"])";
  if (key == "difference" || key == "containsAll" || key == "containsNone") return b + "." + key + "(" + b + ")";
  if (key == "fieldDuplicates") return b + ".fieldDuplicates(_)";
  if (key == "recurse") return b + ".recurse(_ == \"a\")";
  if (key == "inRange") {
    if (kind == types::KindTime.code) return b + ".inRange(props.t, props.t)";
    if (kind == types::KindVersion.code) return b + ".inRange(\"1.0\", \"2.0\")";
    if (kind == types::KindIP.code) return b + ".inRange(\"10.0.0.0\", \"10.0.0.9\")";
    return b + ".inRange(1, 5)";
  }
  return b + "." + key;
}

// A value fits its declared type when it is of that type, holds nothing (the null of any type),
// or is the content a dict stands for.
bool fits(const RawData& v, const Type& declared) {
  if (declared.NotSet() || declared.FirstByte() == types::KindAny.code) return true;
  if (v.Value.IsAbsent() || v.Type == types::KindNull) return true;
  if (v.Type == declared) return true;
  if (declared == types::KindDict) {
    static const std::set<int> content = {types::KindBool.code,  types::KindInt.code,   types::KindFloat.code,
                                          types::KindString.code, types::KindArray.code, types::KindMap.code};
    return content.count(v.Type.FirstByte()) > 0;
  }
  // A list or map whose elements are typed by what they hold.
  if (v.Type.FirstByte() == declared.FirstByte() &&
      (declared.IsArray() || declared.IsMap()) && std::string_view(declared.bytes()).find(char(types::KindAny.code)) !=
                                                      std::string_view::npos)
    return true;
  return false;
}

class RowSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logger::SetGlobalLevel(logger::Level::Error);
    builtins::BuildTables();
  }

  void SetUp() override {
    auto h = exec::testing::LoadHostJSON(slurp("tests/llx/compiler/testdata/host.json"), FakeHost::Options());
    ASSERT_TRUE(h) << h.error().Message();
    host = *h;
    opts.schema = &host->catalogue();
    opts.props["t"] = types::KindTime;
  }

  // Compiles and runs `query`; the problem met, or empty with the value of its one statement.
  std::string run(const std::string& query, uint8_t kind, const std::string& key, RawDataPtr& value, Type& declared,
                  bool& last) {
    auto r = Compile(query, opts);
    if (!r.bundle) return r.errors.empty() ? "no bundle" : FormatDiagnostic(r.errors[0]);
    const auto& blocks = r.bundle->CodeV2->Blocks;
    const auto& chunks = blocks[0]->Chunks;
    bool found = false;
    for (const auto& b : blocks)
      for (size_t i = 0; i < b->Chunks.size(); ++i) {
        const auto& c = b->Chunks[i];
        if (c->Id != key || !c->Function || c->Function->Binding == 0) continue;
        found = true;
        if (&b == &blocks[0] && i + 1 == chunks.size()) {
          declared = Type(c->Function->Type);
          last = true;
        }
      }
    (void)kind;
    if (!found) return "the text calls no row with this key";

    exec::PropsMap props;
    utils::Time t = utils::Time::UnixUTC(1700000000, 0);
    props["t"] = TimePrimitive(&t);
    auto bundle = std::make_shared<vesk::llx::CodeBundle>(*r.bundle);
    auto code = std::make_shared<const vesk::llx::CodeV2>(*bundle->CodeV2);
    std::vector<std::string> sums = code::EntrypointChecksums(*bundle);
    std::map<std::string, RawDataPtr> got;
    if (auto problem = testrun::RunToSettled(host, code, sums, std::move(props), got); !problem.empty()) return problem;
    value = sums.empty() ? nullptr : got[sums.back()];
    return "";
  }

  std::shared_ptr<FakeHost> host;
  Options opts;
};

// Rows no query text reaches: arguments the language has no literal for (empty, a function, a
// resource), the string slice kind (made only inside a dict filter), the block call `${}`, the
// conditional index, the list operator rows that only hand the compiler a typed key, and the
// resource rows of resources that stand for a list (the test schema has none).
bool unreachable(uint8_t kind, const std::string& key) {
  for (uint8_t t : {types::KindEmpty.code, types::KindFunction.code, types::KindResource.code})
    if (!key.empty() && static_cast<uint8_t>(key.back()) == t && key.size() > 1 &&
        static_cast<uint8_t>(key[key.size() - 2]) >= 0x20)
      return true;
  if (kind == types::KindStringSlice.code) return true;
  if (key == "${}" || key == "[]?") return true;
  if (kind == types::KindArray.code && (key == "==" || key == "!=" || key == "+" || key == "-" || key == "&&" ||
                                        key == "||"))
    return true;
  if (kind == types::KindResource.code && key != "==\x02" && key != "!=\x02" && key != "{}") return true;
  return false;
}

TEST_F(RowSweepTest, EveryRowFromText) {
  size_t ran = 0;
  for (const auto& e : builtins::BoundFunctions().Sorted()) {
    const std::string& key = *e.key;
    if (unreachable(e.kind, key)) continue;
    std::string text = callText(e.kind, key);
    SCOPED_TRACE(testing::Message() << "kind " << int(e.kind) << " key " << builtins::QuoteKey(key) << ": " << text);
    EXPECT_FALSE(text.empty()) << "no text for the row";
    if (text.empty()) continue;
    RawDataPtr value;
    Type declared;
    bool last = false;
    std::string problem = run(text, e.kind, key, value, declared, last);
    EXPECT_EQ(problem, "");
    if (!problem.empty()) continue;
    ++ran;
    ASSERT_TRUE(value);
    if (last) {
      EXPECT_TRUE(fits(*value, declared))
          << "value of type " << (value->Type.NotSet() ? "unset" : value->Type.Label()) << ", declared "
          << (declared.NotSet() ? "unset" : declared.Label());
    }
  }
  EXPECT_GT(ran, 0u);
}

}  // namespace
}  // namespace llx::compiler
