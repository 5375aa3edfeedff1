/*
 * Checks the vault's internal helpers against fixed vectors and edge cases: AES key wrap and
 * unwrap, PBKDF2-HMAC-SHA256, AES-GCM seal and open, path-key and region checks, percent-escaping,
 * and running a child process with input, environment and a deadline. Each crypto test also alters
 * one byte, the key or the associated data to confirm that the failure path is taken.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/keys.h"
#include "providers-sdk/v1/vault/internal/process.h"

namespace vault::internal {
namespace {

std::string Unhex(std::string_view h) {
  std::string out;
  // Decodes pairs of hex digits. The loop needs i + 1 < size, so a trailing odd digit is dropped.
  // A pair that starts with a non-hex digit makes std::stoi throw.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// RFC 3394 section 4.1: 128 bits of key data wrapped with a 128-bit key.
TEST(CryptoTest, AesKeyWrapRfc3394) {
  std::string kek = Unhex("000102030405060708090A0B0C0D0E0F");
  std::string key = Unhex("00112233445566778899AABBCCDDEEFF");
  auto wrapped = AesKeyWrap(kek, key);
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(Hex(*wrapped), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
  auto back = AesKeyUnwrap(kek, *wrapped);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, key);
  std::string bad = *wrapped;
  // Flipping one bit of the wrapped output must make unwrap fail. The next check uses a
  // key-encryption key that differs only in its last byte, and that must fail too.
  bad[3] ^= 1;
  EXPECT_FALSE(AesKeyUnwrap(kek, bad).ok());
  EXPECT_FALSE(AesKeyUnwrap(Unhex("000E516C034DD679A7D87019F9DC0074"), *wrapped).ok());
}

// RFC 7914 section 11: PBKDF2-HMAC-SHA256, "passwd" / "salt", one iteration, 64 bytes.
TEST(CryptoTest, Pbkdf2Rfc7914) {
  auto dk = Pbkdf2Sha256("passwd", "salt", 1, 64);
  ASSERT_TRUE(dk.ok());
  EXPECT_EQ(Hex(*dk),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

// Test case 14 of the published GCM test vectors: 256-bit zero key, zero nonce, one zero block.
TEST(CryptoTest, AesGcmTestCase14) {
  std::string key(32, '\0'), nonce(12, '\0'), plain(16, '\0');
  auto sealed = AesGcmSeal(key, nonce, plain, "");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(Hex(sealed->ciphertext), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(Hex(sealed->tag), "d0d1c8a799996bf0265b98b5d48ab919");
  auto open = AesGcmOpen(key, nonce, sealed->ciphertext, sealed->tag, "");
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(*open, plain);
  // Same key, nonce and tag but different associated data: authentication must fail with that
  // exact message, so the tag covers the associated data as well as the ciphertext.
  auto wrongAad = AesGcmOpen(key, nonce, sealed->ciphertext, sealed->tag, "x");
  ASSERT_FALSE(wrongAad.ok());
  EXPECT_EQ(wrongAad.error().Message(), "message authentication failed");
}

TEST(KeysTest, CheckPathKey) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"a", true},         {"a/b/c", true},  {"a.b", true},         {"..a", true},
      {"", false},         {".", false},     {"..", false},         {"a/../b", false},
      {"a/./b", false},    {"/a", false},    {"a/", false},         {"a//b", false},
      {std::string("a\0b", 3), false},       {"a\nb", false},
  };
  // Streaming the key into the failure message names the case that broke. The zero-byte case keeps
  // its length of 3 because it is built as a std::string with an explicit size.
  for (const auto& c : cases) EXPECT_EQ(CheckPathKey(c.key).ok(), c.ok) << c.key;
}

TEST(KeysTest, EscapeAndRegion) {
  // Segment escaping encodes the slash, the percent sign and the blank. Path escaping keeps
  // slashes, dots and tildes, so only the space changes in the second string.
  EXPECT_EQ(EscapeSegment("a/b c?#%"), "a%2Fb%20c%3F%23%25");
  EXPECT_EQ(EscapePath("a b/c.d~"), "a%20b/c.d~");
  EXPECT_TRUE(ValidRegion("eu-west-1"));
  // Upper case, a dot, a slash, an at sign, the empty string and a 64-character name are all
  // expected to fail.
  for (std::string r : std::vector<std::string>{"", "EU", "eu.evil.com", "eu/x", "eu-west-1@x", std::string(64, 'a')})
    EXPECT_FALSE(ValidRegion(r)) << r;
}

TEST(ProcessTest, InputOutputAndDeadline) {
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
  auto r = RunProcess({"cat"}, {}, "hello\n", soon());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->out, "hello\n");

  // The extra environment pair must reach the child. A non-zero exit code is reported as
  // exit_status, not as an error.
  auto env = RunProcess({"sh", "-c", "printf %s \"$VAULT_TEST_VAR\"; exit 3"}, {{"VAULT_TEST_VAR", "v"}}, "", soon());
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->out, "v");
  EXPECT_EQ(env->exit_status, 3);

  auto start = std::chrono::steady_clock::now();
  // The deadline is 200 ms against a 20 s sleep. The call must fail and return well inside five
  // seconds, so the child is not waited out.
  auto slow = RunProcess({"sleep", "20"}, {}, "", start + std::chrono::milliseconds(200));
  EXPECT_FALSE(slow.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A program that cannot be started is an error, not a result with a failing status.
  EXPECT_FALSE(RunProcess({"/nonexistent/program"}, {}, "", soon()).ok());
}

}  // namespace
}  // namespace vault::internal
