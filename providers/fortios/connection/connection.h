// One provider connection to one FortiOS device: the connection identity, its configuration
// and asset, and the REST client through which every request reaches the device. Also the
// envelope of the device's JSON answers. The ground floor of the provider: what decodes the
// answers (json/) and what makes resources of them (resources/) stand above it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory.vt.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers/fortios/connection/body_stream.h"
#include "providers/fortios/connection/response.h"
#include "utils/error.h"

namespace fortios {

namespace pb = ::brastel::providers::v1;

// An HTTP answer of the device.
struct HttpResponse {
  long status = 0;
  std::string status_text;  // code and reason phrase, "401 Unauthorized"
  std::string body;
  // Set when the answer arrived but its body could not be read whole (the connection broke
  // off, or the body passed the size limit); `body` then holds what was read.
  utils::Error body_error;
};

// The FortiOS REST client of one connection: HTTPS to the device's host with the API token as
// bearer. Safe for concurrent use.
class RestClient {
 public:
  virtual ~RestClient() = default;
  // GET path (with "?vdom=" + vdom when vdom is not empty), up to 17 attempts one second apart
  // for transport failures except certificate failures.
  virtual utils::Expected<HttpResponse> Send(const std::string& method, const std::string& path,
                                             const std::string& vdom) = 0;
  // The generic JSON request: the body text whatever the HTTP status.
  virtual utils::Expected<std::string> JsonRequest(const std::string& method, const std::string& path,
                                                   const std::string& vdom) = 0;
  // The same with the answer's status, so that a body that fails to decode can be told from an
  // error page. By default the status of whatever JsonRequest answers is not known (zero).
  virtual utils::Expected<HttpResponse> JsonResponse(const std::string& method, const std::string& path,
                                                     const std::string& vdom);
  // The JSON request with the body handed to `stream` while it arrives. The end of the request
  // finishes the stream: with the body complete, or with the failure JsonRequest would answer.
  // By default the body is read whole through JsonResponse, then handed over.
  virtual void StreamJsonRequest(const std::string& method, const std::string& path, const std::string& vdom,
                                 BodyStream& stream);
};

class FortiosConnection : public plugin::BasicConnection {
 public:
  FortiosConnection(plugin::BasicConnection base, std::shared_ptr<pb::Asset> asset, pb::Config* conf,
                    std::shared_ptr<RestClient> client)
      : plugin::BasicConnection(base), asset_(std::move(asset)), conf_(conf), client_(std::move(client)) {}

  // The connection's configuration (one of the asset's connections) and the asset.
  const pb::Config& Conf() const { return *conf_; }
  const std::shared_ptr<pb::Asset>& Asset() const { return asset_; }
  RestClient& Client() const { return *client_; }
  std::string Name() const { return "fortios"; }

 private:
  std::shared_ptr<pb::Asset> asset_;
  pb::Config* conf_;
  std::shared_ptr<RestClient> client_;
};

// Builds the connection and proves the device reachable with a health check. `conf` points into
// `asset` (its first connection).
utils::Expected<std::shared_ptr<FortiosConnection>> NewFortiosConnection(uint32_t id, std::shared_ptr<pb::Asset> asset,
                                                                         pb::Config* conf);

// For the failure to decode an answer with an error status: "FortiOS answered 500 Internal Server
// Error: ", to stand before the decoding's own text; empty for other answers.
std::string AnsweredWith(long status, const std::string& status_text);
inline std::string AnsweredWith(const HttpResponse& res) { return AnsweredWith(res.status, res.status_text); }

// The connection of a runtime of this provider.
FortiosConnection& ConnectionOf(plugin::Runtime& runtime);

}  // namespace fortios
