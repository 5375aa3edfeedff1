// Decoder of UpstreamConfig (upstream.proto), fed untrusted bytes.
#include "upstream.vt.h"
#include "fuzz/proto_common/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wirefuzz::RoundTrip<kelvor::vesk::upstream::v1::UpstreamConfig>(data, size);
}
