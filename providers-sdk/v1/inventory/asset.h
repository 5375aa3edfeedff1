// Operations of assets and platforms: display names, the printable key/value view, adding
// platform ids, labels and annotations, copying the maker's own labels, and merging a detected
// platform into an asset's.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "inventory.vt.h"
#include "utils/error.h"

namespace inventory {

using brastel::providers::v1::Asset;
using brastel::providers::v1::Platform;

// The maker's label domain: label keys "[prefix.]kelvor.com/..." belong to the maker
// (MakerLabelKeyPattern below).
inline constexpr std::string_view kMakerLabelDomain = "kelvor.com";
// The label domain of inventory metadata written by loaders (SourceFileLabel).
inline constexpr std::string_view kLabelDomain = "kelvor.io";

// Whether a label key is one of the maker's own: an optional run of lower-case letters and
// digits, an optional dot, then kMakerLabelDomain and "/" at the start of the key.
bool IsMakerLabelKey(std::string_view key);

// The keys of the printable view of an asset: "name", "platform-id".
const std::vector<std::string>& PrintableKeys();
// The value for PrintableKeys()[index]: HumanName for "name", the platform ids joined with one
// blank for "platform-id". An index outside the list is an error.
utils::Expected<std::string> PrintableValue(const Asset* asset, int index);

// Empty for no asset; the name without a platform; otherwise "name (platform title)".
std::string HumanName(const Asset* asset);
std::string Display(const Asset* asset);

// Without platform ids the asset takes `ids` as they are; otherwise every given id that the
// asset did not hold before the call is appended, in order (an id given twice is appended twice).
void EnsurePlatformID(Asset& asset, const std::vector<std::string>& ids);
// Appends every id without a test.
void AddPlatformID(Asset& asset, const std::vector<std::string>& ids);
// Copies every entry into the asset's labels (new values win).
void AddLabels(Asset& asset, const std::map<std::string, std::string>& labels);
// Copies every entry into the asset's annotations; nothing for an empty map.
void AddAnnotations(Asset& asset, const std::map<std::string, std::string>& annotations);
// Copies the maker's labels (IsMakerLabelKey) of `other` into the asset's labels.
void AddKelvorLabels(Asset& asset, const Asset* other);
// An asset without a platform takes `platform` (moved in); otherwise Merge of its platform with it.
void MergePlatform(Asset& asset, vt::Ptr<Platform> platform);

// Every non-empty field of `other` overrides the receiver's; lists are replaced, maps merged key
// by key (the other's values win). Nothing for no other platform.
void Merge(Platform& platform, const Platform* other);
// Whether family holds exactly `name`.
bool IsFamily(const Platform& platform, std::string_view name);
// For the "os" and "k8s-workload" families, the title completed by a description of the runtime
// (or, without runtime, of the kind): "Ubuntu 22.04, AWS EC2 Instance". Otherwise the title.
std::string PrettyTitle(const Platform& platform);

}  // namespace inventory
