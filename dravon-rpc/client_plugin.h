// The header plugin contract: a plugin turns a request body into headers to add to the
// request. Plugins hold no mutable state, so any thread may call them at any time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dravon-rpc/header.h"

namespace dravon {

class ClientPlugin {
 public:
  virtual ~ClientPlugin() = default;
  // The headers to add to a request with this body.
  virtual Header GetHeader(std::string_view body) const = 0;
  // The plugin's display name.
  virtual std::string GetName() const = 0;
};

using ClientPluginPtr = std::shared_ptr<const ClientPlugin>;

}  // namespace dravon
