// The handshake the host and every provider share: protocol version and cookie.
#pragma once

namespace plugin {

inline constexpr unsigned kProtocolVersion = 1;
inline constexpr const char* kCookieKey = "BASIC_PLUGIN";
inline constexpr const char* kCookieValue = "Qx7vKm2RtA9pLs4WnE8bZc3YhJ6dFg";

}  // namespace plugin
