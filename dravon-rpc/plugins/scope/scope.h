// Header plugins that label requests: the request id (one random id per plugin, so every
// request of one client carries the same id) and a fixed set of custom headers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dravon-rpc/client_plugin.h"

namespace dravon::plugins::scope {

class requestIdPlugin final : public ClientPlugin {
 public:
  // "X-Request-ID" = the plugin's id.
  Header GetHeader(std::string_view body) const override;
  std::string GetName() const override { return "Request Scope Plugin"; }
  const std::string& RequestID() const { return requestID; }

  std::string requestID;
};

using RequestIDOption = std::function<void(requestIdPlugin&)>;

// Uses the given id instead of a random one (an empty id still gets a random one).
RequestIDOption WithRequestID(std::string id);

// Applies the options in order; an id still empty afterwards becomes a random version-4 UUID
// (36 characters, lower-case hexadecimal).
std::shared_ptr<const requestIdPlugin> NewRequestIDDravonPlugin(const std::vector<RequestIDOption>& options = {});

class customHeaderPlugin final : public ClientPlugin {
 public:
  explicit customHeaderPlugin(Header header) : header_(std::move(header)) {}
  // The same fixed header set for every request.
  Header GetHeader(std::string_view body) const override;
  std::string GetName() const override { return "Custom Header Plugin"; }

 private:
  Header header_;
};

std::shared_ptr<const customHeaderPlugin> NewCustomHeaderDravonPlugin(Header header);

}  // namespace dravon::plugins::scope
