// fortios: the FortiOS provider program. The host starts it as a plugin; it serves until the
// host stops it.
//
// Test hooks: the environment variables FORTIOS_TEST_RETRY_PAUSE_MS and
// FORTIOS_TEST_REQUEST_LIMIT_MS (whole numbers of milliseconds) replace the one-second pause
// between two attempts of a device request and the 120-second limit of a whole request, so that
// tests of unreachable and slow devices stay short. Hosts never set them.
//
// The query builtin tables are built right after the handshake line: the host does not wait for
// them, and a request that needs them first waits for the build (their accessors build once,
// thread-safely). Built with FORTIOS_WITHOUT_BUILTIN_TABLES (a benchmark only), it skips that
// build, to measure what it costs.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "llx/builtins/startup.h"
#include "plugin.vt.h"
#include "project_version.h"
#include "providers-sdk/v1/plugin/start.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/provider/provider.h"
#include "utils/huge_pages.h"

namespace {

// The whole number of milliseconds in the variable `name`, or -1.
long millisFromEnv(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return -1;
  long ms = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
  return ec == std::errc() && *end == '\0' && ms >= 0 ? ms : -1;
}

const char kAbout[] =
    "The FortiOS provider. A host starts it as a plugin and talks to it over a Unix socket;\n"
    "it is not meant to be run by hand.";

const char kMoreHelp[] =
    R"(Connection flags (the host passes them in its parse request, not on this command line):
  hostname string            the device: a host name or address with an optional port
                             ("fw.example.net:8443", "[2001:db8::1]:443"); required
  token string               the device's REST API token; required
  insecure bool              do not verify the device's certificate (default false)
  enable-forti-sdk-logs bool keep the REST client's own log lines on standard error
                             (default false)

Environment (this provider):
  HTTPS_PROXY, https_proxy, ALL_PROXY, NO_PROXY
                             proxy for the device connection, as libcurl reads them; not used
                             with insecure
  FORTIOS_TEST_RETRY_PAUSE_MS, FORTIOS_TEST_REQUEST_LIMIT_MS
                             test hooks: the pause between two attempts of a device request
                             (default 1000) and the limit of a whole request (default 120000),
                             in milliseconds)";

}  // namespace

// The schemas' descriptors are added to the protobuf pool at their first need (reflection, a
// record's text form), all at once, instead of at load: nothing before the handshake line parses
// them. Of the schema files this program links (the provider protocol's, llx, inventory, upstream
// and vault), the provider protocol's imports all the others; a file linked later that it does not
// import is to be added here beside it.
extern "C" void vt_register_descriptors() {
  // Adding a file adds its imports, which call back here: only the outermost call adds.
  static thread_local bool adding = false;
  if (adding) return;
  adding = true;
  static const bool done = (vt::gen::Register_plugin_proto(), true);
  (void)done;
  adding = false;
}

int main(int argc, char** argv) {
  // Before any thread: a table read makes tens of megabytes of small blocks on a few threads,
  // whose heaps are then grown in large steps (see fortios_fetch.cpp).
  (void)utils::PreferHeapForLargeBlocks();
  if (long ms = millisFromEnv("FORTIOS_TEST_RETRY_PAUSE_MS"); ms >= 0) {
    fortios::SetRetryPause(std::chrono::milliseconds(ms));
  }
  if (long ms = millisFromEnv("FORTIOS_TEST_REQUEST_LIMIT_MS"); ms > 0) {
    fortios::SetRequestLimit(std::chrono::milliseconds(ms));
  }
  static fortios::provider::Service service;
  plugin::ProgramInfo info;
  info.version = PROJECT_VERSION_LINE("fortios");
  info.about = kAbout;
  info.more_help = kMoreHelp;
#ifndef FORTIOS_WITHOUT_BUILTIN_TABLES
  info.after_handshake = [] { llx::builtins::BuildTables(); };
#endif
  plugin::Start(argc, argv, &service, info);
  std::fflush(nullptr);
  _exit(0);
}
