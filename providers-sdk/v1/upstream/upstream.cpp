/*
 * Builds platform clients from link settings: a guard signer from the service account, the default
 * header plugins, and an HTTP client with an optional fixed proxy. InitClient chains these and
 * stops at the first failure. Hash gives a stable fingerprint of the credentials through a local
 * FNV-1a 64-bit hasher.
 */
#include "providers-sdk/v1/upstream/upstream.h"

#include "dravon-rpc/plugins/authentication/cert/cert.h"
#include "dravon-rpc/plugins/dravonguard/crypto/crypto.h"
#include "logger/logger.h"
#include "providers-sdk/v1/upstream/sysinfo.h"

namespace upstream {
namespace {

namespace cert = dravon::plugins::authentication::cert;
namespace crypto = dravon::plugins::dravonguard::crypto;

// Uses the standard FNV-1a 64-bit offset basis and prime: each byte is XORed in, then multiplied
// by the prime.
class fnv1a64 {
 public:
  void Byte(uint8_t b) {
    h_ ^= b;
    h_ *= 1099511628211ull;
  }
  void Bytes(std::string_view s) {
    for (char c : s) Byte(static_cast<uint8_t>(c));
  }
  // The length goes in as eight bytes, lowest first, so one field's bytes cannot run into the
  // next. Thus {"ab","c"} and {"a","bc"} hash differently.
  void Length(uint64_t n) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(n >> (8 * i)));
  }
  uint64_t Sum() const { return h_; }

 private:
  uint64_t h_ = 14695981039346656037ull;
};

utils::Expected<std::shared_ptr<dravon::HttpClient>> httpClient(const UpstreamConfig& cfg) {
  if (cfg.ApiProxy.empty()) return dravon::NewHttpClient();
  auto proxy = dravon::ParseURL(cfg.ApiProxy);
  if (!proxy) return utils::Error::New("could not parse proxy URL: " + proxy.error().Message());
  return dravon::NewHttpClient({dravon::WithProxy(std::move(*proxy))});
}

}  // namespace

utils::Expected<dravon::ClientPluginPtr> NewServiceAccountDravonPlugin(const ServiceAccountCredentials* creds) {
  if (creds == nullptr) return utils::Error::New("agent credentials must be set");
  auto key = crypto::PrivateKeyFromBytes(creds->PrivateKey);
  if (!key) return utils::Error::New("cannot load retrieved key: " + key.error().Message());

  // Only the key id and the issuer are logged, never the key.
  logger::Debug().Str("kid", creds->Qrid).Str("issuer", kIssuer).Msg("initialize client authentication");
  cert::ClientConfig cfg;
  cfg.Subject = creds->Qrid;
  cfg.Issuer = kIssuer;
  cfg.Kid = creds->Qrid;
  cfg.PrivateKey = std::move(*key);
  cfg.DisableContentHashing = false;
  cfg.NoExpiration = false;
  return dravon::ClientPluginPtr(cert::NewDravonPlugin(std::move(cfg)));
}

utils::Expected<std::shared_ptr<UpstreamClient>> InitClient(const UpstreamConfig& cfg, const vesk::CallContext& ctx) {
  auto signer = NewServiceAccountDravonPlugin(cfg.Creds.get());
  // The signer comes first, so bad credentials fail before any HTTP client is made.
  if (!signer) return utils::Wrap(signer.error(), "could not initialize client authentication");

  const std::optional<SystemInfo> info = ReadSystemInfo();
  const vesk::Features features = vesk::GetFeatures(ctx);

  std::vector<dravon::ClientPluginPtr> plugins = {*signer};
  for (auto& p : DefaultDravonPlugins(features, info)) plugins.push_back(std::move(p));

  auto http = httpClient(cfg);
  if (!http) return http.error();

  auto client = std::make_shared<UpstreamClient>();
  // Assigning through the base reference copies every settings field, credentials included, into
  // the client.
  static_cast<UpstreamConfig&>(*client) = cfg;
  client->Plugins = std::move(plugins);
  client->HttpClient = std::move(*http);
  return client;
}

uint64_t Hash(const UpstreamConfig& cfg) {
  fnv1a64 h;
  if (!cfg.Creds) {
    h.Byte(0);
    return h.Sum();
  }
  h.Byte(1);
  const ServiceAccountCredentials& c = *cfg.Creds;
  // The order of this list fixes the hash: reordering it changes every hash value.
  const std::string_view fields[] = {c.Qrid, c.ParentQrid, c.PrivateKey, c.Certificate, c.ApiEndpoint, c.ScopeQrid};
  uint8_t number = 1;
  for (std::string_view f : fields) {
    h.Byte(number++);
    h.Length(f.size());
    h.Bytes(f);
  }
  return h.Sum();
}

}  // namespace upstream
