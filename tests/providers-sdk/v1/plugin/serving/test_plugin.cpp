// A plugin with no services of its own, to exercise the serving layer alone. After the
// handshake it writes a line to standard output and one to standard error, which must reach
// the host through the standard-I/O stream.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "providers-sdk/v1/plugin/serving/serving.h"
#include "tools/testhost/host.h"

int main() {
  // Standard output and error are replaced only after the handshake line, one after the other:
  // wait for both, so that the greetings never come before the line, however slow the start, never
  // come from a failed start, and never reach the error the process started with.
  struct stat out {}, err {};
  ::fstat(1, &out);
  ::fstat(2, &err);
  std::thread([out, err] {
    const auto replaced = [](int fd, const struct stat& before) {
      struct stat now {};
      return ::fstat(fd, &now) == 0 && (now.st_dev != before.st_dev || now.st_ino != before.st_ino);
    };
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!replaced(1, out) || !replaced(2, err));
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
