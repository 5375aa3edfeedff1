/*
 * Tests the HashiCorp Vault key/value store against a FakeServer route that imitates Vault's data
 * endpoint. The fixture's entries_ map pairs each key with the status and JSON body the route
 * answers. lastPath_ records the path the store requested, so tests can check both the URL built
 * and how each answer becomes a secret or an error. The checks cover reading a text map and
 * keeping not-found apart from other failures. They also cover refusing unusable keys and
 * addresses before any request, honouring an expired deadline, and keeping values out of
 * SecretData's error messages.
 */
#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/hashivault/hashivault.h"
#include "tests/providers-sdk/v1/vault/internal/fake_server.h"

namespace vault::hashivault {
namespace {

// Builds a SecretID with only its Key set.
SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

// A key/value server that knows one token and a few entries.
class HashiVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything after /v1/secret/data/ is the key. The path is recorded before the token check,
    // so a denied request shows it too.
    fake_.server().Get(R"(/v1/secret/data/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      lastPath_ = req.path;
      // Only the token s.token is accepted; any other gets 403 with a permission-denied body.
      if (req.get_header_value("X-Vault-Token") != "s.token") {
        res.status = 403;
        res.set_content(R"({"errors":["permission denied"]})", "application/json");
        return;
      }
      std::string key = req.matches[1];
      auto it = entries_.find(key);
      // Keys absent from entries_ get 404 with an empty errors list.
      if (it == entries_.end()) {
        res.status = 404;
        res.set_content(R"({"errors":[]})", "application/json");
        return;
      }
      // Known keys answer with their stored status, so an entry can stand for a failing or deleted
      // secret as well as a good one.
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    entries_["db/creds"] = {200, R"({"data":{"data":{"user":"u","password":"p"},"metadata":{"version":2}}})"};
    entries_["number"] = {200, R"({"data":{"data":{"port":5432}}})"};
    // nodata has metadata but no data map, and notmap has a string where the map should be.
    entries_["nodata"] = {200, R"({"data":{"metadata":{"version":1}}})"};
    entries_["notmap"] = {200, R"({"data":{"data":"text"}})"};
    // The deleted entry answers 404 with a null data field; the store must still report it as not
    // found.
    entries_["deleted"] = {404, R"({"data":{"data":null,"metadata":{"deletion_time":"2024-01-01T00:00:00Z","destroyed":false}}})"};
    entries_["broken"] = {500, R"({"errors":["internal"]})"};
    // The stored key is the form the route sees after the server decodes the path, so a match
    // shows the store escaped the space and the % sign.
    entries_["a b%2Fc"] = {200, R"({"data":{"data":{"k":"v"}}})"};
    addr_ = fake_.Start();
  }
  vault::testing::FakeServer fake_;
  std::map<std::string, std::pair<int, std::string>> entries_;
  std::string addr_, lastPath_;
  Context ctx_;
};

TEST_F(HashiVaultTest, ReadsTextMaps) {
  auto v = New(addr_, "s.token");
  EXPECT_EQ(v->About(ctx_, {})->Name, "Hashicorp Vault");
  auto got = v->Get(ctx_, Id("db/creds"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The key's / stays a path separator, appended after the secret/data prefix.
  EXPECT_EQ(lastPath_, "/v1/secret/data/db/creds");
  EXPECT_EQ(got->Key, "db/creds");
  // The data map comes back as a JSON object with its keys in sorted order and the metadata
  // dropped.
  EXPECT_EQ(got->Data.str(), R"({"password":"p","user":"u"})");
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_json);

  // An entry without a data map reads as success with empty Data rather than as an error.
  auto empty = v->Get(ctx_, Id("nodata"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Data.empty());

  // Segments are percent-encoded: a space and a "%" in a key stay inside their segment.
  auto escaped = v->Get(ctx_, Id("a b%2Fc"));
  ASSERT_TRUE(escaped.ok()) << escaped.error().Message();
  EXPECT_EQ(escaped->Data.str(), R"({"k":"v"})");
}

TEST_F(HashiVaultTest, FailuresKeepTheirKind) {
  auto v = New(addr_, "s.token");
  struct Case {
    std::string key;
    bool notFound;
    std::string message;  // for other failures
  } cases[] = {
      {"missing", true, ""},
      {"deleted", true, ""},
      {"number", false, "unable to convert data value of key \"port\" (number) to string"},
      {"notmap", false, "unable to convert data field to expected format"},
      {"broken", false, "vault server answered status 500"},
  };
  // Each case must fail. Not-found cases are checked only for their kind; the others are also
  // checked for their exact message.
  for (const auto& c : cases) {
    auto r = v->Get(ctx_, Id(c.key));
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error().Is(ErrSecretNotFound()), c.notFound) << c.key;
    if (!c.notFound) {
      EXPECT_EQ(r.error().Message(), c.message) << c.key;
    }
  }
  // A wrong token makes the route answer 403, reported with its own message rather than as not
  // found.
  auto denied = New(addr_, "wrong")->Get(ctx_, Id("db/creds"));
  ASSERT_FALSE(denied.ok());
  EXPECT_FALSE(denied.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(denied.error().Message(), "permission denied by the vault server");

  // With the server stopped the request cannot connect, and that failure must not read as a
  // missing secret either.
  fake_.Stop();
  auto down = v->Get(ctx_, Id("db/creds"));
  ASSERT_FALSE(down.ok());
  EXPECT_FALSE(down.error().Is(ErrSecretNotFound()));
}

TEST_F(HashiVaultTest, HostileKeysAndAddressesNeverReachTheServer) {
  auto v = New(addr_, "s.token");
  auto lead = v->Get(ctx_, Id("/db/creds"));
  ASSERT_FALSE(lead.ok());
  EXPECT_EQ(lead.error().Message(), "leading / are not allowed");
  // Covers parent and current directory segments, an empty segment, the empty key, an embedded NUL
  // and a CR LF pair inside the key.
  for (std::string key : std::vector<std::string>{"../sys/seal", "a/./b", "a//b", "", std::string("a\0b", 3), "a\r\nX: y"})
    EXPECT_FALSE(v->Get(ctx_, Id(key)).ok()) << key;
  // Refused addresses: a non-HTTP scheme, user info, a query and a missing scheme.
  for (std::string addr : {"ftp://127.0.0.1", "http://user@127.0.0.1", "http://127.0.0.1/?x", "127.0.0.1:8200"})
    EXPECT_FALSE(New(addr, "s.token")->Get(ctx_, Id("db/creds")).ok()) << addr;
  // Each test gets a fresh fixture, so zero here means none of the refused calls above reached the
  // server.
  EXPECT_EQ(fake_.requests(), 0);

  auto set = v->Set(ctx_, Secret());
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Message(), "not implemented");
}

TEST_F(HashiVaultTest, HonoursTheCallersDeadline) {
  auto v = New(addr_, "s.token");
  // The deadline lies one second in the past, so Get must fail before sending anything.
  auto past = Context::WithDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  auto r = v->Get(past, Id("db/creds"));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(fake_.requests(), 0);
}

// A value that is not a text may itself hold secrets: the error names its key and kind only.
TEST(SecretDataTest, ErrorsNameTheKeyAndKindNotTheValue) {
  struct Case {
    std::string body, message;
  } cases[] = {
      {R"({"data":{"data":{"user":"u","db":{"password":"hunter2"}}}})",
       "unable to convert data value of key \"db\" (object) to string"},
      {R"({"data":{"data":{"tokens":["hunter2"]}}})", "unable to convert data value of key \"tokens\" (array) to string"},
      {R"({"data":{"data":{"pin":1234}}})", "unable to convert data value of key \"pin\" (number) to string"},
      {R"({"data":{"data":{"on":true}}})", "unable to convert data value of key \"on\" (boolean) to string"},
  };
  for (const auto& c : cases) {
    // SecretData parses a response body directly, with no server involved.
    auto r = SecretData(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().Message(), c.message);
    // The value texts in the cases must never appear in the message, only the key and its JSON
    // kind.
    EXPECT_EQ(r.error().Message().find("hunter2"), std::string::npos);
    EXPECT_EQ(r.error().Message().find("1234"), std::string::npos);
  }
}

}  // namespace
}  // namespace vault::hashivault
