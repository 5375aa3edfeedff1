// The connect step that builds the platform link's client. The provider only keeps the client
// in the runtime; nothing here sends a request through it.
#include "providers/fortios/provider/provider.h"

#ifdef FORTIOS_WITH_UPSTREAM
#include "providers-sdk/v1/upstream/upstream.h"
#endif

namespace fortios::provider {

utils::Expected<std::shared_ptr<upstream::UpstreamClient>> InitUpstreamClient(
    const ::kelvor::vesk::upstream::v1::UpstreamConfig& cfg) {
#ifdef FORTIOS_WITH_UPSTREAM
  return upstream::InitClient(cfg);
#else
  // Built without the platform-link library: the runtime gets no client.
  (void)cfg;
  return std::shared_ptr<upstream::UpstreamClient>();
#endif
}

}  // namespace fortios::provider
