// Conversions between in-memory values (RawData) and their wire form (Primitive, inside a
// Result), and the byte encoding of every kind inside a Primitive's value. One converter per
// kind and direction, chosen by the first byte of the type. Nothing here aborts on input from
// outside: a Primitive that cannot be read gives a value that carries an error, and a value that
// cannot be written gives a Result that carries the error text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llx.vt.h"
#include "llx/encoding.h"
#include "llx/rawdata.h"
#include "utils/error.h"
#include "utils/timex.h"

namespace llx {

using Primitive = vesk::llx::Primitive;
using PrimitivePtr = vt::Ptr<vesk::llx::Primitive>;
using PrimitiveList = std::vector<PrimitivePtr>;
using PrimitiveMap = std::map<std::string, PrimitivePtr>;

// ---- RawData to the wire ----

// The Primitive of a value in its in-memory representation under type t.
utils::Expected<Primitive> raw2primitive(const Value& v, const types::Type& t);

// ---- the wire to RawData ----

// "RawData of Primitive": never fails, failures are carried as the value's error. An absent
// primitive or one without a type carries "cannot convert primitive with NO type information".
RawDataPtr RawDataOf(const Primitive* p);
inline RawDataPtr RawDataOf(const Primitive& p) { return RawDataOf(&p); }
inline RawDataPtr RawDataOf(const PrimitivePtr& p) { return RawDataOf(p.get()); }
// "RawData of Result": absent for an absent result.
RawDataPtr RawDataOf(const vesk::llx::Result* r);
inline RawDataPtr RawDataOf(const vesk::llx::Result& r) { return RawDataOf(&r); }
// A RawResult whose data is RawDataOf(r), with r's code id and reference 0; absent for absent r.
std::shared_ptr<RawResult> RawResultV2(const vesk::llx::Result* r);

// What a block runner answers for a reference primitive: a value, or a reference to wait for,
// or an error. The executor's block runner implements this to let list conversion resolve
// references.
struct Resolved {
  RawDataPtr data;
  uint64_t ref = 0;
  utils::Error err;
};
class ReferenceResolver {
 public:
  virtual ~ReferenceResolver() = default;
  virtual Resolved resolveValue(const Primitive& p, uint64_t ref) = 0;
};

struct ListConversion {
  ListPtr list;      // null when the conversion stopped
  uint64_t ref = 0;  // a reference to wait for
  utils::Error err;
};
// The values of a list of primitives. With a runner, elements of type ref are resolved by it.
ListConversion primitive2array(ReferenceResolver* runner, uint64_t ref, const PrimitiveList& items);
// The values of a map of primitives (absent primitives give absent values).
utils::Expected<MapPtr> primitive2mapV2(const PrimitiveMap& items);
// The same, keeping each converted RawData (type and all) as the value.
utils::Expected<MapPtr> primitive2rawdataMapV2(const PrimitiveMap& items);

// ---- dict data ----

utils::Expected<Primitive> dict2primitive(const Dict& d);
utils::Expected<Dict> primitive2dictV2(const Primitive& p);
// The dict encoding of a value's bytes: dict2primitive, then the deterministic encoding (fields
// in number order, map entries sorted by key). Map keys must be valid UTF-8.
utils::Expected<std::string> dict2bytes(const Dict& d);

}  // namespace llx
