// Decoder of one message (FUZZ_MESSAGE, declared in FUZZ_HEADER), fed untrusted bytes; built once
// per message by this folder's CMakeLists.txt.
#include FUZZ_HEADER
#include "fuzz/proto_common/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wirefuzz::RoundTrip<FUZZ_MESSAGE>(data, size);
}
