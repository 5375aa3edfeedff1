// llx-run end to end: bundle files in, result lines and exit statuses out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "llx.vt.h"
#include "project_version.h"

namespace {

// The path is relative, so these tests must run from a directory where tests/ resolves, as do the
// bundles and the golden listing.
const std::string kData = "tests/tools/llx-run/testdata/";

// status stays -1 when the temporary folder cannot be made or the tool does not exit normally.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty string rather than an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each run gets its own mkdtemp folder, so runs do not share output files. args is spliced into a
// shell command as is, so it must already be valid shell text. Stdout and stderr are redirected to
// separate files and read back afterwards.
Outcome run(const std::string& args) {
  char dir[] = "/tmp/llx-run-test-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  std::string cmd = std::string(LLX_RUN) + " " + args + " >" + out + " 2>" + err;
  int rc = std::system(cmd.c_str());
  Outcome o;
  // WEXITSTATUS is used only for a normal exit; death by a signal leaves -1.
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  o.out = slurp(out);
  o.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  // rmdir succeeds only on an empty folder, which is why the two files are removed first.
  rmdir(dir);
  return o;
}

TEST(LlxRunTest, PrintsEveryCallbackPointInBlockOrder) {
  auto o = run(kData + "literals.json");
  EXPECT_EQ(o.status, 0) << o.err;
  // The entrypoint first, then the datapoints; a ref in both lists is printed twice.
  EXPECT_EQ(o.out, "answer-sum\t42\ntext-sum\t\"hi \\u003cthere\\u003e\"\nanswer-sum\t42\n");
  EXPECT_EQ(o.err, "");
}

TEST(LlxRunTest, FieldsFromTheHostAtOnceAndLate) {
  const std::string want = "name-sum\t\"fw \\u003c1\\u003e\"\nport-sum\t443\n";
  // The same fields, given at once or with --late, must print the same lines.
  for (const char* late : {"", "--late "}) {
    SCOPED_TRACE(late);
    auto o = run(std::string(late) + "--host " + kData + "host.json " + kData + "fields.json");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, want);
  }
}

TEST(LlxRunTest, Properties) {
  auto with = run("--props " + kData + "props.json " + kData + "props-bundle.json");
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, "limit-sum\t42\n");
  // A missing property is not a failure: it prints as an error value in the result, and the status
  // stays 0.
  auto without = run(kData + "props-bundle.json");
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(without.out, "limit-sum\t{\"error\":\"cannot find property 'limit'\"}\n");
}

TEST(LlxRunTest, BinaryBundles) {
  // The proto types are registered before converting. BytesFromJson returns a falsy value on
  // success, which is why it is asserted false. The binary bundle must then print exactly what its
  // JSON form prints.
  vt::gen::Register_llx_proto();
  std::string bytes;
  ASSERT_FALSE(vt::BytesFromJson("vesk.llx.CodeBundle", slurp(kData + "literals.json"), &bytes));
  std::string path = "/tmp/llx-run-test-" + std::to_string(getpid()) + ".pb";
  std::ofstream(path, std::ios::binary) << bytes;
  auto o = run(path);
  std::remove(path.c_str());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "answer-sum\t42\ntext-sum\t\"hi \\u003cthere\\u003e\"\nanswer-sum\t42\n");
}

TEST(LlxRunTest, ExitStatuses) {
  struct Case {
    std::string args;
    int status;
    std::string errHas;
  };
  // Status 2 marks an unusable command line or input file, 1 a bundle that cannot run, and 3 a
  // timeout, which names the unreported code id. In every case stdout stays empty.
  std::vector<Case> cases = {
      {kData + "missing.json", 2, "missing.json"},
      {kData + "broken.json", 2, "cannot parse " + kData + "broken.json"},
      {"--host " + kData + "broken.json " + kData + "literals.json", 2, "broken.json"},
      {"--props " + kData + "host.json " + kData + "literals.json", 2, "property"},
      {"--timeout x " + kData + "literals.json", 2, "invalid --timeout"},
      {"", 2, "no bundle given"},
      {kData + "no-block.json", 1, "cannot find block 4294967296"},
      {kData + "cycle.json", 1, "dependency cycle"},
      {"--timeout 0.3 --host " + kData + "host-silent.json " + kData + "fields.json", 3, "port-sum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// Code from outside that would run for ever, recurse without end or stall on a bad value.
TEST(LlxRunTest, HostileRuns) {
  struct Case {
    std::string args;
    int status;
    std::string out, err;
  };
  // Endless self-nesting is cut off with status 1. A run past its timeout lists the code ids never
  // reported. A property value that cannot be read into an integer becomes an error value, and the
  // run still exits 0.
  std::vector<Case> cases = {
      {kData + "self-if.json", 1, "", "llx-run: exec> block runs nested too deeply\n"},
      {"--timeout 0.2 " + kData + "slow.json", 3, "", "llx-run: timeout; code ids never reported:\nwhere-sum\n"},
      {"--props " + kData + "props-junk.json " + kData + "props-reader.json", 0,
       "reader-sum\t{\"error\":\"Failed to read bytes into integer: 'ffffffffffffffffffff'\\n\"}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// What a user sees for each way of calling the tool: the exact message and the exit status.
TEST(LlxRunTest, MessagesAndExitStatuses) {
  struct Case {
    std::string args;
    int status;
    std::string out, err;
  };
  // The expected version line comes from the same macro the tool uses, plus a newline.
  const std::string version = std::string(PROJECT_VERSION_LINE("llx-run")) + "\n";
  std::vector<Case> cases = {
      {"--version", 0, version, ""},
      {"", 2, "", "llx-run: no bundle given; see llx-run --help\n"},
      {"--loud", 2, "", "llx-run: unknown option --loud; see llx-run --help\n"},
      {"--timeout", 2, "", "llx-run: --timeout needs a value; see llx-run --help\n"},
      {"--timeout 0 x.json", 2, "",
       "llx-run: invalid --timeout 0: a number of seconds above 0 and at most 86400 expected\n"},
      {"a.json b.json", 2, "", "llx-run: only one bundle can be run; see llx-run --help\n"},
      {kData + "missing.json", 2, "", "llx-run: cannot read " + kData + "missing.json: No such file or directory\n"},
      {kData + "no-block.json", 1, "", "llx-run: cannot find block 4294967296\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// The help names every flag with its default, the environment and every exit status.
TEST(LlxRunTest, HelpListsFlagsDefaultsAndExitStatuses) {
  auto o = run("--help");
  EXPECT_EQ(o.status, 0);
  // The entries "\n  0  " to "\n  3  " match the exit-status rows, which begin a line indented by
  // two spaces.
  for (const char* want : {"--props FILE", "--host FILE", "--late", "--timeout SECONDS", "(default 10", "--builtins",
                           "--version", "--help", "Environment:", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
    EXPECT_NE(o.out.find(want), std::string::npos) << want;
}

// The whole listing, byte for byte (llx_builtins_golden_rows_test says which rows differ).
TEST(LlxRunTest, ListsTheBuiltinTables) {
  auto o = run("--builtins");
  EXPECT_EQ(o.status, 0);
  // The listing must match the golden file byte for byte.
  EXPECT_EQ(o.out, slurp("tests/llx/builtins/builtin_rows.txt"));
}

}  // namespace
