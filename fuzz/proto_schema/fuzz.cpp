// Decoder of Schema (resources.proto), fed untrusted bytes.
#include "resources.vt.h"
#include "fuzz/proto_common/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wirefuzz::RoundTrip<kelvor::resources::Schema>(data, size);
}
