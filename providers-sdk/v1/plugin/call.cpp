/*
 * A thread-local pointer tracks the innermost CallScope: constructing one pushes it, destroying it
 * restores the outer one, and CallAbandoned asks the innermost.
 */
#include "providers-sdk/v1/plugin/call.h"

#include <utility>

namespace plugin {
namespace {

thread_local const CallScope* current = nullptr;

}  // namespace

CallScope::CallScope(std::function<bool()> abandoned) : abandoned_(std::move(abandoned)), outer_(current) {
  current = this;
}

CallScope::~CallScope() { current = outer_; }

bool CallAbandoned() {
  return current && current->Abandoned();
}

}  // namespace plugin
