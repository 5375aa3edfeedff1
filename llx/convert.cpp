/*
 * Converts between in-memory values (a Value held with its Type) and wire Primitive messages in
 * both directions, and encodes dict data as Primitive bytes. Each direction dispatches on the
 * first byte of a type text, the kind code, through a 256-entry table of function pointers:
 * kDataConverters serves raw2primitive toward the wire, and kPrimitiveConverters serves
 * convertPrimitive from it. A kind with no table entry becomes an error rather than an abort.
 * RawData and RawResult wrap raw2primitive into Result and CastResult. RawDataOf and RawResultV2
 * go the other way and share the decoded data, reusing singletons for plain null and unset.
 */
#include "llx/convert.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "llx/primitive.h"
#include "utils/format.h"
#include "utils/utf8.h"

namespace llx {
namespace {

using types::Type;

// Returned by firstByte and map2result when the type text has no byte at the index they read, so
// they never index past its end.
constexpr uint8_t kNoKind = 0xff;

// Declared ahead because converters above their definitions call them; pdict2raw uses checkUTF8.
RawData convertPrimitive(const Primitive* p);
utils::Error checkUTF8(const Primitive& p);

uint8_t firstByte(std::string_view t) { return t.empty() ? kNoKind : static_cast<uint8_t>(t[0]); }

// A type text of just the kind code, such as the bare dict or score type that some converters
// write whatever the requested type was.
std::string oneByte(types::Kind k) { return std::string(1, static_cast<char>(k.code)); }

// The label of a type for an error text. Types decoded from the wire may hold bytes that are no
// kind inside a composite; those are shown by their bytes instead of aborting the conversion.
std::string safeLabel(const Type& t) {
  // Label can throw TypeError for bytes inside a composite that are no kind; this only builds
  // error text, so it must not abort.
  try {
    return t.Label();
  } catch (const types::TypeError&) {
    return "invalid type (" + utils::FormatHex(t.bytes()) + ")";
  }
}

utils::Error couldNotConvert(const Value& v, const Type& t) {
  return utils::Error::New("could not convert " + ReprName(v) + " to " + safeLabel(t));
}

Primitive makePrimitive(std::string type, std::string value) {
  Primitive p;
  p.Type = std::move(type);
  p.Value = vt::Bytes(std::move(value));
  return p;
}

// A Primitive with a type and no value: the shape of composites whose content lives in Array or
// Map, and of error results.
Primitive typeOnly(std::string type) {
  Primitive p;
  p.Type = std::move(type);
  return p;
}

// A double as int64, truncated toward zero; NaN gives 0 and values beyond the range saturate.
int64_t floatToInt(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// ---- dataConverters ----

using DataConverter = utils::Expected<Primitive> (*)(const Value&, const Type&);

utils::Expected<Primitive> unset2result(const Value&, const Type&) { return UnsetPrimitive(); }
utils::Expected<Primitive> nil2result(const Value&, const Type&) { return NullPrimitive(); }
utils::Expected<Primitive> empty2result(const Value&, const Type&) { return EmptyPrimitive(); }

// Only a bool is accepted; no other value is coerced to truth here (CastResult does that).
utils::Expected<Primitive> bool2result(const Value& v, const Type& t) {
  if (const bool* b = std::get_if<bool>(&v)) return BoolPrimitive(*b);
  return couldNotConvert(v, t);
}

// Accepts an int64 or a double; a double is truncated, so 3.9 is sent as 3.
utils::Expected<Primitive> int2result(const Value& v, const Type& t) {
  if (const int64_t* i = std::get_if<int64_t>(&v)) return IntPrimitive(*i);
  if (const double* f = std::get_if<double>(&v)) return IntPrimitive(floatToInt(*f));
  return couldNotConvert(v, t);
}

// Only a double is accepted; an int64 value is refused rather than widened.
utils::Expected<Primitive> float2result(const Value& v, const Type& t) {
  if (const double* f = std::get_if<double>(&v)) return FloatPrimitive(*f);
  return couldNotConvert(v, t);
}

// Keeps the full requested type bytes, so the receiver sees the same type that was asked for.
utils::Expected<Primitive> string2result(const Value& v, const Type& t) {
  if (const std::string* s = std::get_if<std::string>(&v)) return makePrimitive(t.bytes(), *s);
  return couldNotConvert(v, t);
}

utils::Expected<Primitive> regex2result(const Value& v, const Type& t) {
  if (const std::string* s = std::get_if<std::string>(&v)) return RegexPrimitive(*s);
  return couldNotConvert(v, t);
}

utils::Expected<Primitive> time2result(const Value& v, const Type& t) {
  if (const TimePtr* tp = std::get_if<TimePtr>(&v)) return TimePrimitive(tp->get());
  return couldNotConvert(v, t);
}

// The whole dict is encoded into the value bytes, and the type is the bare dict kind whatever t
// holds; pdict2raw reverses this.
utils::Expected<Primitive> dict2result(const Value& v, const Type& t) {
  const Dict* d = std::get_if<Dict>(&v);
  if (!d) return couldNotConvert(v, t);
  auto bytes = dict2bytes(*d);
  if (!bytes) return bytes.error();
  return makePrimitive(oneByte(types::KindDict), std::move(*bytes));
}

utils::Expected<Primitive> score2result(const Value& v, const Type& t) {
  if (const ScoreBytes* s = std::get_if<ScoreBytes>(&v)) return makePrimitive(oneByte(types::KindScore), s->bytes);
  return couldNotConvert(v, t);
}

// A block is a map of field names to shared RawData; each field is converted through its own
// Result with its own stored type, not a child of t. A null map gives an empty typed block, and a
// null field pointer is kept as an empty entry.
utils::Expected<Primitive> block2result(const Value& v, const Type& t) {
  const MapPtr* m = std::get_if<MapPtr>(&v);
  if (!m) return couldNotConvert(v, t);
  Primitive p = typeOnly(t.bytes());
  if (!*m) return p;
  for (const auto& [k, e] : **m) {
    const RawDataPtr* d = std::get_if<RawDataPtr>(&e);
    // Any entry that is not RawData fails the whole block, and the error names that entry.
    if (!d) return couldNotConvert(e, t);
    if (!*d) {
      p.Map.emplace(k, PrimitivePtr());
      continue;
    }
    vesk::llx::Result r = (*d)->Result();
    p.Map.emplace(k, std::move(r.Data));
  }
  return p;
}

utils::Expected<Primitive> version2result(const Value& v, const Type& t) {
  if (const std::string* s = std::get_if<std::string>(&v)) return makePrimitive(t.bytes(), *s);
  return couldNotConvert(v, t);
}

utils::Expected<Primitive> ip2result(const Value& v, const Type& t) {
  const RawIP* ip = std::get_if<RawIP>(&v);
  if (!ip) return couldNotConvert(v, t);
  // Marshal can fail, and its error is passed through unchanged.
  auto bytes = ip->Marshal();
  if (!bytes) return bytes.error();
  return makePrimitive(t.bytes(), std::move(*bytes));
}

// Each element is converted against the element type t.Child(); the first failing element aborts
// the whole array. A null list gives an empty typed array.
utils::Expected<Primitive> array2result(const Value& v, const Type& t) {
  const ListPtr* l = std::get_if<ListPtr>(&v);
  if (!l) return couldNotConvert(v, t);
  Primitive p = typeOnly(t.bytes());
  if (!*l) return p;
  const Type child = t.Child();
  p.Array.reserve((*l)->size());
  for (const auto& e : **l) {
    auto ep = raw2primitive(e, child);
    if (!ep) return ep.error();
    p.Array.emplace_back(std::move(*ep));
  }
  return p;
}

utils::Expected<Primitive> map2result(const Value& v, const Type& t) {
  // The key kind is the second byte of a map type; only string and int keys can be sent.
  const uint8_t key = t.size() >= 2 ? static_cast<uint8_t>(t.bytes()[1]) : kNoKind;
  if (key != types::KindString.code && key != types::KindInt.code) {
    return utils::Error::New("only supports turning string or int maps into primitives, not " + safeLabel(t));
  }
  const Type child = t.Child();
  Primitive p = typeOnly(t.bytes());
  auto add = [&](std::string k, const Value& e) -> utils::Error {
    auto ep = raw2primitive(e, child);
    if (!ep) return ep.error();
    // The hint only speeds insertion: int keys are sent as decimal text, so 10 after 9 gives "10",
    // which sorts before "9", and such keys are still placed correctly.
    p.Map.emplace_hint(p.Map.end(), std::move(k), PrimitivePtr(std::move(*ep)));
    return {};
  };
  if (key == types::KindString.code) {
    const MapPtr* m = std::get_if<MapPtr>(&v);
    if (!m) return couldNotConvert(v, t);
    if (*m) {
      for (const auto& [k, e] : **m) {
        if (auto err = add(k, e)) return err;
      }
    }
    return p;
  }
  const IntMapPtr* m = std::get_if<IntMapPtr>(&v);
  if (!m) return couldNotConvert(v, t);
  if (*m) {
    for (const auto& [k, e] : **m) {
      // Int keys become decimal text, so key 7 is sent as "7".
      if (auto err = add(std::to_string(k), e)) return err;
    }
  }
  return p;
}

// A null resource pointer is refused; the resource's VeskID is the value, and presource2raw
// rebuilds it.
utils::Expected<Primitive> resource2result(const Value& v, const Type& t) {
  const ResourcePtr* r = std::get_if<ResourcePtr>(&v);
  if (!r || !*r) return couldNotConvert(v, t);
  return makePrimitive(t.bytes(), (*r)->VeskID());
}

utils::Expected<Primitive> function2result(const Value& v, const Type& t) {
  if (const CodeRef* r = std::get_if<CodeRef>(&v)) return FunctionPrimitive(r->ref);
  // A reference read from the wire with a zero high half is held in its 32-bit form.
  if (const CodeRef32* r = std::get_if<CodeRef32>(&v)) {
    return FunctionPrimitive(static_cast<uint64_t>(static_cast<int64_t>(r->ref)));
  }
  return couldNotConvert(v, t);
}

utils::Expected<Primitive> range2result(const Value& v, const Type& t) {
  if (const Range* r = std::get_if<Range>(&v)) return RangePrimitive(*r);
  return couldNotConvert(v, t);
}

// Built at compile time. Kinds not listed stay null, so raw2primitive falls back to unwrapping the
// value or to an error; KindRef has no entry here.
constexpr std::array<DataConverter, 256> kDataConverters = [] {
  std::array<DataConverter, 256> a{};
  a[types::KindUnset.code] = unset2result;
  a[types::KindNull.code] = nil2result;
  a[types::KindBool.code] = bool2result;
  a[types::KindInt.code] = int2result;
  a[types::KindFloat.code] = float2result;
  a[types::KindString.code] = string2result;
  a[types::KindRegex.code] = regex2result;
  a[types::KindTime.code] = time2result;
  a[types::KindDict.code] = dict2result;
  a[types::KindScore.code] = score2result;
  a[types::KindEmpty.code] = empty2result;
  a[types::KindBlock.code] = block2result;
  a[types::KindVersion.code] = version2result;
  a[types::KindIP.code] = ip2result;
  a[types::KindArray.code] = array2result;
  a[types::KindMap.code] = map2result;
  a[types::KindResource.code] = resource2result;
  a[types::KindFunction.code] = function2result;
  a[types::KindRange.code] = range2result;
  return a;
}();

// ---- primitiveConverters ----

using PrimitiveConverter = RawData (*)(const Primitive&);

// An absent value under the given type, carrying the error.
RawData withError(std::string type, utils::Error err) { return RawData(Type(std::move(type)), Value(), std::move(err)); }

RawData punset2raw(const Primitive&) { return RawData(types::KindUnset, Value()); }
RawData pnil2raw(const Primitive&) { return RawData(types::KindNull, Value()); }

// Serves both the Ref and the Function kind. A reference with a nonzero high half stays a CodeRef:
// 0x100000002 does. Otherwise it is held in the 32-bit form, so 5 becomes CodeRef32{5}.
RawData pref2raw(const Primitive& p) {
  auto n = bytes2int(p.Value);
  if (!n) return withError(p.Type, n.error());
  const auto u = static_cast<uint64_t>(*n);
  if (u >> 32) return RawData(Type(p.Type), Value(CodeRef{u}));
  return RawData(Type(p.Type), Value(CodeRef32{static_cast<int32_t>(static_cast<uint32_t>(u))}));
}

// An empty value means false under the primitive's own type; a decoded value is always typed as
// bare bool.
RawData pbool2raw(const Primitive& p) {
  if (p.Value.empty()) return RawData(Type(p.Type), Value(false));
  return RawData(types::KindBool, Value(bytes2bool(p.Value)));
}

// As with bool, empty bytes give 0 under the primitive's own type, and malformed bytes give an
// error typed as bare int.
RawData pint2raw(const Primitive& p) {
  if (p.Value.empty()) return RawData(Type(p.Type), Value(int64_t{0}));
  auto n = bytes2int(p.Value);
  if (!n) return withError(oneByte(types::KindInt), n.error());
  return RawData(types::KindInt, Value(*n));
}

RawData pfloat2raw(const Primitive& p) {
  if (p.Value.empty()) return RawData(Type(p.Type), Value(0.0));
  auto f = bytes2float(p.Value);
  if (!f) return withError(oneByte(types::KindFloat), f.error());
  return RawData(types::KindFloat, Value(*f));
}

// These bytes are taken as they are; no UTF-8 check is made for string, regex or version values.
RawData pstring2raw(const Primitive& p) { return RawData(types::KindString, Value(p.Value.str())); }
RawData pregex2raw(const Primitive& p) { return RawData(types::KindRegex, Value(p.Value.str())); }
RawData pversion2raw(const Primitive& p) { return RawData(types::KindVersion, Value(p.Value.str())); }

// Empty bytes give the Unix epoch time.
RawData ptime2raw(const Primitive& p) {
  if (p.Value.empty()) return RawData(Type(p.Type), Value(MakeTime(utils::Time::Unix(0, 0))));
  auto t = bytes2time(p.Value);
  if (!t) return withError(oneByte(types::KindTime), t.error());
  return RawData(types::KindTime, Value(MakeTime(*t)));
}

// The reverse of dict2result: a nil value is an absent dict. Otherwise the bytes are decoded as a
// nested Primitive, its types and keys are checked for UTF-8, and the tree becomes a Dict.
RawData pdict2raw(const Primitive& p) {
  if (p.Value.IsNil()) return RawData(types::KindDict, Value());
  Primitive inner;
  if (auto err = inner.UnmarshalVT(p.Value)) return withError(oneByte(types::KindDict), err);
  if (auto err = checkUTF8(inner)) return withError(oneByte(types::KindDict), err);
  auto d = primitive2dictV2(inner);
  if (!d) return withError(oneByte(types::KindDict), d.error());
  return RawData(types::KindDict, Value(std::move(*d)));
}

RawData pscore2raw(const Primitive& p) { return RawData(types::KindScore, Value(ScoreBytes{p.Value.str()})); }
RawData pempty2raw(const Primitive& p) { return RawData(Type(p.Type), Value()); }

// Fields become shared RawData that keep their own type and error, so a block read back can be
// sent again field by field. On failure the value is a null map carrying the error.
RawData pblock2rawV2(const Primitive& p) {
  auto m = primitive2rawdataMapV2(p.Map);
  if (!m) return RawData(Type(p.Type), Value(MapPtr()), m.error());
  return RawData(Type(p.Type), Value(std::move(*m)));
}

// Empty bytes, and bytes that decode to no address, both become null rather than an IP.
RawData pip2raw(const Primitive& p) {
  if (p.Value.empty()) return RawData(types::KindNull, Value());
  bool hasAddress = false;
  auto ip = UnmarshalIP(p.Value, &hasAddress);
  if (!ip) return withError(oneByte(types::KindIP), ip.error());
  if (!hasAddress) return RawData(types::KindNull, Value());
  return RawData(types::KindIP, Value(std::move(*ip)));
}

// Whether the element (or map value) type of a list or map type is dict. Elements decoded under
// it keep only their value, which may be a plain int, float, text or bool; under dict those are
// held as dict data, as every reader of a dict value expects.
bool holdsDict(std::string_view t) {
  // A map type holds the kind, then the key kind, then the value type, so its value type starts at
  // index 2; for other types it starts at index 1. The element must be exactly one dict byte:
  // array of dict is true, array of array of dict is false.
  const size_t at = !t.empty() && static_cast<uint8_t>(t[0]) == types::KindMap.code ? 2 : 1;
  return t.size() == at + 1 && static_cast<uint8_t>(t[at]) == types::KindDict.code;
}

RawData parray2raw(const Primitive& p) {
  // No reference runner is passed, so Ref items are converted like any other primitive.
  ListConversion c = primitive2array(nullptr, 0, p.Array);
  // On failure the value is an empty list, not an absent one, so readers still get a list, and the
  // error rides along.
  if (c.err || !c.list) return RawData(Type(p.Type), Value(MakeList({})), c.err);
  if (holdsDict(p.Type)) {
    auto l = AsDictElements(c.list);
    if (!l) return RawData(Type(p.Type), Value(MakeList({})), l.error());
    c.list = std::move(*l);
  }
  return RawData(Type(p.Type), Value(std::move(c.list)));
}

RawData pmap2raw(const Primitive& p) {
  auto m = primitive2mapV2(p.Map);
  if (!m) return RawData(Type(p.Type), Value(MakeMap({})), m.error());
  if (holdsDict(p.Type)) {
    auto d = AsDictElements(*m);
    if (!d) return RawData(Type(p.Type), Value(MakeMap({})), d.error());
    m = std::move(*d);
  }
  return RawData(Type(p.Type), Value(std::move(*m)));
}

RawData presource2raw(const Primitive& p) {
  // The resource name is the type text after its kind byte, and the value bytes are its id.
  auto r = std::make_shared<MockResource>(p.Type.substr(1), p.Value.str());
  return RawData(Type(p.Type), Value(ResourcePtr(std::move(r))));
}

RawData prange2raw(const Primitive& p) { return RawData(types::KindRange, Value(Range(p.Value.str()))); }

constexpr std::array<PrimitiveConverter, 256> kPrimitiveConverters = [] {
  std::array<PrimitiveConverter, 256> a{};
  a[types::KindUnset.code] = punset2raw;
  a[types::KindNull.code] = pnil2raw;
  a[types::KindRef.code] = pref2raw;
  a[types::KindBool.code] = pbool2raw;
  a[types::KindInt.code] = pint2raw;
  a[types::KindFloat.code] = pfloat2raw;
  a[types::KindString.code] = pstring2raw;
  a[types::KindRegex.code] = pregex2raw;
  a[types::KindTime.code] = ptime2raw;
  a[types::KindDict.code] = pdict2raw;
  a[types::KindScore.code] = pscore2raw;
  a[types::KindEmpty.code] = pempty2raw;
  a[types::KindBlock.code] = pblock2rawV2;
  a[types::KindVersion.code] = pversion2raw;
  a[types::KindIP.code] = pip2raw;
  a[types::KindArray.code] = parray2raw;
  a[types::KindMap.code] = pmap2raw;
  a[types::KindResource.code] = presource2raw;
  a[types::KindFunction.code] = pref2raw;
  a[types::KindRange.code] = prange2raw;
  return a;
}();

// The value of a Primitive, by value (the public entry points add the sharing).
RawData convertPrimitive(const Primitive* p) {
  // A null pointer and an empty type are both refused, because dispatch reads the first type byte.
  if (!p || p->Type.empty()) {
    return RawData(Type(), Value(), utils::Error::New("cannot convert primitive with NO type information"));
  }
  const auto k = static_cast<uint8_t>(p->Type[0]);
  if (PrimitiveConverter c = kPrimitiveConverters[k]) return c(*p);
  std::string text = "cannot convert primitive to value for primitive type ";
  // A byte that is a known kind without a converter is named by its label; any other byte is shown
  // in hex.
  if (types::IsKindByte(k)) {
    text += types::Type(types::Kind{k}).Label();
  } else {
    text += "with unknown code " + utils::FormatHex(std::string_view(p->Type).substr(0, 1));
  }
  return RawData(Type(), Value(), utils::Error::New(std::move(text)));
}

// Error-free absent null and unset values reuse the shared singletons; everything else is a fresh
// const allocation.
RawDataPtr share(RawData d) {
  if (!d.Error && d.Value.IsAbsent()) {
    if (d.Type == types::KindNull) return SharedNull();
    if (d.Type == types::KindUnset) return SharedUnset();
  }
  return std::make_shared<const RawData>(std::move(d));
}

// Texts of a decoded Primitive tree (types and map keys) must be valid UTF-8, as the generic
// decoder of dict bytes requires.
utils::Error checkUTF8(const Primitive& p) {
  // Only type texts and map keys are checked, not value bytes. The walk is recursive over Array
  // and Map and stops at the first invalid text.
  static const utils::Error kInvalid = utils::Error::New("string field contains invalid UTF-8");
  if (!utils::ValidUTF8(p.Type)) return kInvalid;
  for (const auto& e : p.Array) {
    if (e) {
      if (auto err = checkUTF8(*e)) return err;
    }
  }
  for (const auto& [k, e] : p.Map) {
    if (!utils::ValidUTF8(k)) return kInvalid;
    if (e) {
      if (auto err = checkUTF8(*e)) return err;
    }
  }
  return {};
}

}  // namespace

// ---- to the wire ----

utils::Expected<Primitive> raw2primitive(const Value& v, const Type& t) {
  // An absent value becomes unset only when unset was asked for; any other target gives null.
  if (v.IsAbsent()) return t == types::KindUnset ? UnsetPrimitive() : NullPrimitive();
  if (!t.NotSet()) {
    // When a converter exists its result is final, even on failure; the unwrap below is tried only
    // for kinds without one or an unset target.
    if (DataConverter c = kDataConverters[static_cast<uint8_t>(t.bytes()[0])]) return c(v, t);
  }
  // A value wrapping shared RawData is sent with that data's own type and value.
  if (const RawDataPtr* inner = std::get_if<RawDataPtr>(&v); inner && *inner) {
    return raw2primitive((*inner)->Value, (*inner)->Type);
  }
  return utils::Error::New("cannot serialize data type " + safeLabel(t));
}

vesk::llx::Result RawData::Result() const {
  vesk::llx::Result res;
  std::string errText = Error ? Error.Message() : std::string();
  // An error with no value sends just the type and the error text.
  if (Error && Value.IsAbsent()) {
    res.Data = PrimitivePtr(typeOnly(Type.bytes()));
    res.Error = std::move(errText);
    return res;
  }
  auto p = raw2primitive(Value, Type);
  if (!p) {
    res.Data = PrimitivePtr(typeOnly(Type.bytes()));
    // The stored error wins over the conversion error, so the first failure is the one reported.
    res.Error = errText.empty() ? p.error().Message() : std::move(errText);
    return res;
  }
  res.Data = PrimitivePtr(std::move(*p));
  res.Error = std::move(errText);
  return res;
}

utils::Expected<vesk::llx::Result> RawData::CastResult(const types::Type& target) const {
  vesk::llx::Result res;
  std::string errText = Error ? Error.Message() : std::string();
  // An absent value gives the target type with no value, keeping any stored error.
  if (Value.IsAbsent()) {
    res.Data = PrimitivePtr(typeOnly(target.bytes()));
    res.Error = std::move(errText);
    return res;
  }
  if (target == types::KindBool) {
    // Values from the wire may hold elements whose representation does not fit the type they
    // are listed under; such a value has no truthiness, so the cast fails instead of aborting.
    Decision d;
    try {
      // IsTruthy may decide nothing, e.g. for a value with no truth; that case fails the cast just
      // like a thrown logic_error does.
      d = IsTruthy();
    } catch (const std::logic_error&) {
      d = Decision{};
    }
    if (!d.decided) return utils::Error::New("cannot cast from " + safeLabel(Type) + " to " + safeLabel(target));
    res.Data = PrimitivePtr(BoolPrimitive(d.value));
  } else {
    // Other targets reuse the wire converters, so a cast to int of the double 2.5 sends 2.
    auto p = raw2primitive(Value, target);
    if (!p) return p.error();
    res.Data = PrimitivePtr(std::move(*p));
  }
  res.Error = std::move(errText);
  return res;
}

vesk::llx::Result RawResult::Result() const {
  vesk::llx::Result res;
  if (Data) {
    res = Data->Result();
  } else {
    // A result with no data is sent as null, still carrying its CodeId.
    res.Data = PrimitivePtr(NullPrimitive());
  }
  res.CodeId = CodeID;
  return res;
}

vesk::llx::Result RawResult::CastResult(const Type& target) const {
  vesk::llx::Result res;
  // With no data, an untyped absent RawData is cast, which gives a type-only target.
  utils::Expected<vesk::llx::Result> cast = Data ? Data->CastResult(target) : RawData(Type(), Value()).CastResult(target);
  if (cast) {
    res = std::move(*cast);
  } else {
    // Unlike RawData::CastResult, a failed cast is folded into the result: the target type with no
    // value and the error text.
    res.Data = PrimitivePtr(typeOnly(target.bytes()));
    res.Error = cast.error().Message();
  }
  res.CodeId = CodeID;
  return res;
}

// ---- from the wire ----

RawDataPtr RawDataOf(const Primitive* p) { return share(convertPrimitive(p)); }

RawDataPtr RawDataOf(const vesk::llx::Result* r) {
  if (!r) return nullptr;
  const Primitive* data = r->Data.get();
  // An empty wire error text means no error.
  utils::Error err = r->Error.empty() ? utils::Error() : utils::Error::New(r->Error);
  if (!data) return std::make_shared<const RawData>(Type(), Value(), std::move(err));
  // An empty or null type becomes null directly, and it is not shared, because it may carry the
  // wire error.
  if (data->Type.empty() || Type(data->Type) == types::KindNull) {
    return std::make_shared<const RawData>(types::KindNull, Value(), std::move(err));
  }
  RawData d = convertPrimitive(data);
  // The wire error replaces any conversion error.
  if (err) d.Error = std::move(err);
  return share(std::move(d));
}

std::shared_ptr<RawResult> RawResultV2(const vesk::llx::Result* r) {
  if (!r) return nullptr;
  auto res = std::make_shared<RawResult>();
  res->Data = RawDataOf(r);
  res->CodeID = r->CodeId;
  res->Ref = 0;
  return res;
}

ListConversion primitive2array(ReferenceResolver* runner, uint64_t ref, const PrimitiveList& items) {
  List out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // Only a bare single-byte Ref item is resolved through the runner; others are decoded
    // directly.
    if (runner && item && item->Type.size() == 1 && static_cast<uint8_t>(item->Type[0]) == types::KindRef.code) {
      Resolved r = runner->resolveValue(*item, ref);
      // A nonzero ref means the item is still pending: the list is abandoned and that ref is
      // returned so the caller can wait for it.
      if (r.ref != 0 || r.err) return {nullptr, r.ref, r.err};
      if (!r.data) {
        // A reference that resolved to no data becomes an absent element.
        out.emplace_back();
        continue;
      }
      if (r.data->Error) return {nullptr, 0, r.data->Error};
      out.push_back(r.data->Value);
      continue;
    }
    RawData d = convertPrimitive(item.get());
    if (d.Error) return {nullptr, 0, d.Error};
    // Elements keep only their value; their types are dropped.
    out.push_back(std::move(d.Value));
  }
  return {MakeList(std::move(out)), 0, {}};
}

utils::Expected<MapPtr> primitive2mapV2(const PrimitiveMap& items) {
  Map out;
  for (const auto& [k, item] : items) {
    if (!item) {
      // A null item becomes an absent value; the first failing item aborts the map.
      out.emplace_hint(out.end(), k, Value());
      continue;
    }
    RawData d = convertPrimitive(item.get());
    if (d.Error) return d.Error;
    out.emplace_hint(out.end(), k, std::move(d.Value));
  }
  return MakeMap(std::move(out));
}

utils::Expected<MapPtr> primitive2rawdataMapV2(const PrimitiveMap& items) {
  Map out;
  for (const auto& [k, item] : items) {
    if (!item) {
      out.emplace_hint(out.end(), k, Value());
      continue;
    }
    RawData d = convertPrimitive(item.get());
    if (d.Error) return d.Error;
    // Unlike primitive2mapV2, each value stays a shared RawData with its type, as block fields
    // need.
    out.emplace_hint(out.end(), k, Value(share(std::move(d))));
  }
  return MakeMap(std::move(out));
}

// ---- dict data ----

utils::Expected<Primitive> dict2primitive(const Dict& d) {
  // Each Dict alternative maps to one primitive, and nested maps and lists recurse; the first
  // failing child aborts the tree.
  return std::visit(
      [](const auto& x) -> utils::Expected<Primitive> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          return NullPrimitive();
        } else if constexpr (std::is_same_v<X, bool>) {
          return BoolPrimitive(x);
        } else if constexpr (std::is_same_v<X, int64_t>) {
          return IntPrimitive(x);
        } else if constexpr (std::is_same_v<X, double>) {
          return FloatPrimitive(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          return StringPrimitive(x);
        } else if constexpr (std::is_same_v<X, DictMapPtr>) {
          // Nested dict maps are always typed as string-to-dict maps, whatever their contents.
          static const std::string kType = types::Map(types::KindString, types::KindDict).bytes();
          Primitive p = typeOnly(kType);
          if (x) {
            for (const auto& [k, e] : *x) {
              auto ep = dict2primitive(e);
              if (!ep) return ep.error();
              p.Map.emplace_hint(p.Map.end(), k, PrimitivePtr(std::move(*ep)));
            }
          }
          return p;
        } else if constexpr (std::is_same_v<X, DictListPtr>) {
          static const std::string kType = types::Array(types::KindDict).bytes();
          Primitive p = typeOnly(kType);
          if (x) {
            p.Array.reserve(x->size());
            for (const auto& e : *x) {
              auto ep = dict2primitive(e);
              if (!ep) return ep.error();
              p.Array.emplace_back(std::move(*ep));
            }
          }
          return p;
        } else {
          // Any other alternative is refused and named in the error.
          return utils::Error::New("failed to convert dict to primitive, unsupported child type: " + ReprName(Dict(x)));
        }
      },
      static_cast<const DictVariant&>(d));
}

utils::Expected<std::string> dict2bytes(const Dict& d) {
  auto p = dict2primitive(d);
  if (!p) return p.error();
  // The same UTF-8 rule applies on the way out, so bytes written here pass the check in pdict2raw.
  if (auto err = checkUTF8(*p)) return err;
  // Map entries are written in the order of std::map, sorted by key bytes: deterministic.
  return p->MarshalVT();
}

utils::Expected<Dict> primitive2dictV2(const Primitive& p) {
  // Dispatches on the kind byte; an empty type gives kNoKind and lands in the error case.
  switch (firstByte(p.Type)) {
    case types::KindNull.code:
      return Dict();
    case types::KindBool.code:
      return Dict(bytes2bool(p.Value));
    case types::KindInt.code: {
      auto n = bytes2int(p.Value);
      if (!n) return n.error();
      return Dict(*n);
    }
    case types::KindFloat.code: {
      auto f = bytes2float(p.Value);
      if (!f) return f.error();
      return Dict(*f);
    }
    case types::KindString.code:
      return Dict(p.Value.str());
    case types::KindArray.code: {
      ListConversion c = primitive2array(nullptr, 0, p.Array);
      if (c.err) return c.err;
      // Array elements are decoded without a reference runner; DictOf with kFail refuses any
      // element that cannot be dict data.
      return DictOf(Value(c.list), DictRule::kFail);
    }
    case types::KindMap.code: {
      auto m = primitive2mapV2(p.Map);
      if (!m) return m.error();
      return DictOf(Value(*m), DictRule::kFail);
    }
    default:
      return utils::Error::New("unknown type to convert dict primitive back to raw data (" + utils::FormatHex(p.Type) +
                               ")");
  }
}

}  // namespace llx
