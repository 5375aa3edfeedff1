// The envelope of the device's JSON answers.
#pragma once

#include <cstdint>
#include <string>

namespace fortios {

// The envelope of every JSON answer; only Results is used by callers.
template <class R>
struct FortiOSGenericResponse {
  std::string HttpMethod, Vdom, Path, Name, Status, Serial, Version;
  int64_t Build = 0;
  R Results{};
};

}  // namespace fortios
