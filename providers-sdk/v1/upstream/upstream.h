// The upstream client: what a provider holds to talk to the platform service. It keeps a copy
// of the platform-link settings, the header plugins that sign and label each request (the guard
// signer, the request id, the custom headers, in this order) and an HTTP client with the
// library's transport defaults and, when the settings name one, a fixed proxy.
//
// The settings carry the service account's private key: neither the key nor the settings' text
// forms (String, JsonVT) may go into a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dravon-rpc/client_plugin.h"
#include "dravon-rpc/http_client.h"
#include "providers-sdk/v1/features/features.h"
#include "upstream.vt.h"
#include "utils/error.h"

namespace upstream {

using kelvor::vesk::upstream::v1::ServiceAccountCredentials;
using kelvor::vesk::upstream::v1::UpstreamConfig;

inline constexpr char kIssuer[] = "kelvor/qsv";

struct UpstreamClient;

// A client made from the settings; see InitClient below.
utils::Expected<std::shared_ptr<UpstreamClient>> InitClient(const UpstreamConfig& cfg,
                                                           const vesk::CallContext& ctx = {});

// The settings hash: a 64-bit FNV-1a over the six fields of `creds` and nothing else, so
// settings that differ only in endpoint, proxy or incognito hash alike. The bytes hashed are
// one presence byte (0 for absent credentials, which ends the input; 1 otherwise), then for
// each field in field-number order: the field number as one byte, the length of its text as
// eight bytes little-endian, and the text's bytes. Unknown fields do not count. The hash is the
// same on every machine and in every run.
uint64_t Hash(const UpstreamConfig& cfg);

struct UpstreamClient : UpstreamConfig {
  std::vector<dravon::ClientPluginPtr> Plugins;
  std::shared_ptr<dravon::HttpClient> HttpClient;

  uint64_t Hash() const { return upstream::Hash(*this); }
  // A new client from the settings this one holds.
  utils::Expected<std::shared_ptr<UpstreamClient>> InitClient(const vesk::CallContext& ctx = {}) const {
    return upstream::InitClient(*this, ctx);
  }
};

// The guard signer for a service account: tokens with "iss" = "kelvor/qsv", "sub" and "kid" =
// the account's qrid, a 60-second lifetime and the body hash. Fails with "agent credentials
// must be set" for absent credentials and "cannot load retrieved key: " and the key loader's
// error for a key that does not load.
utils::Expected<dravon::ClientPluginPtr> NewServiceAccountDravonPlugin(const ServiceAccountCredentials* creds);

// InitClient, in order:
//   1. the guard signer from `creds`; a failure is returned as "could not initialize client
//      authentication: " and the cause;
//   2. the system information (ReadSystemInfo) and the features of the context;
//   3. plugins: the signer, then DefaultDravonPlugins;
//   4. the HTTP client: the environment's proxy when `api_proxy` is empty, else `api_proxy` as
//      a fixed proxy. An `api_proxy` that does not parse fails the call with "could not parse
//      proxy URL: " and the parse error (the caller fails its connect; the process keeps
//      serving). The error never repeats the address, which may hold a password.

}  // namespace upstream
