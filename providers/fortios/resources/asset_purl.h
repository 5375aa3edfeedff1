// The package URL of the device's platform, the one field of the "asset" resource. The text
// follows the package URL rules for the type "platform": name and version percent-encoded,
// qualifiers sorted by key and left out when empty.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inventory.vt.h"
#include "utils/error.h"

namespace fortios::resources {

using Qualifiers = std::vector<std::pair<std::string, std::string>>;

// "pkg:platform/<name>[@<version>][?runtime=<runtime>]"; fails with "platform is required".
utils::Expected<std::string> NewPlatformPurl(const ::brastel::providers::v1::Platform* platform);
// The non-empty entries of a map, sorted by key.
Qualifiers NewQualifiers(const std::map<std::string, std::string>* values);

}  // namespace fortios::resources
