// fortios: the FortiOS provider program. The host starts it as a plugin; it serves until the
// host stops it.
//
// Test hook: the environment variable FORTIOS_TEST_RETRY_PAUSE_MS (a whole number of
// milliseconds) replaces the one-second pause between two attempts of a device request, so that
// tests of unreachable devices stay short. Hosts never set it.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "providers-sdk/v1/plugin/start.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/provider/provider.h"

int main(int argc, char** argv) {
  if (const char* pause = std::getenv("FORTIOS_TEST_RETRY_PAUSE_MS")) {
    long ms = 0;
    auto [end, ec] = std::from_chars(pause, pause + std::strlen(pause), ms);
    if (ec == std::errc() && *end == '\0' && ms >= 0) fortios::SetRetryPause(std::chrono::milliseconds(ms));
  }
  static fortios::provider::Service service;
  plugin::Start(argc, argv, &service);
  std::fflush(nullptr);
  _exit(0);
}
