// The command lines of the simulated device and the test host: usage on --help, a clear error
// and status 2 for a bad command line, never an uncaught exception.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "../run_command.h"

namespace {

using tooltest::Outcome;
constexpr auto run = tooltest::RunCommand;

TEST(CommandLine, UsageAndBadArguments) {
  const std::string sim = FORTIOS_SIM, host = TESTHOST;
  struct Case {
    std::string command;
    int status;
    std::string says;
  } cases[] = {
      {sim + " --help", 0, "--policy-shape"},
      {sim + " --port x", 2, "--port"},
      {sim + " --port 70000", 2, "--port"},
      {sim + " --profile v9", 2, "--profile"},
      {sim + " --bogus 1", 2, "--bogus"},
      {sim + " --body /nonexistent/file", 2, "--body"},
      {sim + " --policies 3 --body " + std::string(FORTIOS_SIM), 2, "excludes --body"},
      {sim + " --fault loud", 2, "--fault"},
      {sim + " --fault silent --policies 3", 2, "excludes"},
      {host + " --help", 0, "PROVIDER"},
      {host, 2, "PROVIDER is required"},
      {host + " --bogus x", 2, "unknown option --bogus"},
      {host + " ./provider --insecure maybe", 2, "takes true or false"},
      {host + " ./provider --hostname", 2, "needs a value"},
      {host + " ./provider hostname x", 2, "expected --FLAG VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = run(c.command);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

}  // namespace
