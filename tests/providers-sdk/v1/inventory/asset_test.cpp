// Operations of assets, platforms, connection configurations and the asset URL tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers-sdk/v1/inventory/asset.h"
#include "providers-sdk/v1/inventory/asset_url.h"
#include "providers-sdk/v1/inventory/config.h"

namespace {

namespace v1 = brastel::providers::v1;
using inventory::Asset;
using inventory::Platform;

using Strings = std::vector<std::string>;
using Labels = std::map<std::string, std::string>;

vt::Ptr<Platform> MakePlatform(std::string title) {
  vt::Ptr<Platform> p = vt::Ptr<Platform>::Make();
  p->Title = std::move(title);
  return p;
}

// HumanName is the bare name until a platform is attached, then the name plus the platform title
// in parentheses; Display gives the same text here. PrintableValue pairs with PrintableKeys by
// index: 0 is the human name and 1 is the platform ids joined by single spaces.
TEST(Asset, NamesAndPrintableView) {
  Asset a;
  a.Name = "fw1";
  a.PlatformIds = {"//a", "//b"};
  // A null asset gives empty text rather than an error.
  EXPECT_EQ(inventory::HumanName(nullptr), "");
  EXPECT_EQ(inventory::HumanName(&a), "fw1");
  a.Platform = MakePlatform("FortiOS");
  EXPECT_EQ(inventory::HumanName(&a), "fw1 (FortiOS)");
  EXPECT_EQ(inventory::Display(&a), "fw1 (FortiOS)");

  EXPECT_EQ(inventory::PrintableKeys(), (Strings{"name", "platform-id"}));
  EXPECT_EQ(*inventory::PrintableValue(&a, 0), "fw1 (FortiOS)");
  EXPECT_EQ(*inventory::PrintableValue(&a, 1), "//a //b");
  // A null asset still gives an empty value for a valid index; only the index is checked for
  // errors.
  EXPECT_EQ(*inventory::PrintableValue(nullptr, 1), "");
  // The index is probed on both sides of the valid range 0..1: 2 is just past the last key, -1
  // just below zero, and 1000 far past; the error text repeats the index as given.
  for (int bad : {2, -1, 1000}) {
    auto v = inventory::PrintableValue(&a, bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().Message(), "printable value index " + std::to_string(bad) + " is out of range");
  }
}

// EnsurePlatformID only appends ids missing from the list the asset held before the call, so
// duplicates within the given list both go in; AddPlatformID appends everything unchecked.
TEST(Asset, PlatformIds) {
  struct Case {
    const char* name;
    Strings before, given, want;
    bool ensure;
  };
  // Example: before {"a","b"}, given {"b","c","a"}: "b" and "a" are already held, so only "c" is
  // appended, giving {"a","b","c"}.
  const std::vector<Case> cases = {
      {"ensure on no ids takes the list as it is", {}, {"x", "x"}, {"x", "x"}, true},
      {"ensure appends a new id given twice twice", {"a"}, {"x", "x"}, {"a", "x", "x"}, true},
      {"ensure skips ids already held", {"a", "b"}, {"b", "c", "a"}, {"a", "b", "c"}, true},
      {"add appends without a test", {"a"}, {"a", "b"}, {"a", "a", "b"}, false},
  };
  for (const auto& c : cases) {
    Asset a;
    a.PlatformIds = c.before;
    if (c.ensure) {
      inventory::EnsurePlatformID(a, c.given);
    } else {
      inventory::AddPlatformID(a, c.given);
    }
    EXPECT_EQ(a.PlatformIds, c.want) << c.name;
  }
}

TEST(Asset, LabelsAndAnnotations) {
  Asset a;
  a.Labels = {{"k", "old"}, {"keep", "1"}};
  // AddLabels overwrites an existing key ("k" becomes "new") and leaves keys it is not given
  // ("keep") alone.
  inventory::AddLabels(a, {{"k", "new"}, {"n", "2"}});
  EXPECT_EQ(a.Labels, (Labels{{"k", "new"}, {"keep", "1"}, {"n", "2"}}));
  // An empty map adds nothing and leaves Annotations empty.
  inventory::AddAnnotations(a, {});
  EXPECT_TRUE(a.Annotations.empty());
  inventory::AddAnnotations(a, {{"x", "y"}});
  EXPECT_EQ(a.Annotations, (Labels{{"x", "y"}}));

  Asset other;
  // AddLabelsUsing this table: kept are keys whose part before the first slash is the bare domain
  // or that domain under exactly one lowercase label. Dropped are a capitalised label, the domain
  // with no slash, a key where the domain follows another segment, two leading labels, a dot
  // replaced by another character, and plain keys.
  other.Labels = {
      {"kelvor.com/a", "1"},      {"k8s.kelvor.com/b", "2"}, {"web.kelvor.com/c/d", "3"},
      {"Web.kelvor.com/e", "4"},  {"kelvor.com", "5"},       {"x/kelvor.com/f", "6"},
      {"a.b.kelvor.com/g", "7"},  {"kelvorxcom/h", "8"},     {"plain", "9"},
  };
  Asset target;
  inventory::AddKelvorLabels(target, &other);
  EXPECT_EQ(target.Labels, (Labels{{"kelvor.com/a", "1"}, {"k8s.kelvor.com/b", "2"}, {"web.kelvor.com/c/d", "3"}}));
  // A null source asset adds nothing, so the target keeps its three labels.
  inventory::AddKelvorLabels(target, nullptr);
  EXPECT_EQ(target.Labels.size(), 3u);
}

// MergePlatform adopts the incoming platform when the asset has none, and otherwise merges into
// the existing one: non-empty incoming fields replace the receiver's, empty ones leave them, and
// labels are merged key by key with the incoming value winning.
TEST(Platform, MergeAndMergePlatform) {
  Asset a;
  vt::Ptr<Platform> detected = MakePlatform("FortiOS");
  detected->Family = {"fortios"};
  inventory::MergePlatform(a, detected);
  ASSERT_TRUE(a.Platform);
  EXPECT_EQ(a.Platform->Title, "FortiOS");

  Platform other;
  other.Version = "7.4.5";
  other.Family = {"fortios", "network"};
  other.Labels = {{"b", "2"}};
  a.Platform->Name = "fortios";
  a.Platform->Labels = {{"a", "1"}, {"b", "old"}};
  inventory::MergePlatform(a, vt::Ptr<Platform>(other));
  EXPECT_EQ(a.Platform->Name, "fortios") << "empty fields leave the receiver's value";
  EXPECT_EQ(a.Platform->Title, "FortiOS");
  EXPECT_EQ(a.Platform->Version, "7.4.5");
  EXPECT_EQ(a.Platform->Family, (Strings{"fortios", "network"}));
  // Key "b" takes the incoming "2"; key "a", absent from the incoming labels, survives.
  EXPECT_EQ(a.Platform->Labels, (Labels{{"a", "1"}, {"b", "2"}}));

  Platform before = *a.Platform;
  // Merge with a null source must leave the platform equal to the snapshot.
  inventory::Merge(*a.Platform, nullptr);
  EXPECT_EQ(*a.Platform, before);
  EXPECT_TRUE(inventory::IsFamily(before, "network"));
  // IsFamily matches whole family names, so the prefix "net" does not match "network".
  EXPECT_FALSE(inventory::IsFamily(before, "net"));
}

// Cases traced: a title is joined with the runtime's display name by a comma; a title that is
// empty or already within the runtime name gives just the runtime name, and one that contains it
// is kept as it is. The network family shows only the title, a kind with no runtime gives the
// kind's display name, and an unrecognised runtime leaves just the title.
TEST(Platform, PrettyTitle) {
  struct Case {
    Strings family;
    std::string runtime, kind, title, want;
  };
  const std::vector<Case> cases = {
      {{"linux", "os"}, "aws-ec2-instance", "", "Ubuntu 22.04", "Ubuntu 22.04, AWS EC2 Instance"},
      {{"os"}, "aws-ec2-instance", "", "EC2", "AWS EC2 Instance"},
      {{"os"}, "aws-ec2-instance", "", "", "AWS EC2 Instance"},
      {{"os"}, "aws-ec2-instance", "", "Amazon AWS EC2 Instance", "Amazon AWS EC2 Instance"},
      {{"network"}, "aws-ec2-instance", "", "FortiOS", "FortiOS"},
      {{"k8s-workload"}, "", "virtualmachine", "", "Virtual machine"},
      {{"os"}, "", "container-image", "alpine", "alpine, Container image"},
      {{"os"}, "unknown-runtime", "container", "Debian", "Debian"},
      {{"os"}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    Platform p;
    p.Family = c.family;
    p.Runtime = c.runtime;
    p.Kind = c.kind;
    p.Title = c.title;
    EXPECT_EQ(inventory::PrettyTitle(p), c.want) << c.title << " / " << c.runtime << " / " << c.kind;
  }
}

TEST(Config, Clone) {
  // A null source gives an empty result rather than a copy.
  EXPECT_FALSE(inventory::Clone(nullptr));

  v1::Config src;
  src.Id = 7;
  src.Host = "fw";
  src.Type = "fortios";
  src.Options = {{"insecure", "true"}};
  src.Credentials.push_back(vt::Ptr<v1::Credential>::Make());
  src.Credentials[0]->SecretId = "s";
  src.Discover = vt::Ptr<v1::Discovery>::Make();
  src.Discover->Targets = {"all"};
  src.Discover->Filter = {{"f", "1"}};

  auto plain = inventory::Clone(&src);
  v1::Config want = src;
  // Clone resets Id to 0; every other field is expected to match the source.
  want.Id = 0;
  EXPECT_EQ(*plain, want);
  plain->Credentials[0]->SecretId = "changed";
  // Changing the clone's credential must not reach the source, so credentials are copied deeply.
  EXPECT_EQ(src.Credentials[0]->SecretId, "s") << "a deep copy";

  // WithoutDiscovery leaves an empty Discovery object rather than none, and WithParentConnectionId
  // stores the given parent id.
  auto noDisc = inventory::Clone(&src, {inventory::WithoutDiscovery(), inventory::WithParentConnectionId(3)});
  ASSERT_TRUE(noDisc->Discover);
  EXPECT_EQ(*noDisc->Discover, v1::Discovery{});
  EXPECT_EQ(noDisc->ParentConnectionId, 3u);

  // Applied after WithoutDiscovery, WithFilters brings back only the source's Filter map; Targets
  // stay cleared.
  auto filtered = inventory::Clone(&src, {inventory::WithoutDiscovery(), inventory::WithFilters()});
  EXPECT_TRUE(filtered->Discover->Targets.empty());
  EXPECT_EQ(filtered->Discover->Filter, (Labels{{"f", "1"}}));

  v1::Config bare;
  // On a config with no Discovery, WithFilters still creates one, with an empty filter.
  auto withFilters = inventory::Clone(&bare, {inventory::WithFilters()});
  ASSERT_TRUE(withFilters->Discover);
  EXPECT_TRUE(withFilters->Discover->Filter.empty());
}

TEST(Config, ToUrl) {
  struct Case {
    std::string type, host, path;
    Labels options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ssh", "host", "", {}, "ssh://host"},
      {"ssh", "host", "dir/x", {}, "ssh://host/dir/x"},
      {"ssh", "host", "/abs", {}, "ssh://host/abs"},
      {"ssh", "host", "", {{"tls", ""}}, "tls://host"},
      {"docker", "sha256:abc", "", {}, "docker://abc"},
      {"docker", "sha256:absha256:c", "", {}, "docker://abc"},
      {"docker", "x-sha256:abc", "", {}, "docker://x-sha256:abc"},
  };
  for (const auto& c : cases) {
    v1::Config cfg;
    cfg.Type = c.type;
    cfg.Host = c.host;
    cfg.Path = c.path;
    cfg.Port = 22;
    cfg.Options = c.options;
    EXPECT_EQ(inventory::ToUrl(cfg), c.want);
  }
}

// validateValue accepts up to 200 characters and the lone wildcard "*". At 201 it fails and quotes
// only the first 100 characters plus "...". It rejects empty text and any character outside the
// shown class, including "/" and a doubled "*".
TEST(AssetUrl, ValidateValue) {
  const std::string long201(201, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok value_1.2-3", ""},
      {"*", ""},
      {std::string(200, 'a'), ""},
      {long201, "asset url branch value is too long: " + std::string(100, 'a') + "..."},
      {"", "asset url branch value cannot be empty"},
      {"a/b", "asset url branch value 'a/b' must only contain valid characters: ^[A-Za-z0-9_ .-]+$"},
      {"**", "asset url branch value '**' must only contain valid characters: ^[A-Za-z0-9_ .-]+$"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(inventory::validateValue(value).Message(), want) << value;
  }
}

// FindPath walks the chain from root. At each step the key must equal the current branch's Key and
// the value must pass validateValue, then it descends through Values[value], or Values["*"] when
// there is no entry. It returns the branch where the last step matched together with that step's
// value, so one step yields &root, not the child.
TEST(AssetUrl, FindPath) {
  // technology -> {os -> family -> {linux -> ...}, * -> family}
  inventory::AssetUrlBranch root;
  root.Key = "technology";
  // mut() creates the child in place; the references are kept so expected results can be compared
  // by address.
  auto& os = root.Values["os"].mut();
  os.Key = "family";
  os.Values["linux"].mut().Key = "platform";
  auto& any = root.Values["*"].mut();
  any.Key = "provider";
  // An entry whose branch is null, to reach the premature-end error.
  root.Values["broken"] = nullptr;

  using Chain = inventory::AssetUrlChain;
  struct Case {
    const char* name;
    Chain chain;
    const inventory::AssetUrlBranch* branch;
    std::string value, err;
  };
  const std::vector<Case> cases = {
      {"empty chain", {}, &root, "", ""},
      {"one step", {{"technology", "os"}}, &root, "os", ""},
      {"two steps", {{"technology", "os"}, {"family", "linux"}}, &os, "linux", ""},
      {"through *", {{"technology", "cloud"}, {"provider", "aws"}}, &any, "aws", ""},
      {"wrong key", {{"tech", "os"}}, nullptr, "", "asset url path key is invalid (expected 'technology', got 'tech')"},
      {"bad value", {{"technology", "a/b"}}, nullptr, "",
       "asset url branch value 'a/b' must only contain valid characters: ^[A-Za-z0-9_ .-]+$"},
      {"no values below", {{"technology", "os"}, {"family", "linux"}, {"platform", "x"}, {"y", "z"}}, nullptr, "",
       "asset url search ended prematurely, no more keys in this chain"},
      {"no entry and no *", {{"technology", "os"}, {"family", "windows"}, {"x", "y"}}, nullptr, "",
       "cannot find asset url branch for 'family=windows'"},
      {"entry without branch", {{"technology", "broken"}, {"x", "y"}}, nullptr, "",
       "ran into premature end for asset url branch 'technology=broken'"},
  };
  for (const auto& c : cases) {
    auto got = inventory::FindPath(root, c.chain);
    if (!c.err.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    // Branches are compared by pointer, so the result must be the node inside root, not a copy.
    EXPECT_EQ(got->branch, c.branch) << c.name;
    EXPECT_EQ(got->value, c.value) << c.name;
  }

  // A chain over the limit fails before any look-up (its first key is already wrong).
  Chain tooLong(101, inventory::KV{"nope", "x"});
  // The length check runs before the first key comparison, otherwise the wrong key "nope" would be
  // reported instead.
  auto got = inventory::FindPath(root, tooLong);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "asset url branch path is too long");
}

}  // namespace
