// Names under which connection backends and asset categories are written in inventory
// documents, and the JSON readers of the two enums that accept a number or such a name.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "inventory.vt.h"
#include "utils/error.h"

namespace inventory {

using brastel::providers::v1::AssetCategory;
using brastel::providers::v1::ProviderType;

// Backend name -> ProviderType; 36 rows. SSH has three names, UNKNOWN none. Exact, case-sensitive.
const std::map<std::string, ProviderType>& ProviderTypeNames();
// "fleet" and "inventory" -> CATEGORY_INVENTORY, "cicd" -> CATEGORY_CICD.
const std::map<std::string, AssetCategory>& AssetCategoryNames();

// Reads one JSON value: an integer number is taken as the value, whether or not it has a name
// (an integer beyond 32 bits keeps its low 32 bits); a string, trimmed of blanks, is looked up in
// the name table. Anything else fails with "unknown backend value: " and the raw JSON text (both
// readers use that text); the value is then left as it was.
utils::Error UnmarshalJSON(std::string_view raw, ProviderType* out);
utils::Error UnmarshalJSON(std::string_view raw, AssetCategory* out);

}  // namespace inventory
