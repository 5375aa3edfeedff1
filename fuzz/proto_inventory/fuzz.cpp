// Decoder of Inventory (inventory.proto), fed untrusted bytes.
#include "inventory.vt.h"
#include "fuzz/proto_common/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wirefuzz::RoundTrip<brastel::providers::v1::Inventory>(data, size);
}
