// Ip rows: the methods, the isPublic ranges, "inRange" by network and by bounds, and "==" / "!="
// with prefix lengths and the two forms of an IPv4 address.
#include "llx/builtins/ip_ops.h"
#include "verip_harness.h"

namespace llx::builtins {
namespace {

using testing::CallWith;
using testing::IPArg;
using testing::NullWithError;
using testing::OpHarness;
using testing::Show;
using testing::WireIPv4;

// The bool answers as Show prints them.
constexpr const char* T = "true";
constexpr const char* F = "false";

// Made directly rather than through IPData, which turns a text without address into a null.
RawDataPtr ip(const std::string& text) { return std::make_shared<RawData>(types::KindIP, Value(ParseIP(text))); }

TEST(IPOpsTest, Methods) {
  struct Case {
    RawDataPtr bind;
    const char* method;
    const char* want;
  };
  std::vector<Case> cases = {
      {ip("10.1.2.3"), "version", "4"},
      {ip("::1"), "version", "6"},
      {ip("abc"), "version", "0"},
      {ip("10.1.2.3"), "address", "\"10.1.2.3\""},
      {ip("::ffff:10.1.2.3"), "address", "\"10.1.2.3\""},
      {ip("2001:0DB8:0:0:0:0:0:1/48"), "address", "\"2001:db8::1\""},
      {ip("abc"), "address", "\"<nil>\""},
      {IPData(WireIPv4(10, 1, 2, 3, 8)), "address", "\"10.1.2.3\""},
      {ip("10.1.2.3"), "prefixLength", "8"},
      {ip("172.16.0.1"), "prefixLength", "16"},
      {ip("192.168.1.5"), "prefixLength", "24"},
      {ip("2001:db8::1"), "prefixLength", "64"},
      {ip("10.1.2.3/20"), "prefixLength", "20"},
      {ip("10.1.2.3"), "cidr", "\"10.1.2.3/8\""},
      {ip("2001:db8::1/48"), "cidr", "\"2001:db8::1/48\""},
      {ip("192.168.1.5/16"), "prefix", "\"192.168.0.0\""},
      {ip("abc"), "prefix", "\"<nil>\""},
      {ip("10.1.2.3"), "suffix", "\"0.1.2.3\""},
      {ip("abc"), "suffix", "\"\""},
      {ip("10.1.2.3/12"), "subnet", "\"255.240.0.0\""},
      {ip("0.0.0.0"), "isUnspecified", T},
      {ip("::"), "isUnspecified", T},
      {IPData(WireIPv4(0, 0, 0, 0, 8)), "isUnspecified", T},
      {ip("0.0.0.1"), "isUnspecified", F},
      {ip("abc"), "isUnspecified", F},
  };
  OpHarness h;
  for (const auto& c : cases)
    EXPECT_EQ(Show(CallWith(h, c.bind, c.method, {})), c.want) << c.bind->String() << " " << c.method;
}

TEST(IPOpsTest, MethodsOfNullAndForeignBindings) {
  OpHarness h;
  struct Case {
    const char* method;
    const char* kind;
  };
  // Each method paired with the kind its answer is printed in; a null or failed binding answers in
  // that kind.
  std::vector<Case> cases = {{"version", "int"},   {"subnet", "string"}, {"prefix", "string"},
                             {"prefixLength", "int"}, {"suffix", "string"}, {"isUnspecified", "bool"},
                             {"isPublic", "bool"}, {"address", "string"}, {"cidr", "string"},
                             {"inRange", "bool"}};
  for (const auto& c : cases) {
    // A binding that is null with an error answers that error in the method's result kind,
    // whatever the argument.
    EXPECT_EQ(Show(CallWith(h, NullWithError(types::KindIP, "gone"), c.method, {IPArg("10.0.0.0/8")})),
              std::string(c.kind) + " error: gone");
    // A plain null binding answers a typed null without resolving the argument, so the pending
    // reference never makes it wait.
    EXPECT_EQ(Show(CallWith(h, testing::Null(types::KindIP), c.method, {h.Pending()})), std::string("null ") + c.kind);
    // An ip-typed value that holds something else.
    auto wrong = std::make_shared<RawData>(types::KindIP, Value(std::string("10.0.0.1")));
    // An ip-typed value whose content is text gets the same refusal from every method.
    EXPECT_EQ(Show(CallWith(h, wrong, c.method, {IPArg("10.0.0.0/8")})), "error: incorrect internal data for IP type");
  }
}

TEST(IPOpsTest, IsPublic) {
  std::vector<std::string> notPublic = {
      "10.1.2.3",  "172.20.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1",       "169.254.1.1",
      "224.0.0.1", "239.1.2.3",  "0.0.0.0",        "::1",         "fe80::1",         "febf::1",
      "fd00::1",   "fc00::1",    "ff01::1",        "ff02::1",     "ff0e::1",         "::",
      "::ffff:10.0.0.1", "::ffff:127.0.0.1"};
  std::vector<std::string> isPublic = {"8.8.8.8",    "2001:db8::1", "172.32.0.1", "172.15.0.1", "100.64.0.1",
                                       "192.169.0.1", "fec0::1",     "fe00::1",    "::2",        "abc"};
  OpHarness h;
  for (const auto& a : notPublic) EXPECT_EQ(Show(CallWith(h, ip(a), "isPublic", {})), F) << a;
  for (const auto& a : isPublic) EXPECT_EQ(Show(CallWith(h, ip(a), "isPublic", {})), T) << a;
  // The 4-byte form of an IPv4 address is classified like the 16-byte one.
  EXPECT_EQ(Show(CallWith(h, IPData(WireIPv4(10, 0, 0, 1, 8)), "isPublic", {})), F);
  // The 4-byte form of a public address answers true, as its 16-byte form does.
  EXPECT_EQ(Show(CallWith(h, IPData(WireIPv4(8, 8, 8, 8, 8)), "isPublic", {})), T);
}

TEST(IPOpsTest, InRange) {
  // Message for an argument that is neither text, int nor ip; a null text reference gets it too.
  const std::string typeError = "error: incorrect type for argument in `inRange` call (expected string, int, or IP)";
  OpHarness h;
  struct Case {
    RawDataPtr bind;
    std::vector<Primitive> args;
    std::string want;
  };
  std::vector<Case> cases = {
      // One argument: the same network, each side masked by its own prefix length.
      {ip("10.1.2.3"), {StringPrimitive("10.0.0.0/8")}, T},
      {ip("192.168.1.5"), {StringPrimitive("192.168.0.0/16")}, F},
      {ip("192.168.1.5/16"), {StringPrimitive("192.168.0.0/16")}, T},
      {ip("10.1.2.3"), {IPArg("10.200.0.0/8")}, T},
      {ip("2001:db8::1/32"), {StringPrimitive("2001:db8:ffff::/32")}, T},
      {ip("10.0.0.1"), {IntPrimitive(0x0A000001)}, T},
      {ip("11.0.0.1"), {IntPrimitive(0x0A000001)}, F},
      {IPData(WireIPv4(10, 9, 9, 9, 8)), {StringPrimitive("10.0.0.0/8")}, T},
      // Two arguments: lower and upper bound by bytes.
      {ip("10.0.0.5"), {StringPrimitive("10.0.0.1"), StringPrimitive("10.0.0.9")}, T},
      {ip("10.0.0.6"), {StringPrimitive("10.0.0.6"), StringPrimitive("10.0.0.6")}, T},
      {ip("10.0.0.5"), {StringPrimitive("10.0.0.6"), StringPrimitive("10.0.0.9")}, F},
      {ip("10.0.0.10"), {StringPrimitive("10.0.0.1"), StringPrimitive("10.0.0.9")}, F},
      {ip("10.0.0.5"), {IntPrimitive(0x0A000001), IntPrimitive(0x0A000009)}, T},
      {ip("10.0.0.5"), {StringPrimitive("10.0.0.1"), StringPrimitive("10.0.0.9"), StringPrimitive("junk")}, T},
      // A 4-byte address orders like its 16-byte form.
      {IPData(WireIPv4(10, 0, 0, 5, 8)), {StringPrimitive("10.0.0.1"), StringPrimitive("10.0.0.9")}, T},
      {ip("10.0.0.5"), {IPArg(WireIPv4(10, 0, 0, 1, 8)), IPArg(WireIPv4(10, 0, 0, 9, 8))}, T},
      {ip("10.0.0.5"), {IPArg(WireIPv4(10, 0, 0, 1, 8)), IPArg(WireIPv4(10, 0, 0, 4, 8))}, F},
      // Argument failures, a later argument included even though it is not used.
      {ip("10.0.0.5"), {StringPrimitive("10.0.0.1"), StringPrimitive("10.0.0.9"), BoolPrimitive(true)}, typeError},
      {ip("10.0.0.5"), {FloatPrimitive(1)}, typeError},
      {ip("10.0.0.5"), {h.NullOf(types::KindString)}, typeError},
      {ip("10.0.0.5"), {StringPrimitive("10.0.0.1"), h.Pending()}, "pending"},
      {ip("10.0.0.5"), {h.Failing()}, "error: boom"},
      {ip("10.0.0.5"), {}, "bool error: inRange needs a network or a lower and an upper bound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(CallWith(h, c.bind, "inRange", c.args)), c.want) << c.bind->String();
}

TEST(IPOpsTest, Equality) {
  OpHarness h;
  struct Case {
    RawDataPtr bind;
    Primitive arg;
    const char* eq;
  };
  std::vector<Case> cases = {
      {ip("10.0.0.1"), IPArg("10.0.0.1"), T},
      {ip("10.0.0.1"), IPArg("10.0.0.1/8"), T},  // the default prefix length of the first is 8
      {ip("10.0.0.1"), IPArg("10.0.0.1/16"), F},
      {ip("10.0.0.1"), IPArg("10.0.0.2"), F},
      {ip("::ffff:10.0.0.1"), IPArg("10.0.0.1"), T},
      {IPData(WireIPv4(10, 0, 0, 1, 8)), IPArg("10.0.0.1"), T},
      {IPData(WireIPv4(10, 0, 0, 1, 24)), IPArg("10.0.0.1"), F},
      {ip("10.0.0.1"), IPArg(WireIPv4(10, 0, 0, 1, 8)), T},
      {ip("2001:db8::1"), IPArg("2001:db8::1/64"), T},
      {ip("::1"), IPArg("::2"), F},
  };
  // Op gives the row key for an operator with an ip right side; RowsAndLabels finds the same "=="
  // key under the string and dict kinds.
  std::string eq = Op("==", types::KindIP), ne = Op("!=", types::KindIP);
  for (const auto& c : cases) {
    std::string what = c.bind->String() + " vs " + RawDataOf(c.arg)->String();
    EXPECT_EQ(Show(CallWith(h, c.bind, eq, {c.arg})), c.eq) << what;
    EXPECT_EQ(Show(CallWith(h, c.bind, ne, {c.arg})), std::string(c.eq) == T ? F : T) << what;
  }
  // Under both operators a null on either side answers false, so here "!=" is not the opposite of
  // "==".
  for (const auto& key : {eq, ne}) {
    // A null side: false under both operators; a null binding does not wait.
    EXPECT_EQ(Show(CallWith(h, testing::Null(types::KindIP), key, {IPArg("10.0.0.1")})), F);
    EXPECT_EQ(Show(CallWith(h, testing::Null(types::KindIP), key, {h.Pending()})), F);
    EXPECT_EQ(Show(CallWith(h, ip("10.0.0.1"), key, {h.NullOf(types::KindIP)})), F);
    OpHarness fresh;  // a reference waits once per caller
    EXPECT_EQ(Show(CallWith(fresh, ip("10.0.0.1"), key, {fresh.Pending()})), "pending");
    // A failing reference passes its error through unchanged.
    EXPECT_EQ(Show(CallWith(h, ip("10.0.0.1"), key, {h.Failing()})), "error: boom");
    // String and dict bindings never hold an ip value.
    EXPECT_EQ(Show(CallWith(h, StringData("10.0.0.1"), key, {IPArg("10.0.0.1")})),
              "error: incorrect internal data type for left operand, expected ip");
    EXPECT_EQ(Show(CallWith(h, DictData(Dict(std::string("10.0.0.1"))), key, {IPArg("10.0.0.1")})),
              "error: incorrect internal data type for left operand, expected ip");
    // The null argument answers before the binding's content is checked, so a text binding gives
    // false here rather than the left operand error.
    EXPECT_EQ(Show(CallWith(h, StringData("x"), key, {h.NullOf(types::KindIP)})), F);
    // An ip-typed argument that holds something else.
    EXPECT_EQ(Show(CallWith(h, ip("10.0.0.1"), key, {StringPrimitive("10.0.0.1")})),
              "error: incorrect internal data type for right operand, expected ip");
  }
}

TEST(IPOpsTest, Any2IP) {
  // 0x1C0A80101 is wider than 32 bits; its low 32 bits, 0xC0A80101, are 192.168.1.1. No prefix
  // length is marked as set, yet PrefixLength holds the default 24.
  auto [fromInt, okInt] = any2ip(Value(int64_t{0x1C0A80101}));  // only the low 32 bits count
  EXPECT_TRUE(okInt);
  EXPECT_EQ(fromInt.Address(), "192.168.1.1");
  EXPECT_EQ(fromInt.Version, 4);
  EXPECT_FALSE(fromInt.HasPrefixLength);
  EXPECT_EQ(fromInt.PrefixLength, 24);
  // Any text converts, address or not; text without an address yields version 0.
  auto [fromText, okText] = any2ip(Value(std::string("nope")));
  EXPECT_TRUE(okText);
  EXPECT_EQ(fromText.Version, 0);
  // No value, a bool and a float do not convert.
  EXPECT_FALSE(any2ip(Value()).second);
  EXPECT_FALSE(any2ip(Value(true)).second);
  EXPECT_FALSE(any2ip(Value(1.5)).second);
}

TEST(IPOpsTest, RowsAndLabels) {
  const auto* rows = testing::VerIPTable().Kind(types::KindIP.code);
  ASSERT_NE(rows, nullptr);
  // Sixteen rows of the ip kind; the ten named methods below carry no label.
  EXPECT_EQ(rows->size(), 16u);
  for (const char* name : {"address", "cidr", "inRange", "isPublic", "isUnspecified", "prefix", "prefixLength",
                           "subnet", "suffix", "version"})
    EXPECT_EQ(rows->at(name).Label, "") << name;
  // The key and its handler name differ for this row.
  EXPECT_EQ(rows->at("isUnspecified").Handler, "ipUnspecified");
  EXPECT_EQ(rows->at(Op("!=", types::KindIP)).Label, "!=");
  // String and dict bindings hold an "==" row with an ip right side, served by the handler
  // ipCmpIP.
  for (auto k : {types::KindString, types::KindDict})
    EXPECT_EQ(testing::VerIPTable().Kind(k.code)->at(Op("==", types::KindIP)).Handler, "ipCmpIP");
}

}  // namespace
}  // namespace llx::builtins
