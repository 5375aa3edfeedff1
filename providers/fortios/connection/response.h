// The envelope of the device's JSON answers, and the shape of the firmware answer of the monitor
// API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fortios {

// The envelope of every JSON answer; only Results is used by callers.
template <class R>
struct FortiOSGenericResponse {
  std::string HttpMethod, Vdom, Path, Name, Status, Serial, Version;
  int64_t Build = 0;
  R Results{};
};

// One firmware record of the monitor API.
struct FortiOSSystemFirmwareVersionInfo {
  std::string Id, Name, Version;
  int64_t Major = 0, Minor = 0, Patch = 0, Build = 0, BranchPoint = 0;
  std::string ReleaseType, Maturity, Notes, Source;
  std::optional<std::string> PlatformId;
};

struct FortiOSSystemFirmwareResult {
  FortiOSSystemFirmwareVersionInfo Current;
  std::vector<FortiOSSystemFirmwareVersionInfo> Available;
};

}  // namespace fortios
