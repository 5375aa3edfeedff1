// Decoder of Credential (vault.proto), fed untrusted bytes.
#include "vault.vt.h"
#include "fuzz/proto_common/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wirefuzz::RoundTrip<brastel::providers::v1::Credential>(data, size);
}
