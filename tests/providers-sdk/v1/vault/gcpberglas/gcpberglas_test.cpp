#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "tests/providers-sdk/v1/vault/internal/fake_gcp.h"

namespace vault::gcpberglas {
namespace {

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

constexpr const char* kKey = "projects/proj/locations/global/keyRings/ring/cryptoKeys/key";

struct Object {
  std::string content;
  nlohmann::json meta;  // the metadata record as written
  long long generation = 0, metageneration = 1;
};

// Cloud Storage (one bucket, "bkt") and Cloud KMS (one key) on the fake.
class BerglasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = *internal::RandomBytes(32);
    auto& srv = gcp_.server();
    srv.Get(R"(/storage/v1/b/([^/]+)/o/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!vault::testing::FakeGcp::Authorized(req)) return void(res.status = 401);
      std::lock_guard<std::mutex> lock(mu_);
      if (req.matches[1] != "bkt") return void(res.status = 403);
      auto it = objects_.find(req.matches[2]);
      if (it == objects_.end()) return void(res.status = 404);
      if (req.get_param_value("alt") == "media") return res.set_content(it->second.content, "text/plain");
      nlohmann::json j = it->second.meta;
      j["generation"] = std::to_string(it->second.generation);
      j["metageneration"] = std::to_string(it->second.metageneration);
      res.set_content(j.dump(), "application/json");
    });
    srv.Post(R"(/upload/storage/v1/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
      if (!vault::testing::FakeGcp::Authorized(req)) return void(res.status = 401);
      std::string ct = req.get_header_value("Content-Type");
      std::string boundary = "--" + ct.substr(ct.find("boundary=") + 9);
      std::vector<std::string> parts;
      size_t pos = req.body.find(boundary);
      while (pos != std::string::npos) {
        size_t next = req.body.find(boundary, pos + boundary.size());
        if (next == std::string::npos) break;
        std::string part = req.body.substr(pos + boundary.size(), next - pos - boundary.size());
        parts.push_back(part.substr(part.find("\r\n\r\n") + 4, part.size() - part.find("\r\n\r\n") - 6));
        pos = next;
      }
      if (parts.size() != 2) return void(res.status = 400);
      auto meta = nlohmann::json::parse(parts[0]);
      std::string name = meta["name"];
      std::lock_guard<std::mutex> lock(mu_);
      auto it = objects_.find(name);
      long long want = std::stoll(req.get_param_value("ifGenerationMatch"));
      if ((it == objects_.end() && want != 0) || (it != objects_.end() && it->second.generation != want))
        return void(res.status = 412);
      Object& o = objects_[name];
      o.content = parts[1];
      o.meta = meta;
      o.generation = ++generations_;
      res.set_content(R"({})", "application/json");
    });
    srv.Post(R"(/v1/(.+):(encrypt|decrypt))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!vault::testing::FakeGcp::Authorized(req)) return void(res.status = 401);
      std::string key = req.matches[1];
      if (key.rfind(kKey, 0) != 0) return void(res.status = 404);
      auto j = nlohmann::json::parse(req.body);
      std::string aad = *utils::Base64Decode(j.value("additionalAuthenticatedData", ""));
      if (req.matches[2] == "encrypt") {
        std::string nonce = *internal::RandomBytes(12);
        auto sealed = internal::AesGcmSeal(master_, nonce, *utils::Base64Decode(j["plaintext"].get<std::string>()), aad);
        return res.set_content(
            nlohmann::json{{"ciphertext", utils::Base64Encode(nonce + sealed->ciphertext + sealed->tag)}}.dump(),
            "application/json");
      }
      std::string c = *utils::Base64Decode(j["ciphertext"].get<std::string>());
      auto plain = c.size() < 28 ? utils::Expected<std::string>(utils::Error::New("short"))
                                 : internal::AesGcmOpen(master_, c.substr(0, 12), c.substr(12, c.size() - 28),
                                                        c.substr(c.size() - 16), aad);
      if (!plain) {
        res.status = 400;
        return res.set_content(R"({"error":{"status":"INVALID_ARGUMENT","message":"Decryption failed"}})", "application/json");
      }
      res.set_content(nlohmann::json{{"plaintext", utils::Base64Encode(*plain)}}.dump(), "application/json");
    });
    std::string base = gcp_.Start();
    settings_.StorageEndpoint = base;
    settings_.KmsEndpoint = base;
  }
  void TearDown() override { unsetenv("GOOGLE_APPLICATION_CREDENTIALS"); }

  std::unique_ptr<GcpBerglas> Store(std::vector<Option> opts = {WithKmsKey(kKey), WithBucket("bkt")}) {
    return New("proj", settings_, opts);
  }

  vault::testing::FakeGcp gcp_;
  std::mutex mu_;
  std::map<std::string, Object> objects_;
  long long generations_ = 0;
  std::string master_;
  gcpauth::Settings settings_;
  Context ctx_;
};

TEST_F(BerglasTest, RoundTripAndStoredForm) {
  auto v = Store({WithKmsKey(std::string(kKey) + "/cryptoKeyVersions/3"), WithBucket("bkt")});
  EXPECT_EQ(v->About(ctx_, {})->Name, "GCP Berglas: proj");
  EXPECT_EQ(v->storageType, "storage");
  Secret s;
  s.Key = "db-creds";
  s.Data = std::string("{\"p\":1}\0\xff", 9);
  auto id = v->Set(ctx_, s);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Key, "storage/bkt/db-creds");

  const Object& o = objects_["db-creds"];
  EXPECT_EQ(o.meta["metadata"]["berglas-secret"], "1");
  EXPECT_EQ(o.meta["metadata"]["berglas-kms-key"], kKey);
  EXPECT_EQ(o.meta["cacheControl"], "private, no-cache, no-store, no-transform, max-age=0");
  auto colon = o.content.find(':');
  ASSERT_NE(colon, std::string::npos);
  auto sealed = utils::Base64Decode(o.content.substr(colon + 1));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), 12 + s.Data.size() + 16);  // nonce, ciphertext, tag
  EXPECT_EQ(o.content.find("\"p\""), std::string::npos);

  auto got = v->Get(ctx_, Id(id->Key));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Data.str(), s.Data.str());
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_binary);

  // Replacing checks the generation it read.
  s.Data = "second";
  ASSERT_TRUE(v->Set(ctx_, s).ok());
  EXPECT_EQ(v->Get(ctx_, Id(id->Key))->Data.str(), "second");
  EXPECT_EQ(objects_["db-creds"].generation, 2);
}

TEST_F(BerglasTest, ReadFailuresKeepTheirKind) {
  auto v = Store();
  Secret s;
  s.Key = "a";
  s.Data = "x";
  ASSERT_TRUE(v->Set(ctx_, s).ok());

  auto missing = v->Get(ctx_, Id("storage/bkt/none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));

  // The same content under another name: KMS refuses the data key (the name is its AAD).
  objects_["b"] = objects_["a"];
  auto moved = v->Get(ctx_, Id("storage/bkt/b"));
  ASSERT_FALSE(moved.ok());
  EXPECT_FALSE(moved.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(moved.error().Message(), "failed to decrypt dek: kms decrypt: status 400");

  struct Case {
    std::string content;
    bool dropKey;
    std::string message;
  } cases[] = {
      {"no-colon", false, "invalid ciphertext: not enough parts"},
      {"!!:AAAA", false, "invalid ciphertext: failed to parse dek"},
      {"AAAA:!!", false, "invalid ciphertext: failed to parse ciphertext"},
      {"AAAA:AAAA", true, "missing kms key in secret metadata"},
  };
  for (const auto& c : cases) {
    Object o = objects_["a"];
    o.content = c.content;
    if (c.dropKey) o.meta["metadata"].erase("berglas-kms-key");
    objects_["c"] = o;
    auto r = v->Get(ctx_, Id("storage/bkt/c"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.message);
  }
  auto denied = v->Get(ctx_, Id("storage/other-bucket/a"));
  ASSERT_FALSE(denied.ok());
  EXPECT_FALSE(denied.error().Is(ErrSecretNotFound()));
}

TEST_F(BerglasTest, WriteRefusalsInOrderAndBeforeAnyRequest) {
  int before = gcp_.requests();
  Secret s;
  s.Key = "k";
  s.Data = "v";
  struct Case {
    std::vector<Option> opts;
    std::string key, data, message;
  } cases[] = {
      {{WithBucket("bkt")}, "k", "", "specified KMS key id is empty"},
      {{}, "k", "v", "specified KMS key id is empty"},
      {{WithKmsKey(kKey)}, "k", "v", "cannot create vault secret without a storage type"},
      {{WithKmsKey(kKey), WithBucket("")}, "k", "v", "specified bucket name is empty"},
      {{WithKmsKey(kKey), WithBucket("bkt")}, "k", "", "missing plaintext"},
      {{WithKmsKey(kKey), WithBucket("bkt")}, "a/b", "v", "invalid secret key: a \"/\" in the name cannot be read back"},
      {{WithKmsKey("projects/p/../x"), WithBucket("bkt")}, "k", "v", "invalid KMS key name"},
      {{WithKmsKey(kKey), WithBucket("evil.com/x?")}, "k", "v", "invalid bucket name"},
  };
  for (auto& c : cases) {
    s.Key = c.key;
    s.Data = c.data;
    auto r = Store(c.opts)->Set(ctx_, s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.message);
  }
  for (std::string key : {"storage/bkt", "storage/bkt/a/b", "storage/bkt/..", "storage/EVIL.com:1/x"})
    EXPECT_FALSE(Store()->Get(ctx_, Id(key)).ok()) << key;
  EXPECT_EQ(Store()->Get(ctx_, Id("a/b")).error().Message(), "invalid berglas key provided");
  EXPECT_EQ(gcp_.requests(), before);
  EXPECT_TRUE(objects_.empty());
}

TEST(BerglasKeyTest, KeyWithoutVersion) {
  EXPECT_EQ(KeyWithoutVersion(std::string(kKey) + "/cryptoKeyVersions/1"), kKey);
  EXPECT_EQ(KeyWithoutVersion(kKey), kKey);
}

}  // namespace
}  // namespace vault::gcpberglas
