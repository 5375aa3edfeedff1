#include "providers/fortios/connection/connection.h"

#include <simdjson.h>

#include <stdexcept>

#include "logger/logger.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/connection/stdlog.h"
#include "utils/json.h"
#include "utils/strconv.h"
#include "utils/utf8.h"

namespace fortios {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

const char* kindName(element_type t) {
  switch (t) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "bool";
    case element_type::NULL_VALUE: return "null";
  }
  return "value";
}

utils::Error wrongKind(element v, const std::string& where, const char* want) {
  return utils::Error::New("json: cannot read a " + std::string(kindName(v.type())) + " into " + where + " (" + want +
                           ")");
}

// A JSON null leaves the member as it is, as a missing key does.
utils::Error readString(element v, const std::string& where, std::string& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get(s) != simdjson::SUCCESS) return wrongKind(v, where, "string");
  out.assign(s);
  return {};
}

utils::Error readInt(element v, const std::string& where, int64_t& out) {
  if (v.is_null()) return {};
  switch (v.type()) {
    case element_type::INT64:
      out = v.get_int64().value_unsafe();
      return {};
    case element_type::UINT64:
      return utils::Error::New("json: the number " + std::to_string(v.get_uint64().value_unsafe()) +
                               " overflows " + where + " (int64)");
    case element_type::DOUBLE:
      return utils::Error::New("json: the number " + simdjson::to_string(v) + " is no integer, in " + where +
                               " (int64)");
    default:
      return wrongKind(v, where, "int64");
  }
}

utils::Error readVersionInfo(element v, const std::string& where, FortiOSSystemFirmwareVersionInfo& out) {
  if (v.is_null()) return {};
  simdjson::dom::object obj;
  if (v.get(obj) != simdjson::SUCCESS) return wrongKind(v, where, "object");
  for (auto field : obj) {
    std::string_view key = field.key;
    element val = field.value;
    std::string at = where + "." + std::string(key);
    utils::Error err;
    if (key == "id") err = readString(val, at, out.Id);
    else if (key == "name") err = readString(val, at, out.Name);
    else if (key == "version") err = readString(val, at, out.Version);
    else if (key == "major") err = readInt(val, at, out.Major);
    else if (key == "minor") err = readInt(val, at, out.Minor);
    else if (key == "patch") err = readInt(val, at, out.Patch);
    else if (key == "build") err = readInt(val, at, out.Build);
    else if (key == "branch-point") err = readInt(val, at, out.BranchPoint);
    else if (key == "release-type") err = readString(val, at, out.ReleaseType);
    else if (key == "maturity") err = readString(val, at, out.Maturity);
    else if (key == "notes") err = readString(val, at, out.Notes);
    else if (key == "source") err = readString(val, at, out.Source);
    else if (key == "platform-id") {
      if (val.is_null()) {
        out.PlatformId.reset();
      } else {
        std::string s;
        err = readString(val, at, s);
        if (!err) out.PlatformId = std::move(s);
      }
    }
    if (err) return err;
  }
  return {};
}

utils::Error readFirmwareResult(element v, FortiOSSystemFirmwareResult& out) {
  if (v.is_null()) return {};
  simdjson::dom::object obj;
  if (v.get(obj) != simdjson::SUCCESS) return wrongKind(v, "results", "object");
  for (auto field : obj) {
    std::string_view key = field.key;
    if (key == "current") {
      out.Current = {};
      if (auto err = readVersionInfo(field.value, "results.current", out.Current)) return err;
    } else if (key == "available") {
      element list = field.value;
      out.Available.clear();
      if (list.is_null()) continue;
      simdjson::dom::array arr;
      if (list.get(arr) != simdjson::SUCCESS) return wrongKind(list, "results.available", "array");
      size_t i = 0;
      for (element item : arr) {
        FortiOSSystemFirmwareVersionInfo info;
        if (auto err = readVersionInfo(item, "results.available[" + std::to_string(i++) + "]", info)) return err;
        out.Available.push_back(std::move(info));
      }
    }
  }
  return {};
}

utils::Expected<FortiOSGenericResponse<FortiOSSystemFirmwareResult>> decodeFirmware(element root) {
  FortiOSGenericResponse<FortiOSSystemFirmwareResult> env;
  if (root.is_null()) return env;
  simdjson::dom::object obj;
  if (root.get(obj) != simdjson::SUCCESS) return wrongKind(root, "the answer", "object");
  for (auto field : obj) {
    std::string_view key = field.key;
    std::string at(key);
    utils::Error err;
    if (key == "http_method") err = readString(field.value, at, env.HttpMethod);
    else if (key == "vdom") err = readString(field.value, at, env.Vdom);
    else if (key == "path") err = readString(field.value, at, env.Path);
    else if (key == "name") err = readString(field.value, at, env.Name);
    else if (key == "status") err = readString(field.value, at, env.Status);
    else if (key == "serial") err = readString(field.value, at, env.Serial);
    else if (key == "version") err = readString(field.value, at, env.Version);
    else if (key == "build") err = readInt(field.value, at, env.Build);
    else if (key == "results") {
      env.Results = {};
      err = readFirmwareResult(field.value, env.Results);
    }
    if (err) return err;
  }
  return env;
}

std::string optionOf(const pb::Config& conf, const std::string& key) {
  auto it = conf.Options.find(key);
  return it == conf.Options.end() ? std::string() : it->second;
}

}  // namespace

utils::Expected<FortiOSGenericResponse<FortiOSSystemFirmwareResult>> DecodeFirmwareInfo(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(body);
  element root;
  auto rc = parser.parse(padded).get(root);
  if (rc == simdjson::UTF8_ERROR) {
    // Invalid bytes inside strings read as U+FFFD; anywhere else they still fail below.
    padded = simdjson::padded_string(utils::ReplaceInvalidUTF8(body));
    rc = parser.parse(padded).get(root);
  }
  if (rc != simdjson::SUCCESS) return utils::Error::New(std::string("json: ") + simdjson::error_message(rc));
  return decodeFirmware(root);
}

utils::Expected<std::shared_ptr<FortiosConnection>> NewFortiosConnection(uint32_t id, std::shared_ptr<pb::Asset> asset,
                                                                         pb::Config* conf) {
  if (!conf) return utils::Error::New("no connection options for asset");
  plugin::BasicConnection base = plugin::NewConnection(id, asset.get());

  if (optionOf(*conf, "enable-forti-sdk-logs") != "true") stdlog::TurnOffForGood();
  if (conf->Credentials.empty()) return utils::Error::New("no credentials provided for FortiOS connection");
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
      if (res->body_error) {
        return utils::Error::New("could not parse system status response: " + res->body_error.Message());
      }
      auto status = utils::ParseJSONPrefix(res->body);
      if (!status) return utils::Error::New("could not parse system status response: " + status.error().Message());
      if (logger::Enabled(logger::Level::Debug)) {
        auto text = utils::WriteJSON(*status);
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

utils::Expected<FortiOSGenericResponse<FortiOSSystemFirmwareResult>> FetchFirmwareInfo(plugin::Runtime& runtime) {
  FortiosConnection& conn = ConnectionOf(runtime);
  auto res = conn.Client().JsonResponse("GET", "/api/v2/monitor/system/firmware", "root");
  if (!res) return utils::Error::New("error requesting firmare information: " + res.error().Message());
  if (res->body.empty()) return utils::Error::New("could not parse firmware information: empty response");
  auto decoded = DecodeFirmwareInfo(res->body);
  if (!decoded) {
    return utils::Error::New("could not parse firmware information: " + AnsweredWith(*res) +
                             decoded.error().Message());
  }
  return decoded;
}

FortiosConnection& ConnectionOf(plugin::Runtime& runtime) {
  auto* conn = dynamic_cast<FortiosConnection*>(runtime.Connection.get());
  if (!conn) throw std::logic_error("the runtime holds no FortiOS connection");
  return *conn;
}

utils::Expected<HttpResponse> RestClient::JsonResponse(const std::string& method, const std::string& path,
                                                      const std::string& vdom) {
  auto body = JsonRequest(method, path, vdom);
  if (!body) return body.error();
  HttpResponse res;
  res.body = std::move(*body);
  return res;
}

std::string AnsweredWith(long status, const std::string& status_text) {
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
  stream.Expect(res->body.size(), 64);
  stream.Append(res->body.data(), res->body.size());
  stream.Finish(utils::Error());
}

}  // namespace fortios
