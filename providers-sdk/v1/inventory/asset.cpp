/*
 * Implements the asset and platform operations declared in the header. Display names join the
 * asset's name with its platform's title, and the printable view picks a value by index into a
 * fixed key list. The add and merge helpers copy only non-empty fields and let incoming map
 * entries overwrite existing keys, so a merge never clears data. PrettyTitle chooses a description
 * table by runtime, or by kind when there is no runtime. The maker-label regex and both title
 * tables are built once, on first use, and shared by every call after.
 */
#include "providers-sdk/v1/inventory/asset.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <utility>

namespace inventory {
namespace {

// Compiled once and never freed. The domain is quoted so its dot matches only a dot, and
// PartialMatch with "^" anchors at the start: "apps.kelvor.com/x" and "kelvor.com/x" match, while
// "Apps.kelvor.com/x" does not, because the prefix is lower case only.
const RE2& MakerLabelKeyPattern() {
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2("^[a-z0-9]*\\.?" + RE2::QuoteMeta(std::string(kMakerLabelDomain)) + "/", opts);
  }();
  return *re;
}

// Works for any type with empty(), strings and vectors alike; an empty source leaves the field
// untouched.
template <class T>
void OverrideIfSet(T& field, const T& other) {
  if (!other.empty()) field = other;
}

// Keys found only in `into` are kept.
void MergeMap(std::map<std::string, std::string>& into, const std::map<std::string, std::string>& from) {
  for (const auto& [k, v] : from) into[k] = v;
}

const std::map<std::string_view, std::string_view>& RuntimeTitles() {
  static const std::map<std::string_view, std::string_view> t = {
      {"gcp-vm", "GCP Virtual Machine"},
      {"azure-vm", "Azure Virtual Machine"},
      {"vsphere-vm", "vSphere Virtual Machine"},
      {"vsphere-host", "vSphere Host"},
      {"k8s-cluster", "Kubernetes Cluster"},
      {"k8s-manifest", "Kubernetes Manifest File"},
      {"docker-image", "Docker Image"},
      {"docker-container", "Docker Container"},
      {"aws-ec2-instance", "AWS EC2 Instance"},
  };
  return t;
}

const std::map<std::string_view, std::string_view>& KindTitles() {
  static const std::map<std::string_view, std::string_view> t = {
      {"baremetal", "Bare metal system"},
      {"container", "Container"},
      {"virtualmachine", "Virtual machine"},
      {"container-image", "Container image"},
      {"virtualmachine-image", "Virtual machine image"},
  };
  return t;
}

}  // namespace

bool IsMakerLabelKey(std::string_view key) {
  return RE2::PartialMatch(re2::StringPiece(key.data(), key.size()), MakerLabelKeyPattern());
}

const std::vector<std::string>& PrintableKeys() {
  static const std::vector<std::string> keys = {"name", "platform-id"};
  return keys;
}

// A negative index is rejected before the lookup: index 2 gives "printable value index 2 is out of
// range". Any key other than "name" is answered with the platform ids.
utils::Expected<std::string> PrintableValue(const Asset* asset, int index) {
  const auto& keys = PrintableKeys();
  if (index < 0 || static_cast<size_t>(index) >= keys.size()) {
    return utils::Error::New("printable value index " + std::to_string(index) + " is out of range");
  }
  if (keys[index] == "name") return HumanName(asset);
  std::string out;
  // A null asset gives an empty value for "platform-id", not an error.
  if (asset == nullptr) return out;
  for (size_t i = 0; i < asset->PlatformIds.size(); ++i) {
    // Ids {"a","b"} give "a b".
    if (i) out += ' ';
    out += asset->PlatformIds[i];
  }
  return out;
}

std::string HumanName(const Asset* asset) {
  if (asset == nullptr) return {};
  if (!asset->Platform) return asset->Name;
  return asset->Name + " (" + asset->Platform->Title + ")";
}

std::string Display(const Asset* asset) { return HumanName(asset); }

void EnsurePlatformID(Asset& asset, const std::vector<std::string>& ids) {
  if (asset.PlatformIds.empty()) {
    asset.PlatformIds = ids;
    return;
  }
  // The set is a snapshot taken before appending, so repeats inside `ids` all land: asset {a} with
  // ids {b,b,a} ends as {a,b,b}.
  const std::set<std::string> before(asset.PlatformIds.begin(), asset.PlatformIds.end());
  for (const auto& id : ids) {
    if (!before.contains(id)) asset.PlatformIds.push_back(id);
  }
}

void AddPlatformID(Asset& asset, const std::vector<std::string>& ids) {
  asset.PlatformIds.insert(asset.PlatformIds.end(), ids.begin(), ids.end());
}

void AddLabels(Asset& asset, const std::map<std::string, std::string>& labels) { MergeMap(asset.Labels, labels); }

void AddAnnotations(Asset& asset, const std::map<std::string, std::string>& annotations) {
  MergeMap(asset.Annotations, annotations);
}

void AddKelvorLabels(Asset& asset, const Asset* other) {
  if (other == nullptr) return;
  for (const auto& [k, v] : other->Labels) {
    // Only maker keys are copied, and they overwrite the asset's existing values.
    if (IsMakerLabelKey(k)) asset.Labels[k] = v;
  }
}

void MergePlatform(Asset& asset, vt::Ptr<Platform> platform) {
  if (!asset.Platform) {
    asset.Platform = std::move(platform);
    return;
  }
  // Merge ignores a null `platform`; the passed pointer is released when this call returns.
  Merge(*asset.Platform, platform.get());
}

void Merge(Platform& platform, const Platform* other) {
  if (other == nullptr) return;
  OverrideIfSet(platform.Name, other->Name);
  OverrideIfSet(platform.Arch, other->Arch);
  OverrideIfSet(platform.Title, other->Title);
  OverrideIfSet(platform.Family, other->Family);
  OverrideIfSet(platform.Build, other->Build);
  OverrideIfSet(platform.Version, other->Version);
  OverrideIfSet(platform.Kind, other->Kind);
  OverrideIfSet(platform.TechnologyUrlSegments, other->TechnologyUrlSegments);
  OverrideIfSet(platform.Runtime, other->Runtime);
  MergeMap(platform.Labels, other->Labels);
  MergeMap(platform.Metadata, other->Metadata);
}

bool IsFamily(const Platform& platform, std::string_view name) {
  return std::find(platform.Family.begin(), platform.Family.end(), name) != platform.Family.end();
}

std::string PrettyTitle(const Platform& platform) {
  // Every other family gets its title back unchanged.
  if (!IsFamily(platform, "k8s-workload") && !IsFamily(platform, "os")) return platform.Title;

  std::string_view suffix;
  // A runtime takes precedence over the kind. An unknown key leaves the suffix empty, which later
  // returns the bare title.
  const auto& table = platform.Runtime.empty() ? KindTitles() : RuntimeTitles();
  const std::string& key = platform.Runtime.empty() ? platform.Kind : platform.Runtime;
  if (auto it = table.find(key); it != table.end()) suffix = it->second;

  const std::string& title = platform.Title;
  // Title "" with runtime "aws-ec2-instance" gives "AWS EC2 Instance"; title "Ubuntu 22.04" gives
  // "Ubuntu 22.04, AWS EC2 Instance"; title "Container" with kind "container" gives "Container".
  if (title.empty() || suffix.find(title) != std::string_view::npos) return std::string(suffix);
  if (title.find(suffix) == std::string::npos) return title + ", " + std::string(suffix);
  return title;
}

}  // namespace inventory
