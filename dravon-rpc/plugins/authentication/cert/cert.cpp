/*
 * Builds and signs the guard tokens. A JWS header and a claims set are written as JSON with
 * members in key order, encoded with the raw URL base64 alphabet, joined with dots and signed with
 * ES384. GetHeader hashes the body, Sign stamps the current second and calls SignAt, and the token
 * goes into an Authorization header. signES384 checks the key's curve, signs with OpenSSL and
 * turns its DER signature into the fixed 96-byte r and s form.
 */
#include "dravon-rpc/plugins/authentication/cert/cert.h"

#include <ctime>
#include <memory>

#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "logger/logger.h"
#include "utils/format.h"
#include "utils/handle.h"
#include "utils/json.h"

namespace dravon::plugins::authentication::cert {
namespace {

constexpr std::string_view kES384Curve = "secp384r1";
constexpr size_t kES384CoordinateSize = 48;

// Adds the oldest queued OpenSSL error text, if there is one, then clears the queue so later
// reports carry no stale errors.
std::string openSSLError(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// A JSON object from members already in key order: texts as JSON strings (bytes that are not
// UTF-8 become U+FFFD), whole seconds as JSON numbers.
class jsonObject {
 public:
  jsonObject& Text(std::string_view key, std::string_view value) {
    next(key);
    utils::AppendJSONString(out_, value);
    return *this;
  }
  jsonObject& Seconds(std::string_view key, int64_t value) {
    next(key);
    out_ += std::to_string(value);
    return *this;
  }
  // Done leaves out_ as it is, so it can be called more than once.
  std::string Done() { return out_ + "}"; }

 private:
  void next(std::string_view key) {
    // No comma before the first member, when out_ is still just "{".
    out_ += out_.size() == 1 ? "" : ",";
    utils::AppendJSONString(out_, key);
    out_ += ':';
  }
  std::string out_ = "{";
};

// ES384: ECDSA on P-384 over SHA-384 of the input, as r and s of 48 bytes each.
utils::Expected<std::string> signES384(const dravonguard::crypto::PrivateKey& key, std::string_view input) {
  if (!key) return utils::Error::New("cannot sign with ES384: no private key");
  // OpenSSL signs with a key on any curve; ES384 is defined for P-384 only.
  if (const std::string curve = key.CurveName(); curve != kES384Curve) {
    return utils::Error::New("cannot sign with ES384: the key is on curve " +
                             (curve.empty() ? std::string("(unknown)") : curve) + ", not P-384");
  }
  utils::Handle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha384(), nullptr, key.get()) != 1) {
    return utils::Error::New(openSSLError("cannot sign with ES384"));
  }
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // The first call, with a null buffer, only asks for the largest DER length. The second call
  // signs, and len shrinks to the real size, which varies between signatures.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, input.size()) != 1) {
    return utils::Error::New(openSSLError("cannot sign with ES384"));
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len, in, input.size()) != 1) {
    return utils::Error::New(openSSLError("cannot sign with ES384"));
  }
  der.resize(len);

  // OpenSSL gives the DER form; a JWS carries r and s as fixed-size big-endian numbers.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  utils::Handle<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return utils::Error::New(openSSLError("cannot sign with ES384: malformed signature"));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // 96 bytes: r, then s, each left-padded with zeros to 48 bytes; BN_bn2binpad fails when a number
  // needs more than 48.
  std::string raw(2 * kES384CoordinateSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(r, out, kES384CoordinateSize) < 0 ||
      BN_bn2binpad(s, out + kES384CoordinateSize, kES384CoordinateSize) < 0) {
    return utils::Error::New(openSSLError("cannot sign with ES384: signature too large"));
  }
  return raw;
}

}  // namespace

utils::Expected<std::string> certAuthenticationClientPlugin::Sign(std::string_view payload) const {
  // std::time gives whole seconds since the Unix epoch.
  return SignAt(payload, static_cast<int64_t>(std::time(nullptr)));
}

utils::Expected<std::string> certAuthenticationClientPlugin::SignAt(std::string_view payload, int64_t now) const {
  // Members in key order: alg, kid, typ; chash, exp, iat, iss, nbf, sub.
  const std::string header = jsonObject().Text("alg", "ES384").Text("kid", cfg_.Kid).Text("typ", "JWT").Done();
  jsonObject claims;
  // chash is the hex text of the payload; for the 32-byte digest GetHeader passes, that is 64
  // characters. Disabled hashing or an empty payload leaves the claim out.
  if (!cfg_.DisableContentHashing && !payload.empty()) claims.Text("chash", utils::FormatHex(payload));
  // With now = 1000 the claims are exp 1060, iat 1000 and nbf 1000.
  if (!cfg_.NoExpiration) claims.Seconds("exp", now + kTokenLifetimeSeconds);
  claims.Seconds("iat", now);
  if (!cfg_.Issuer.empty()) claims.Text("iss", cfg_.Issuer);
  claims.Seconds("nbf", now);
  if (!cfg_.Subject.empty()) claims.Text("sub", cfg_.Subject);

  std::string input = utils::Base64Encode(header, utils::Base64Alphabet::kRawURL);
  input += '.';
  input += utils::Base64Encode(claims.Done(), utils::Base64Alphabet::kRawURL);
  auto sig = signES384(cfg_.PrivateKey, input);
  if (!sig) return sig.error();
  input += '.';
  input += utils::Base64Encode(*sig, utils::Base64Alphabet::kRawURL);
  return input;
}

Header certAuthenticationClientPlugin::GetHeader(std::string_view body) const {
  auto token = Sign(dravonguard::crypto::HashPayload(body));
  if (!token) {
    logger::Error().Err(token.error()).Str("component", "guard").Msg("could not generate bearer token");
    // On failure the result is an empty header set, not an error.
    return {};
  }
  Header h;
  h.Set("Authorization", "Bearer " + *token);
  return h;
}

std::shared_ptr<const certAuthenticationClientPlugin> NewDravonPlugin(ClientConfig cfg) {
  return std::make_shared<const certAuthenticationClientPlugin>(std::move(cfg));
}

}  // namespace dravon::plugins::authentication::cert
