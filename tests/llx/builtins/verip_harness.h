// The version and ip rows in a table of their own, and calls with any number of arguments, on
// top of the operator harness.
#pragma once

#include <string>
#include <vector>

#include "llx/convert.h"
#include "op_harness.h"

namespace llx::builtins::testing {

inline const BoundTable& VerIPTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterEqualityOps(*table);  // the null and empty rows of both kinds
    RegisterVersionOps(*table);
    RegisterVersionOperandOps(*table);
    RegisterIPOps(*table);
    RegisterIPOperandOps(*table);
    return table;
  }();
  return *t;
}

// The row of the binding's kind under `key`, called with these arguments in order.
inline StepResult CallWith(OpHarness& h, const RawDataPtr& bind, const std::string& key,
                           const std::vector<Primitive>& args) {
  auto row = VerIPTable().Lookup(bind->Type, key);
  if (!row) return {nullptr, 0, row.error()};
  vesk::llx::Chunk c = h.MakeChunk(key, Primitive());
  auto& list = c.Function.mut().Args;
  list.clear();
  for (const auto& a : args) list.emplace_back(a);
  return row->f(*h.e, bind, c, h.self);
}

inline Primitive VersionArg(const std::string& text) { return *raw2primitive(Value(text), types::KindVersion); }
inline Primitive IPArg(const RawIP& ip) { return *raw2primitive(Value(ip), types::KindIP); }
inline Primitive IPArg(const std::string& text) { return IPArg(ParseIP(text)); }
// An IPv4 address in the 4-byte form the wire may carry, with the given prefix length.
inline RawIP WireIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int32_t prefix) {
  RawIP ip;
  ip.IP = std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
  ip.Version = 4;
  ip.PrefixLength = prefix;
  return ip;
}
inline RawDataPtr NullWithError(types::Kind k, const std::string& msg) {
  return std::make_shared<RawData>(k, Value(), utils::Error::New(msg));
}

}  // namespace llx::builtins::testing
