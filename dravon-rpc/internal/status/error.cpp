/*
 * Two status errors are compared by the Proto forms of their statuses.
 */
#include "dravon-rpc/internal/status/error.h"

namespace dravon::internal::status {

bool Error::Is(const utils::Error& other) const {
  const auto* e = dynamic_cast<const Error*>(other.get());
  if (e == nullptr) return false;
  const auto a = s_.Proto();
  const auto b = e->s_.Proto();
  // When either status has no Proto form, they match only if neither has one.
  if (!a || !b) return a.has_value() == b.has_value();
  return *a == *b;
}

}  // namespace dravon::internal::status
