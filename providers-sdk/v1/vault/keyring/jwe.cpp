/*
 * Seals and opens one item as a compact JWE with five dot-joined raw-URL Base64 parts: protected
 * header, wrapped content key, IV, ciphertext and tag. A key derived from the password with
 * Pbes2Key wraps a random 32-byte content key using AES key wrap. AES-GCM then encrypts the
 * payload under that content key, authenticating the encoded header as additional data. JweDecrypt
 * checks the header's algorithms, iteration count and salt, and the part sizes, before running the
 * costly derivation.
 */
#include "providers-sdk/v1/vault/keyring/jwe.h"

#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/internal/crypto.h"
#include "utils/json.h"

namespace vault::keyring {

namespace {

constexpr std::string_view kAlg = "PBES2-HS256+A128KW";
constexpr std::string_view kEnc = "A256GCM";

std::string B64(std::string_view s) { return utils::Base64Encode(s, utils::Base64Alphabet::kRawURL); }

utils::Error Bad(const std::string& what) { return utils::Error::New("invalid encrypted file: " + what); }

}  // namespace

utils::Expected<std::string> Pbes2Key(std::string_view password, std::string_view alg, std::string_view saltInput,
                                      int iterations) {
  // The salt is the algorithm name, a zero byte, then the salt input: 18 + 1 + 16 = 35 bytes for
  // the salt inputs JweEncrypt makes.
  std::string salt(alg);
  salt.push_back('\0');
  salt.append(saltInput);
  return internal::Pbkdf2Sha256(password, salt, iterations, 16);
}

utils::Expected<std::string> JweEncrypt(std::string_view password, std::string_view payload, std::string_view created,
                                        int iterations) {
  // A 16-byte salt input, a 32-byte content key for A256GCM and a 12-byte IV, the only IV size
  // JweDecrypt accepts.
  auto saltInput = internal::RandomBytes(16);
  auto cekR = internal::RandomBytes(32);
  auto iv = internal::RandomBytes(12);
  if (!saltInput || !cekR || !iv) return utils::Error::New("random source failed");
  internal::SecretBytes cek(std::move(*cekR));
  nlohmann::json hdr = {{"alg", kAlg}, {"enc", kEnc}, {"created", std::string(created)},
                        {"p2c", iterations}, {"p2s", B64(*saltInput)}};
  // The header is encoded once, and that exact string is both the first token part and the GCM
  // additional data. Changing any header byte, such as p2c, makes the tag check fail on read.
  std::string protectedB64 = B64(hdr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto kekR = Pbes2Key(password, kAlg, *saltInput, iterations);
  if (!kekR) return kekR.error();
  internal::SecretBytes kek(std::move(*kekR));
  // AES key wrap of the 32-byte content key gives 40 bytes, the 8-byte integrity block added.
  auto wrapped = internal::AesKeyWrap(kek.str(), cek.str());
  if (!wrapped) return wrapped.error();
  auto sealed = internal::AesGcmSeal(cek.str(), *iv, payload, protectedB64);
  if (!sealed) return sealed.error();
  return protectedB64 + "." + B64(*wrapped) + "." + B64(*iv) + "." + B64(sealed->ciphertext) + "." +
         B64(sealed->tag);
}

utils::Expected<std::string> JweDecrypt(std::string_view password, std::string_view token) {
  std::string_view parts[5];
  size_t start = 0;
  // A dot must follow each of the first four parts and none may follow the fifth. "a.b.c.d" fails
  // at the fourth part, and "a.b.c.d.e.f" fails at the fifth.
  for (int i = 0; i < 5; ++i) {
    size_t dot = token.find('.', start);
    if ((i < 4) == (dot == std::string_view::npos)) return Bad("not a compact token of five parts");
    parts[i] = token.substr(start, i < 4 ? dot - start : std::string_view::npos);
    start = dot + 1;
  }
  auto hdrBytes = utils::Base64Decode(parts[0], utils::Base64Alphabet::kRawURL);
  if (!hdrBytes) return Bad("header");
  auto hdr = nlohmann::json::parse(*hdrBytes, nullptr, false);
  if (hdr.is_discarded() || !hdr.is_object()) return Bad("header");
  auto str = [&](const char* k) -> std::string {
    auto it = hdr.find(k);
    return it != hdr.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (str("alg") != kAlg || str("enc") != kEnc) return Bad("unsupported algorithm");
  auto p2c = hdr.find("p2c");
  if (p2c == hdr.end() || !p2c->is_number_integer()) return Bad("missing p2c");
  auto count = p2c->get<long long>();
  // The count must lie between 1 and kPbes2MaxIterations before any derivation runs.
  if (count < 1 || count > kPbes2MaxIterations) return Bad("p2c out of range");
  auto saltInput = utils::Base64Decode(str("p2s"), utils::Base64Alphabet::kRawURL);
  // The decoded salt input must be at least 8 bytes.
  if (!saltInput || saltInput->size() < 8) return Bad("p2s");
  auto ek = utils::Base64Decode(parts[1], utils::Base64Alphabet::kRawURL);
  auto iv = utils::Base64Decode(parts[2], utils::Base64Alphabet::kRawURL);
  auto ct = utils::Base64Decode(parts[3], utils::Base64Alphabet::kRawURL);
  auto tag = utils::Base64Decode(parts[4], utils::Base64Alphabet::kRawURL);
  // Any part that fails to decode fails the token, as does an IV other than 12 bytes or a tag
  // other than 16.
  if (!ek || !iv || !ct || !tag || iv->size() != 12 || tag->size() != 16) return Bad("token parts");
  auto kekR = Pbes2Key(password, kAlg, *saltInput, static_cast<int>(count));
  if (!kekR) return kekR.error();
  internal::SecretBytes kek(std::move(*kekR));
  auto cekR = internal::AesKeyUnwrap(kek.str(), *ek);
  // An unwrap failure and a GCM failure give the same message, so a wrong password cannot be told
  // apart from a damaged file.
  if (!cekR || cekR->size() != 32) return utils::Error::New("wrong password or damaged file");
  internal::SecretBytes cek(std::move(*cekR));
  // The additional data is the header part as it appears in the token, the same string the encoder
  // authenticated.
  auto plain = internal::AesGcmOpen(cek.str(), *iv, *ct, *tag, parts[0]);
  if (!plain) return utils::Error::New("wrong password or damaged file");
  return std::move(*plain);
}

}  // namespace vault::keyring
