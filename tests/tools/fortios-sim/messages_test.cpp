// What the simulated device's program says, as a user meets it: the exact message and exit
// status for each command line, where it looks for its answers, and its help.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "project_version.h"

#include "../run_command.h"

namespace {

namespace fs = std::filesystem;

using tooltest::Outcome;
using tooltest::RunCommand;

class SimMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fortios-sim-messages-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "empty");
    // A copy of the program with no answers beside it.
    fs::create_directories(dir_ / "bin");
    fs::copy_file(FORTIOS_SIM, dir_ / "bin/fortios-sim");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SimMessages, ExactMessageAndStatus) {
  const std::string sim = FORTIOS_SIM, tmp = dir_.string();
  const std::string hint = "; give the folder of the device's answers with --fixtures DIR\n";
  struct Case {
    std::string command;
    std::string output;  // exact, or the beginning when `prefix`
    int status;
    bool prefix = false;
  } cases[] = {
      {sim + " --version", std::string(PROJECT_VERSION_LINE("fortios-sim")) + "\n", 0},
      {sim + " --port x", "--port: Value x not in range 0 to 65535\nRun with --help for more information.\n", 2},
      {sim + " --profile v9",
       "--profile: v9 not in {v600,v624,v7}\nRun with --help for more information.\n", 2},
      {sim + " --fixtures " + tmp + "/missing",
       "--fixtures: Directory does not exist: " + tmp + "/missing\nRun with --help for more information.\n", 2},
      // A folder without the answers names the first missing file and the flag.
      {sim + " --fixtures " + tmp + "/empty",
       "fortios-sim: missing fixture " + tmp + "/empty/cmdb-firewall.service-custom-v745-synth.json" + hint, 1},
      // Started from anywhere, the program finds the answers beside it (the build tree's data
      // folder) ...
      {"cd / && timeout --preserve-status -s INT 1 " + sim + " --port 0", "listening on 127.0.0.1:", 0, true},
      // A bad device says the same, and stops the same way.
      {"timeout --preserve-status -s INT 1 " + sim + " --fault silent", "listening on 127.0.0.1:", 0, true},
      // ... and a copy without them names the place they belong.
      {"cd / && " + tmp + "/bin/fortios-sim",
       "fortios-sim: missing fixture " + tmp + "/share/fortios-provider/fixtures/cmdb-firewall.service-custom-v745-synth.json" +
           hint,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = RunCommand(c.command);
    EXPECT_EQ(r.status, c.status) << r.output;
    if (c.prefix) {
      EXPECT_EQ(r.output.substr(0, c.output.size()), c.output);
    } else {
      EXPECT_EQ(r.output, c.output);
    }
  }
}

TEST_F(SimMessages, HelpListsEveryFlagItsDefaultAndTheExitStatuses) {
  Outcome r = RunCommand(std::string(FORTIOS_SIM) + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* says : {"--port", "--profile", "--token", "--fixtures", "--policies", "--policy-shape", "--body",
                           "--fault", "--version", "=sim-token", "=v7", "=compact", "share/fortios-provider/fixtures",
                           "Environment: none read.", "Exit status: 0", "1 the device cannot start",
                           "2 a bad command line"}) {
    EXPECT_NE(r.output.find(says), std::string::npos) << says << "\n" << r.output;
  }
}

}  // namespace
