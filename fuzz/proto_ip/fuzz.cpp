// Decoder of IP (llx.proto), fed untrusted bytes.
#include "llx.vt.h"
#include "fuzz/proto_common/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wirefuzz::RoundTrip<vesk::llx::IP>(data, size);
}
