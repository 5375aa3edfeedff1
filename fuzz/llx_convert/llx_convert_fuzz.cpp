// Input: one selector byte (even: a Primitive, odd: a Result) followed by the message bytes.
// Whatever decodes is turned into a value, back into its wire form and encoded again; the
// display, truthiness and JSON forms are taken on the way. Nothing may abort: conversions of
// input from outside carry their failures as errors. The display and JSON forms may throw for a
// value whose representation does not fit its type (a programming error of the caller there),
// so only those are allowed to throw, and only that kind of exception.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "llx/convert.h"
#include "llx/primitive.h"

namespace {

void inspect(const llx::RawData& d) {
  try {
    (void)d.String();
  } catch (const std::logic_error&) {
  }
  try {
    (void)d.IsTruthy();
    (void)d.IsSuccess();
    (void)d.Score();
  } catch (const std::logic_error&) {
  }
  try {
    auto json = d.MarshalJSON();
    if (json) {
      llx::RawData back;
      (void)back.UnmarshalJSON(*json);
    }
  } catch (const std::logic_error&) {
  }
}

void roundTrip(const llx::RawDataPtr& d) {
  if (!d) return;
  inspect(*d);
  vesk::llx::Result res = d->Result();
  const std::string bytes = res.MarshalVT();
  vesk::llx::Result again;
  if (again.UnmarshalVT(bytes)) __builtin_trap();  // our own encoding must decode
  llx::RawDataPtr d2 = llx::RawDataOf(again);
  if (d2) (void)d2->Result().MarshalVT();
  (void)d->CastResult(types::KindBool);
  (void)d->CastResult(types::KindString);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    vesk::llx::Primitive p;
    if (p.UnmarshalVT(in)) return 0;
    (void)llx::LabelV2(p);
    (void)llx::LabelV1(p);
    (void)llx::RefV2(p);
    (void)llx::Size(&p);
    roundTrip(llx::RawDataOf(p));
  } else {
    vesk::llx::Result r;
    if (r.UnmarshalVT(in)) return 0;
    roundTrip(llx::RawDataOf(r));
    (void)llx::RawResultV2(&r);
  }
  return 0;
}
