// The provider binary's command line and start-up failures as a user or a host meets them: each
// input gives one exact message and one exit status.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project_version.h"
#include "tools/testhost/host.h"

namespace fortios_e2e {
namespace {

const std::string kUsageStart = std::string("Usage of ") + FORTIOS_PROVIDER + ":\n";
const std::string kSocketFix = "; set PLUGIN_UNIX_SOCKET_DIR to an existing folder this user can write to\n";

TEST(FortiosCommandLine, MessagesAndExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool cookie;
    int status;
    std::string out;
    std::string err;  // exact; for flag errors, the line before the usage
  } cases[] = {
      {"version", {"--version"}, {}, false, 0,
       std::string(PROJECT_VERSION_LINE("fortios")) + "\n", ""},
      {"version with a value", {"-version=yes"}, {}, false, 2, "", "flag takes no value: -version"},
      {"help", {"--help"}, {}, false, 0, "", ""},
      {"unknown flag", {"--bogus"}, {}, true, 2, "", "flag provided but not defined: -bogus"},
      {"level without a value", {"--log-level"}, {}, true, 2, "", "flag needs an argument: -log-level"},
      {"not started by a host", {}, {}, false, 1, "",
       "This binary is a plugin. These are not meant to be executed directly.\n"
       "Please execute the program that consumes these plugins, which will\n"
       "load any plugins automatically\n"},
      {"missing socket folder", {}, {{"PLUGIN_UNIX_SOCKET_DIR", "/nonexistent/sockets"}}, true, 0, "",
       "cannot create the plugin socket in \"/nonexistent/sockets\" (PLUGIN_UNIX_SOCKET_DIR): No such file or "
       "directory" + kSocketFix},
      // An unknown level is reported, the level entry follows with no name, and every entry is
      // written (the debug entry included).
      {"unknown level", {"--log-level", "loud"}, {{"PLUGIN_UNIX_SOCKET_DIR", "/nonexistent/sockets"}}, true, 0, "",
       "! Failed parsing log level: loud\nDBG Log level set to \n"
       "cannot create the plugin socket in \"/nonexistent/sockets\" (PLUGIN_UNIX_SOCKET_DIR): No such file or "
       "directory" + kSocketFix},
      {"junk client certificate", {}, {{"PLUGIN_CLIENT_CERT", "junk"}}, true, 1, "",
       "PLUGIN_CLIENT_CERT holds no PEM certificate; the host must pass its client certificate in PEM form\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testhost::LaunchOptions o;
    o.binary = FORTIOS_PROVIDER;
    o.args = c.args;
    o.env = c.env;
    o.with_cookie = c.cookie;
    auto r = testhost::RunToExit(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == 2 || c.args == std::vector<std::string>{"--help"}) {
      // The problem (if any), then the usage.
      std::string head = c.err.empty() ? "" : c.err + "\n";
      EXPECT_EQ(r.err.substr(0, head.size() + kUsageStart.size()), head + kUsageStart) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// The help names what a user needs to run the provider under a host: the connection flags the
// host passes, the log levels, the environment it reads and the exit statuses.
TEST(FortiosCommandLine, HelpNamesFlagsLevelsEnvironmentAndStatuses) {
  testhost::LaunchOptions o;
  o.binary = FORTIOS_PROVIDER;
  o.args = {"-h"};
  o.with_cookie = false;
  auto r = testhost::RunToExit(o);
  ASSERT_EQ(r.status, 0);
  for (const char* want :
       {"-log-level string", "(default \"warn\")", "trace, debug, info, warn, error, fatal, panic or disabled",
        "-version", "hostname string", "token string", "insecure bool", "enable-forti-sdk-logs bool", "BASIC_PLUGIN",
        "PLUGIN_UNIX_SOCKET_DIR", "PLUGIN_UNIX_SOCKET_GROUP", "PLUGIN_CLIENT_CERT", "PLUGIN_PROTOCOL_VERSIONS",
        "HTTPS_PROXY", "FORTIOS_TEST_RETRY_PAUSE_MS", "Exit status:\n  0  ", "\n  1  ", "\n  2  ", "\n  4  "}) {
    EXPECT_NE(r.err.find(want), std::string::npos) << want;
  }
}

}  // namespace
}  // namespace fortios_e2e
