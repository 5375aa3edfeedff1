// What the generator says when run by hand or given something it cannot use: the exact message
// and exit status for each command line and input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "project_version.h"

#include "../run_command.h"

namespace {

namespace fs = std::filesystem;

using tooltest::Outcome;
using tooltest::RunCommand;

// The command runs through a shell with standard error merged, so each expected text is the whole
// combined output. The directory name carries the process id, so parallel runs never share files.
TEST(ProtocGenVtCommandLine, ExactMessageAndStatus) {
  const fs::path dir = fs::temp_directory_path() / ("protoc-gen-vt-messages-" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  // old.proto declares proto2, which the generator refuses. The last case expects that refusal as
  // protoc relays it, with protoc's own "--vt_out: old.proto:" prefix in front.
  std::ofstream(dir / "old.proto") << "syntax = \"proto2\";\npackage t;\nmessage M { optional int32 a = 1; }\n";

  const std::string gen = PROTOC_GEN_VT, d = dir.string();
  // This is the tail shared by every unknown-argument message, and it starts with the closing
  // quote. Each case supplies the argument text, so "--bogus" becomes `unknown argument "--bogus":
  // protoc runs this program ...`.
  const std::string see_help =
      "\": protoc runs this program without arguments (--plugin=protoc-gen-vt=PATH --vt_out=DIR); see --help\n";
  struct Case {
    std::string command;
    std::string output;
    int status;
  } cases[] = {
      {gen + " --version", std::string(PROJECT_VERSION_LINE("protoc-gen-vt")) + "\n",
       0},
      {gen + " --bogus", "protoc-gen-vt: unknown argument \"--bogus" + see_help, 2},
      {gen + " --help extra", "protoc-gen-vt: unknown argument \"extra" + see_help, 2},
      {gen + " --vt_out=x", "protoc-gen-vt: unknown argument \"--vt_out=x" + see_help, 2},
      {"printf '\\377' | " + gen,
       "protoc-gen-vt: standard input is not a code generator request; protoc runs this program (see --help)\n", 1},
      // A schema it refuses reaches the user through protoc.
      {std::string(PROTOC) + " --plugin=protoc-gen-vt=" + gen + " --vt_out=" + d + "/out -I " + d + " " + d +
           "/old.proto",
       "--vt_out: old.proto: protoc-gen-vt: old.proto: only proto3 files are supported\n", 1},
  };
  // SCOPED_TRACE puts the command line into any failure report. The status check also prints the
  // output, so a wrong exit status shows what the program said.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = RunCommand(c.command);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output, c.output);
  }

  // The help text is matched only by fragments, not verbatim. Its wording can change, but the
  // usage line, both flags, the option, its default, the environment note and the three exit
  // statuses must remain.
  Outcome help = RunCommand(gen + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char* says : {"Usage: protoc --plugin=protoc-gen-vt=PATH", "--help", "--version", "map_presence=",
                           "(default: no file)", "Environment: none read.", "Exit status: 0", "; 1 ", "; 2 "}) {
    EXPECT_NE(help.output.find(says), std::string::npos) << says << "\n" << help.output;
  }
  fs::remove_all(dir);
}

}  // namespace
