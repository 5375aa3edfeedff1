// A plugin with no services of its own, to exercise the serving layer alone. After the
// handshake it writes a line to standard output and one to standard error, which must reach
// the host through the standard-I/O stream.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "providers-sdk/v1/plugin/serving/serving.h"
#include "tools/testhost/host.h"

int main() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("hello from stdout\n");
    std::fflush(stdout);
    std::fprintf(stderr, "hello from stderr\n");
  }).detach();
  plugin::serving::ServeOptions opts;
  opts.handshake = {1, testhost::kCookieKey, testhost::kCookieValue};
  plugin::serving::Serve(opts);
  // End as the provider's entry does. A normal exit would run the leak checker of sanitizer
  // builds while the server's threads are still winding down, and its stop-the-world step fails
  // at random when a thread ends under it.
  std::fflush(stdout);
  _exit(0);
}
