/*
 * Builds a FortiOS connection from an asset's configuration and checks that the device is live
 * before handing the connection out. NewFortiosConnection reads the options and makes the REST
 * client. It then sends one GET of the system status and turns transport, certificate, parse and
 * status failures into errors. ConnectionOf recovers the connection from a runtime. The RestClient
 * defaults build on each other: JsonResponse wraps JsonRequest's body, and StreamJsonRequest reads
 * the whole answer through JsonResponse, then feeds it to the stream in one piece and finishes the
 * stream on every path.
 */
#include "providers/fortios/connection/connection.h"

#include <stdexcept>

#include "logger/logger.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/connection/stdlog.h"
#include "utils/json.h"
#include "utils/strconv.h"

namespace fortios {
namespace {

// An absent key reads as empty, so an option that is not set counts as off for the "true" checks
// below.
std::string optionOf(const pb::Config& conf, const std::string& key) {
  auto it = conf.Options.find(key);
  return it == conf.Options.end() ? std::string() : it->second;
}

}  // namespace

utils::Expected<std::shared_ptr<FortiosConnection>> NewFortiosConnection(uint32_t id, std::shared_ptr<pb::Asset> asset,
                                                                         pb::Config* conf) {
  if (!conf) return utils::Error::New("no connection options for asset");
  plugin::BasicConnection base = plugin::NewConnection(id, asset.get());

  if (optionOf(*conf, "enable-forti-sdk-logs") != "true") stdlog::TurnOffForGood();
  if (conf->Credentials.empty()) return utils::Error::New("no credentials provided for FortiOS connection");
  // Only the first credential is used; a null entry gives an empty token.
  const auto& cred = conf->Credentials.front();
  RestClientOptions opts;
  opts.host = conf->Host;
  opts.token = cred ? cred->Password : std::string();
  opts.insecure = optionOf(*conf, "insecure") == "true";
  opts.total_timeout = RequestLimit();
  auto client = NewRestClient(opts);
  if (!client) return client.error();

  logger::Debug().Msg("Performing connectivity and health check");
  auto res = (*client)->Send("GET", "/api/v2/monitor/system/status", "");
  if (!res) {
    utils::Error err = res.error();
    const auto* te = err.As<TransportError>();
    // Only certificate failures get the hint about --insecure; other transport errors pass through
    // unchanged.
    if (te && te->Certificate()) {
      return utils::WithCause("TLS certificate verification failed for " + utils::Quote(conf->Host) +
                                  ". Configure a trusted certificate on the device or use --insecure (-k) to skip "
                                  "verification: " +
                                  err.Message(),
                              err);
    }
    return err;
  }
  switch (res->status) {
    case 200: {
      logger::Debug().Msg("Successfully connected to FortiOS device");
      // A 200 whose body was cut off or passed the size limit is still refused.
      if (res->body_error) {
        return utils::Error::New("could not parse system status response: " + res->body_error.Message());
      }
      // The parsed JSON is only written to the debug log; its fields are not checked.
      auto status = utils::ParseJSONPrefix(res->body);
      if (!status) return utils::Error::New("could not parse system status response: " + status.error().Message());
      if (logger::Enabled(logger::Level::Debug)) {
        auto text = utils::WriteJSON(*status);
        // Falls back to the raw body if writing the JSON fails; tokens are masked either way.
        logger::Debug().Msgf("FortiOS system status: {}", MaskSecrets(text ? *text : res->body));
      }
      break;
    }
    case 401:
    case 403:
      return utils::Error::New("authentication failed: " + res->status_text);
    default:
      return utils::Error::New("unexpected response from FortiOS: " + res->status_text);
  }
  return std::make_shared<FortiosConnection>(base, std::move(asset), conf, std::move(*client));
}

FortiosConnection& ConnectionOf(plugin::Runtime& runtime) {
  // dynamic_cast gives null both when there is no connection and when it is of another type.
  auto* conn = dynamic_cast<FortiosConnection*>(runtime.Connection.get());
  if (!conn) throw std::logic_error("the runtime holds no FortiOS connection");
  return *conn;
}

utils::Expected<HttpResponse> RestClient::JsonResponse(const std::string& method, const std::string& path,
                                                      const std::string& vdom) {
  auto body = JsonRequest(method, path, vdom);
  if (!body) return body.error();
  HttpResponse res;
  // Status stays zero and status_text empty, so AnsweredWith adds no prefix for these answers.
  res.body = std::move(*body);
  return res;
}

std::string AnsweredWith(long status, const std::string& status_text) {
  // For example, 200 gives "", and 500 with empty text gives "FortiOS answered 500: ".
  if (status < 400) return {};
  return "FortiOS answered " + (status_text.empty() ? std::to_string(status) : status_text) + ": ";
}

void RestClient::StreamJsonRequest(const std::string& method, const std::string& path, const std::string& vdom,
                                   BodyStream& stream) {
  auto res = JsonResponse(method, path, vdom);
  if (!res) {
    stream.Finish(res.error());
    return;
  }
  stream.SetStatus(res->status, res->status_text);
  // Reserves the body size plus 64 bytes of slack before the single Append.
  stream.Expect(res->body.size(), 64);
  stream.Append(res->body.data(), res->body.size());
  // An empty Error finishes the stream as complete.
  stream.Finish(utils::Error());
}

}  // namespace fortios
