// Whether the host still waits for the call a thread serves. A connect checks a device, with
// retries, on the thread of its call; once the host has given up on the call (its deadline
// passed, or it was cancelled) that work has no one to answer and should end.
#pragma once

#include <functional>

namespace plugin {

// True when the host has given up on the call the calling thread serves; false on a thread
// that serves no watched call.
bool CallAbandoned();

// For its lifetime, CallAbandoned on this thread asks `abandoned`. Scopes nest.
class CallScope {
 public:
  explicit CallScope(std::function<bool()> abandoned);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  bool Abandoned() const { return abandoned_ && abandoned_(); }

 private:
  std::function<bool()> abandoned_;
  const CallScope* outer_;
};

}  // namespace plugin
