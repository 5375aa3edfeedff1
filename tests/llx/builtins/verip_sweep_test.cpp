// Every version and ip row (and the string and dict rows with a version or ip argument), called
// with null and set bindings and with zero, one or two arguments of every kind (a null, a pending
// reference and a failing one included): each call gives one outcome and none ends the process.
#include <cmath>

#include "verip_harness.h"

namespace llx::builtins {
namespace {

using testing::OpHarness;

// Each binding list starts with two nulls of the kind, one plain and one with the error "gone".
// The switch then adds sample values of one kind: strings, dicts, versions or ips. Any other kind
// gets only the two nulls.
std::vector<RawDataPtr> bindingsOf(uint8_t kind) {
  std::vector<RawDataPtr> out{std::make_shared<RawData>(types::Type(types::Kind{kind}), Value()),
                              testing::NullWithError(types::Kind{kind}, "gone")};
  switch (kind) {
    case 0x07:
      for (const char* s : {"", "1.0", "10.0.0.1"}) out.push_back(StringData(s));
      break;
    case 0x0a:
      out.push_back(DictData(Dict(std::string("1.0"))));
      out.push_back(DictData(Dict(int64_t{7})));
      out.push_back(DictData(Dict()));
      break;
    case 0x0e:
      // The version texts cover empty text, two epoch notations, an epoch too large for an
      // integer, pre-release and build parts, and text that is no version at all.
      for (const char* s : {"", "1.2.3", "abc", "1:1.0", "0!1.0-rc.1+b", "99999999999:1", "v"})
        out.push_back(VersionData(s));
      // A version-typed value that holds no text.
      out.push_back(std::make_shared<RawData>(types::KindVersion, Value(int64_t{1})));
      break;
    case 0x0f:
      // Texts are parsed as they stand, including prefixes out of range ("/200", "/-5") and one
      // text that is no address. The ParseIP result is stored under the ip kind.
      for (const char* s : {"10.0.0.1", "::1/200", "abc", "1.2.3.4/-5", "ff02::1/0"}) out.push_back(std::make_shared<RawData>(types::KindIP, Value(ParseIP(s))));
      // RawIP values built field by field, with three or seventeen address bytes, odd versions and
      // prefixes from -1 to 2000, are combinations that parsing text would not give.
      out.push_back(IPData(testing::WireIPv4(0, 0, 0, 0, 99)));
      out.push_back(IPData(RawIP{std::string("\x01\x02\x03", 3), 0, true, -1}));
      out.push_back(IPData(RawIP{std::string("\x01\x02\x03", 3), 4, false, 30}));
      out.push_back(IPData(RawIP{std::string(17, '\xff'), 0, true, 2000}));
      // An ip-typed value that holds a string instead of a RawIP.
      out.push_back(std::make_shared<RawData>(types::KindIP, Value(std::string("10.0.0.1"))));
      break;
    default:
      break;
  }
  return out;
}

// Yields one argument of each kind, several at an edge: INT64_MIN, NaN, a regex that does not
// compile, a prefix that overflows. The last three are references made on h, so each call needs
// the harness it was built with.
std::vector<Primitive> argumentsOf(OpHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  return {NullPrimitive(),
          EmptyPrimitive(),
          BoolPrimitive(true),
          IntPrimitive(0),
          IntPrimitive(INT64_MIN),
          FloatPrimitive(std::nan("")),
          StringPrimitive(""),
          StringPrimitive("  1.0  "),
          StringPrimitive("<"),
          StringPrimitive("10.0.0.0/99999999999"),
          RegexPrimitive("["),
          TimePrimitive(&t),
          FarPastPrimitive(),
          ArrayPrimitive({}, types::KindString),
          testing::VersionArg("1:2.0"),
          testing::VersionArg("2147483648:1"),
          testing::IPArg("::ffff:10.0.0.1/120"),
          testing::IPArg(testing::WireIPv4(10, 0, 0, 1, 33)),
          h.Pending(),
          h.Failing(),
          h.NullOf(types::KindString)};
}

// A result carries at most one of data, a reference to wait for, or an error. Data alongside
// either of the others fails the check, tagged with the row's key.
void expectOneOutcome(const StepResult& r, const std::string& key) {
  EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(key);
  EXPECT_FALSE(r.data && r.err) << QuoteKey(key);
}

// Besides checking outcomes, the sweep relies on no call crashing the test process. It tries each
// binding with no arguments, with each single argument, and with each pair.
TEST(VerIPSweepTest, EveryRowWithEveryArgument) {
  size_t calls = 0;
  for (const auto& entry : testing::VerIPTable().Sorted()) {
    // Rows of other kinds are kept only when the last byte of their key is the version or ip kind
    // code, which is how an operator row names the kind of its operand.
    bool mine = entry.kind == types::KindVersion.code || entry.kind == types::KindIP.code;
    if (!mine) {
      uint8_t last = static_cast<uint8_t>(entry.key->back());
      if (last != types::KindVersion.code && last != types::KindIP.code) continue;
    }
    for (const auto& bind : bindingsOf(entry.kind)) {
      // The probe harness exists only to count the arguments. The calls themselves use the
      // harnesses made below.
      OpHarness probe;
      size_t n = argumentsOf(probe).size();
      {
        // The no-argument call gets a harness of its own, so it shares no pending reference with
        // the later calls.
        OpHarness h;
        expectOneOutcome(testing::CallWith(h, bind, *entry.key, {}), *entry.key);
      }
      // A new harness per index means every pending reference in args is waited on from a caller
      // that has not met it yet.
      for (size_t i = 0; i < n; ++i) {
        OpHarness h;
        auto args = argumentsOf(h);
        expectOneOutcome(testing::CallWith(h, bind, *entry.key, {args[i]}), *entry.key);
        // Pairing index i with (i + 7) % n puts each argument second after a different first one.
        // With the 21 arguments, i = 14 pairs args[0] with args[14].
        expectOneOutcome(testing::CallWith(h, bind, *entry.key, {args[(i + 7) % n], args[i]}), *entry.key);
        calls += 2;
      }
    }
  }
  // Guards against the row filter keeping nothing, which would let the sweep pass without making a
  // single call.
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
