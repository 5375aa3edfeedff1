/*
 * Tests the ProviderType name table and how UnmarshalJSON reads a backend or a category. A JSON
 * number is kept as given. A quoted name is looked up after its outer blanks are trimmed, with its
 * case kept. Anything else fails with one message that quotes the raw text.
 */
#include "providers-sdk/v1/inventory/names.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using inventory::AssetCategory;
using inventory::ProviderType;

TEST(ProviderTypeNames, EveryBackendButUnknownHasAName) {
  const auto& names = inventory::ProviderTypeNames();
  EXPECT_EQ(names.size(), 36u);
  std::multiset<int32_t> values;
  for (const auto& [name, v] : names) values.insert(static_cast<int32_t>(v));
  for (const auto& [number, name] : brastel::providers::v1::ProviderType_name()) {
    // Value 3 is reached by three names, 28 by none, and every other enum number by exactly one.
    const size_t want = number == 3 ? 3 : number == 28 ? 0 : 1;
    EXPECT_EQ(values.count(number), want) << name;
  }
  EXPECT_EQ(names.at("gcp-compute-instance"), ProviderType::GCP_COMPUTE_INSTANCE_SNAPSHOT);
  EXPECT_EQ(names.at("vsphere+vm"), ProviderType::VSPHERE_VM);
}

TEST(UnmarshalJSON, ProviderType) {
  struct Case {
    std::string raw;
    bool ok;
    int want = 0;
  };
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits gives 1.
  const std::vector<Case> cases = {
      {"3", true, 3},
      {"\"aws-ec2-ssm\"", true, 3},
      {"\"  k8s \"", true, 19},
      {"11", true, 11},           // a number is taken as it is, named or not
      {"-1", true, -1},
      {"4294967297", true, 1},    // beyond 32 bits: the low 32 bits
      {"\"K8S\"", false},
      {"1.5", false},
      {"1e2", false},
      {"null", false},
      {"true", false},
      {"\"\"", false},
      {"[\"ssh\"]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // MOCK is a sentinel: an error must leave the target as it was.
    ProviderType t = ProviderType::MOCK;
    utils::Error err = inventory::UnmarshalJSON(c.raw, &t);
    if (!c.ok) {
      ASSERT_TRUE(err) << c.raw;
      EXPECT_EQ(err.Message(), "unknown backend value: " + c.raw);
      EXPECT_EQ(t, ProviderType::MOCK) << "unchanged on error";
      continue;
    }
    ASSERT_FALSE(err) << c.raw << ": " << err.Message();
    EXPECT_EQ(static_cast<int>(t), c.want) << c.raw;
  }
}

TEST(UnmarshalJSON, AssetCategory) {
  // A want of -1 marks text that must fail; "fleet" and "inventory" both give 0, and a number with
  // no name, such as 7, is kept.
  const std::vector<std::pair<std::string, int>> cases = {
      {"\"fleet\"", 0}, {"\"inventory\"", 0}, {"\" cicd\"", 1}, {"1", 1}, {"7", 7}, {"\"CICD\"", -1}, {"false", -1},
  };
  for (const auto& [raw, want] : cases) {
    AssetCategory c = AssetCategory::CATEGORY_CICD;
    utils::Error err = inventory::UnmarshalJSON(raw, &c);
    if (want < 0) {
      ASSERT_TRUE(err) << raw;
      EXPECT_EQ(err.Message(), "unknown backend value: " + raw);
    } else {
      ASSERT_FALSE(err) << raw;
      EXPECT_EQ(static_cast<int>(c), want) << raw;
    }
  }
}

}  // namespace
