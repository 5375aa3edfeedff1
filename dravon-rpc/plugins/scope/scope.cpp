/*
 * Implements the request-id and fixed-header plugins. The request id is settled once, when the
 * plugin is built, and GetHeader only copies it out.
 */
#include "dravon-rpc/plugins/scope/scope.h"

#include <uuid/uuid.h>

namespace dravon::plugins::scope {
namespace {

std::string newUUIDv4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace

Header requestIdPlugin::GetHeader(std::string_view) const {
  Header h;
  h.Set("X-Request-ID", requestID);
  return h;
}

RequestIDOption WithRequestID(std::string id) {
  return [id = std::move(id)](requestIdPlugin& p) { p.requestID = id; };
}

std::shared_ptr<const requestIdPlugin> NewRequestIDDravonPlugin(const std::vector<RequestIDOption>& options) {
  auto p = std::make_shared<requestIdPlugin>();
  for (const auto& opt : options) {
    if (opt) opt(*p);
  }
  // Options run first, so an id that is still empty, even one set by WithRequestID, gets a random
  // one.
  if (p->requestID.empty()) p->requestID = newUUIDv4();
  return p;
}

Header customHeaderPlugin::GetHeader(std::string_view) const { return header_; }

std::shared_ptr<const customHeaderPlugin> NewCustomHeaderDravonPlugin(Header header) {
  return std::make_shared<const customHeaderPlugin>(std::move(header));
}

}  // namespace dravon::plugins::scope
