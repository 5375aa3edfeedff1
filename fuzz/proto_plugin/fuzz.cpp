// Decoders of every plugin.proto message (what the host sends, and what comes back from its
// callback server). The first byte picks the message, the rest is its encoding.
#include "fuzz/proto_common/roundtrip.h"
#include "plugin.vt.h"

namespace {
namespace pv = brastel::providers::v1;
using Check = int (*)(const uint8_t*, size_t);
// In the schema's order; seeds are named after the selector byte they start with.
constexpr Check kMessages[] = {
    wirefuzz::RoundTrip<pv::ParseCLIReq>,  wirefuzz::RoundTrip<pv::ParseCLIRes>,
    wirefuzz::RoundTrip<pv::ConnectReq>,   wirefuzz::RoundTrip<pv::ConnectRes>,
    wirefuzz::RoundTrip<pv::ShutdownReq>,  wirefuzz::RoundTrip<pv::ShutdownRes>,
    wirefuzz::RoundTrip<pv::DataReq>,      wirefuzz::RoundTrip<pv::DataRes>,
    wirefuzz::RoundTrip<pv::CollectRes>,   wirefuzz::RoundTrip<pv::StoreReq>,
    wirefuzz::RoundTrip<pv::ResourceData>, wirefuzz::RoundTrip<pv::StoreRes>,
    wirefuzz::RoundTrip<pv::HeartbeatReq>, wirefuzz::RoundTrip<pv::HeartbeatRes>,
    wirefuzz::RoundTrip<pv::DisconnectReq>, wirefuzz::RoundTrip<pv::DisconnectRes>,
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kCount = sizeof(kMessages) / sizeof(kMessages[0]);
  return kMessages[data[0] % kCount](data + 1, size - 1);
}
