// The default header plugins of a platform client: a request id per client and the custom
// headers that describe the caller ("User-Agent" from the system information, the feature
// list, and the platform id when system information is present).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravon-rpc/client_plugin.h"
#include "providers-sdk/v1/features/features.h"

namespace upstream {

// Facts about the machine a client runs on.
struct SystemInfo {
  std::string PlatformName;
  std::string PlatformRelease;
  std::string PlatformArch;
  std::string IP;
  std::string Hostname;
  std::string PlatformID;
  std::string ProductName;
  std::string ProductVersion;
  std::string Build;
};

// Where InitClient reads the system information from. Unset in this process; set it only
// during start-up.
using SystemInfoSource = std::function<std::optional<SystemInfo>()>;
void SetSystemInfoSource(SystemInfoSource source);
// The source's answer, or nothing when no source is set.
std::optional<SystemInfo> ReadSystemInfo();

// Every blank (0x20) replaced by "-".
std::string sanitizeString(std::string_view s);

// "key/value" pairs separated by blanks, keys in byte order, both sanitised; empty for an
// empty map. {b: "y z", a: "x"} gives "a/x b/y-z".
std::string XInfoHeader(const std::map<std::string, std::string>& info);

// The custom header plugin: "User-Agent" = XInfoHeader of PN, PR, PA, IP, HN (with system
// information), the product and its version (else "vesk" and the library version), "build",
// with PN "linux" when missing or empty; "Kelvor-Features" = the Base64 of the features;
// "Kelvor-PlatformID" = the platform id when system information is present.
dravon::ClientPluginPtr sysInfoHeader(const vesk::Features& features, const std::optional<SystemInfo>& info);

// The request-id plugin, then the custom header plugin.
std::vector<dravon::ClientPluginPtr> DefaultDravonPlugins(const vesk::Features& features,
                                                          const std::optional<SystemInfo>& info);

}  // namespace upstream
