/*
 * Tests the in-memory store returned by New: setting, reading, replacing and missing secrets. It
 * also checks that separate stores share nothing and that one store accepts concurrent Set and Get
 * calls from several threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "providers-sdk/v1/vault/inmemory/inmemory.h"

namespace vault::inmemory {
namespace {

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

// Builds a secret with a JSON encoding, so the read-back test can check that the encoding is kept.
Secret Make(const std::string& key, const std::string& data) {
  Secret s;
  s.Key = key;
  s.Data = data;
  s.Encoding = SecretEncoding::encoding_json;
  return s;
}

TEST(InMemoryTest, SetGetReplaceMissing) {
  auto v = New();
  Context ctx;
  EXPECT_EQ(v->About(ctx, {})->Name, "In-Memory Vault");
  Secret s = Make("k", "one");
  s.Label = "lbl";
  ASSERT_EQ(v->Set(ctx, s)->Key, "k");
  s.Data = "changed after Set";  // the store keeps its own copy
  auto got = v->Get(ctx, Id("k"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Data.str(), "one");
  EXPECT_EQ(got->Label, "lbl");
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_json);

  // Setting an existing key replaces its value.
  ASSERT_TRUE(v->Set(ctx, Make("k", "two")).ok());
  EXPECT_EQ(v->Get(ctx, Id("k"))->Data.str(), "two");

  auto missing = v->Get(ctx, Id("other"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));
}

TEST(InMemoryTest, StoresAreIndependentAndShareable) {
  auto a = New(), b = New();
  Context ctx;
  ASSERT_TRUE(a->Set(ctx, Make("k", "v")).ok());
  // A key set only in a is missing from b.
  EXPECT_TRUE(b->Get(ctx, Id("k")).error().Is(ErrSecretNotFound()));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Keys cycle through k0 to k16, so 4 threads of 200 writes keep hitting the same 17
        // entries; for example thread 1 at i 3 writes k(203 % 17), which is k16.
        std::string key = "k" + std::to_string((t * 200 + i) % 17);
        EXPECT_TRUE(a->Set(ctx, Make(key, std::to_string(i))).ok());
        EXPECT_TRUE(a->Get(ctx, Id(key)).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  // k16 was written at least once (thread 0 at i 16, among others), so it must exist after all
  // threads join.
  EXPECT_TRUE(a->Get(ctx, Id("k16")).ok());
}

}  // namespace
}  // namespace vault::inmemory
