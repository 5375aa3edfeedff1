// Operations on wire values directly: primitives of single values, the shared primitives made
// once at start, the code reference held by a ref or function primitive, a short display label,
// a rough size and the null test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "llx.vt.h"
#include "llx/range.h"
#include "types/types.h"
#include "utils/timex.h"

namespace llx {

// ---- constructors ----

vesk::llx::Primitive BoolPrimitive(bool v);
vesk::llx::Primitive IntPrimitive(int64_t v);
vesk::llx::Primitive FloatPrimitive(double v);
vesk::llx::Primitive StringPrimitive(std::string_view v);
vesk::llx::Primitive RegexPrimitive(std::string_view v);
// An absent time gives a copy of NullPrimitive.
vesk::llx::Primitive TimePrimitive(const utils::Time* t);
vesk::llx::Primitive ArrayPrimitive(std::vector<vt::Ptr<vesk::llx::Primitive>> items, const types::Type& element);
vesk::llx::Primitive FunctionPrimitive(uint64_t ref);
vesk::llx::Primitive RangePrimitive(const Range& r);

// ---- shared primitives (made once, never changed) ----

const vesk::llx::Primitive& UnsetPrimitive();
const vesk::llx::Primitive& NullPrimitive();
const vesk::llx::Primitive& EmptyPrimitive();
// 2^63-1, shown "Infinity", and -2^63, shown "-Infinity".
const vesk::llx::Primitive& MaxIntPrimitive();
const vesk::llx::Primitive& MinIntPrimitive();
const vesk::llx::Primitive& FarFuturePrimitive();
const vesk::llx::Primitive& FarPastPrimitive();

// ---- operations ----

// The code reference of a ref primitive (type exactly KindRef) or a function primitive (first type
// byte KindFunction), and true; (0, false) for any other primitive and for unreadable bytes.
std::pair<uint64_t, bool> RefV2(const vesk::llx::Primitive& p);
// The same as a version-1 reference: the low 32 bits as a signed number.
std::pair<int32_t, bool> RefV1(const vesk::llx::Primitive& p);
// Short display texts ("null", "Infinity", "[..]", "<...>", ...). The code is not read.
std::string LabelV2(const vesk::llx::Primitive& p, const vesk::llx::CodeV2* code = nullptr);
std::string LabelV1(const vesk::llx::Primitive& p, const vesk::llx::CodeV1* code = nullptr);
// The text quoted as a literal, with \n and \t turned back into line breaks and tabs.
std::string PrettyPrintString(std::string_view s);
// A rough size in bytes.
size_t Size(const vesk::llx::Primitive* p);
// True for an absent primitive and for one of type exactly KindNull.
bool IsNil(const vesk::llx::Primitive* p);

}  // namespace llx
