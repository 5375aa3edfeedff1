// The command lines of the simulated device and the test host: usage on --help, a clear error
// and status 2 for a bad command line, never an uncaught exception.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

Outcome run(const std::string& command) {
  Outcome r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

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
