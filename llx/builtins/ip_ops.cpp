// The methods of ip values, their "==" and "!=", and any2ip.
#include "llx/builtins/ip_ops.h"

#include <string>

#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The binding's ip, or the answer to give at once: a value-less value of the method's result type
// carrying the binding's error when it has no value, or the internal-data error.
struct BoundIP {
  // Set only when the binding holds an ip; callers test it and otherwise return early as is.
  const RawIP* ip = nullptr;
  StepResult early;
};

// A null binding or an absent value answers a value-less value of the result kind. That value
// carries the binding's error when there is a binding and an empty error otherwise. A value of
// another representation fails the call outright. So a method on a null ip yields a typed null,
// while a method on a malformed binding errors.
BoundIP boundIP(const RawDataPtr& bind, types::Kind result) {
  if (!bind || bind->Value.IsAbsent())
    return {nullptr, {std::make_shared<RawData>(result, Value(), bind ? bind->Error : utils::Error()), 0, {}}};
  const auto* ip = std::get_if<RawIP>(&bind->Value);
  if (!ip) return {nullptr, {nullptr, 0, utils::Error::New("incorrect internal data for IP type")}};
  return {ip, {}};
}


// Byte order of two addresses. A 4-byte address (as the wire may carry it) is compared in its
// 16-byte IPv4-mapped form against a 16-byte one, so one IPv4 address orders the same whichever
// form it came in.
int ipOrder(const RawIP& a, const RawIP& b) {
  if (a.IP.size() != b.IP.size()) {
    std::string x = a.To16(), y = b.To16();
    if (!x.empty() && !y.empty()) return RawIP{x}.Cmp(RawIP{y});
  }
  return a.Cmp(b);
}

RawDataPtr sameIP(const RawIP& a, const RawIP& b) { return BoolData(a.Equal(b.IP) && a.PrefixLength == b.PrefixLength); }
// Exactly the negation of sameIP, so == and != never give the same answer for one pair.
RawDataPtr otherIP(const RawIP& a, const RawIP& b) {
  return BoolData(!(a.Equal(b.IP) && a.PrefixLength == b.PrefixLength));
}

}  // namespace

// The flag reports only which kind the value held: any int, ip or string gives true. A text is
// handed to ParseIP without checking here whether it parsed. Every other kind, including an absent
// value, gives false.
std::pair<RawIP, bool> any2ip(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return {ParseIntIP(*i), true};
  if (const auto* ip = std::get_if<RawIP>(&v)) return {*ip, true};
  if (const auto* s = std::get_if<std::string>(&v)) return {ParseIP(*s), true};
  return {RawIP{}, false};
}

bool ipIsPublicAddress(const RawIP& ip) {
  return !(ip.IsLoopback() || ip.IsPrivate() || ip.IsLinkLocalUnicast() || ip.IsMulticast() || ip.IsUnspecified() ||
           ip.IsLinkLocalMulticast() || ip.IsInterfaceLocalMulticast());
}

// Also the handler of the string and dict rows. nonNilDataOpT still requires both sides to hold a
// RawIP at run time, so a binding of another representation fails with the left-operand error.
StepResult ipCmpIP(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpT<RawIP>(e, bind, chunk, ref, types::KindIP, sameIP);
}
StepResult ipNotIP(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpT<RawIP>(e, bind, chunk, ref, types::KindIP, otherIP);
}

// Each generated handler ignores the executor, chunk and ref, and names its result kind only for
// boundIP's typed null answer.
#define IP_METHOD(name, kind, expr)                                         \
  StepResult name(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) { \
    BoundIP b = boundIP(bind, types::kind);                                 \
    if (!b.ip) return b.early;                                              \
    const RawIP& ip = *b.ip;                                                \
    return {expr, 0, {}};                                                   \
  }

IP_METHOD(ipVersion, KindInt, IntData(ip.Version))
IP_METHOD(ipSubnet, KindString, StringData(ip.Subnet()))
IP_METHOD(ipPrefix, KindString, StringData(ip.Prefix()))
IP_METHOD(ipPrefixLength, KindInt, IntData(ip.PrefixLength))
IP_METHOD(ipSuffix, KindString, StringData(ip.Suffix()))
IP_METHOD(ipUnspecified, KindBool, BoolData(ip.IsUnspecified()))
IP_METHOD(ipIsPublic, KindBool, BoolData(ipIsPublicAddress(ip)))
IP_METHOD(ipAddress, KindString, StringData(ip.Address()))
IP_METHOD(ipCIDR, KindString, StringData(ip.CIDR()))
#undef IP_METHOD

StepResult ipInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  BoundIP b = boundIP(bind, types::KindBool);
  if (!b.ip) return b.early;

  // Every argument is resolved and converted before any is used. A pending or failing argument
  // returns at once, and the first one that is not an int, string or ip fails the whole call.
  std::vector<RawIP> bounds;
  for (size_t i = 0, n = argCount(chunk); i < n; ++i) {
    auto r = resolveArgAt(e, chunk, i, ref);
    if (r.done) return r.early;
    auto [ip, ok] = any2ip(r.value->Value);
    if (!ok)
      return {nullptr, 0,
              utils::Error::New("incorrect type for argument in `inRange` call (expected string, int, or IP)")};
    bounds.push_back(std::move(ip));
  }

  // No arguments answers a value-less bool that carries the error, rather than failing the step.
  if (bounds.empty())
    return {std::make_shared<RawData>(types::KindBool, Value(),
                                      utils::Error::New("inRange needs a network or a lower and an upper bound")),
            0,
            {}};
  // A single argument is taken as a network and tested by RawIP::inRange.
  if (bounds.size() == 1) return {BoolData(b.ip->inRange(bounds[0])), 0, {}};
  if (ipOrder(bounds[0], *b.ip) > 0 || ipOrder(*b.ip, bounds[1]) > 0) return {SharedFalse(), 0, {}};
  return {SharedTrue(), 0, {}};
}

void RegisterIPOps(BoundTable& t) {
  using namespace types;
  t.Add(KindIP, Op("==", KindIP), ROW(ipCmpIP)).Returns(rules::Bool);
  t.Add(KindIP, Op("!=", KindIP), ROW(ipNotIP)).Returns(rules::Bool);
  t.Add(KindIP, "address", ROW(ipAddress)).NoLabel().Returns(rules::String);
  t.Add(KindIP, "cidr", ROW(ipCIDR)).NoLabel().Returns(rules::String);
  t.Add(KindIP, "inRange", ROW(ipInRange)).NoLabel().Returns(rules::Bool);
  t.Add(KindIP, "isPublic", ROW(ipIsPublic)).NoLabel().Returns(rules::Bool);
  t.Add(KindIP, "isUnspecified", ROW(ipUnspecified)).NoLabel().Returns(rules::Bool);
  t.Add(KindIP, "prefix", ROW(ipPrefix)).NoLabel().Returns(rules::String);
  t.Add(KindIP, "prefixLength", ROW(ipPrefixLength)).NoLabel().Returns(rules::Int);
  t.Add(KindIP, "subnet", ROW(ipSubnet)).NoLabel().Returns(rules::String);
  t.Add(KindIP, "suffix", ROW(ipSuffix)).NoLabel().Returns(rules::String);
  t.Add(KindIP, "version", ROW(ipVersion)).NoLabel().Returns(rules::Int);
}

void RegisterIPOperandOps(BoundTable& t) {
  using namespace types;
  // The string kind and the dict kind get the same keys, so the start-up parity check holds.
  for (Kind k : {KindString, KindDict}) {
    t.Add(k, Op("==", KindIP), ROW(ipCmpIP)).Returns(rules::Bool);
    t.Add(k, Op("!=", KindIP), ROW(ipNotIP)).Returns(rules::Bool);
  }
}

}  // namespace llx::builtins
