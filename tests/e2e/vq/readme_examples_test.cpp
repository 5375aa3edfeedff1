// The user's documents as a reader runs them: every `vq run` example of the README and of
// docs/queries.md, run through the shell as written against the simulated device, must print what
// the page says; the demo's summary of the test host must agree with the full transcript; every
// link of the docs must resolve.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fortios-sim/sim.h"

namespace {

// The device and token file the pages use; the test's own device has another port.
const std::string kDocAddress = "127.0.0.1:8443";
const std::string kPrompt = "    $ build/bin/vq run ";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Example {
  int line = 0;
  std::string command;  // after the "$ "
  std::string output;   // the indented lines after it, indentation removed
};

// An example is an indented "$ build/bin/vq run ..." line and the indented lines after it, up to
// the next command or the end of the indented block.
std::vector<Example> Examples(const std::string& page) {
  std::vector<Example> out;
  auto lines = Lines(ReadFile(page));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(kPrompt, 0) != 0) continue;
    Example e;
    e.line = static_cast<int>(i) + 1;
    e.command = lines[i].substr(6);
    for (size_t j = i + 1; j < lines.size() && lines[j].rfind("    ", 0) == 0 && lines[j].rfind(kPrompt, 0) != 0; ++j)
      e.output += lines[j].substr(4) + "\n";
    out.push_back(e);
  }
  return out;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome Shell(const std::string& dir, const std::string& command) {
  std::string err = dir + "/stderr";
  FILE* p = ::popen(("cd '" + dir + "' && " + command + " 2>'" + err + "'").c_str(), "r");
  Outcome o;
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int st = ::pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.err = ReadFile(err);
  return o;
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = "/tmp/docs-examples-XXXXXX";
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(DocsExamples, VqRunPrintsWhatThePageSays) {
  fortios_sim::Options o;
  o.token = "sim-token";
  auto sim = fortios_sim::Simulator::Start(o);
  ASSERT_TRUE(sim) << sim.error().Message();
  const std::string address = (*sim)->address();
  TempDir dir;
  // As the README makes it: `echo sim-token > sim.token`.
  std::ofstream(dir.path + "/sim.token") << "sim-token\n";
  const std::string vq = VQ_PROGRAM;

  for (const char* page : {"README.md", "docs/queries.md"}) {
    auto examples = Examples(page);
    EXPECT_FALSE(examples.empty()) << page << " has no `$ build/bin/vq run` example left";
    for (const auto& e : examples) {
      SCOPED_TRACE(std::string(page) + ":" + std::to_string(e.line) + ": " + e.command);
      std::string command = ReplaceAll(e.command, kDocAddress, address);
      command = vq + command.substr(std::string("build/bin/vq").size());
      auto run = Shell(dir.path, command);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReplaceAll(run.out, address, kDocAddress), e.output) << run.err;
    }
  }
}

// The demo prints the test host's summary: its counts and its example instance must be those of
// the full listing, whose reviewed transcript is tests/e2e/fortios/testdata/testhost-v7.txt.
TEST(DocsExamples, TestHostSummaryAgreesWithTheFullTranscript) {
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  TempDir dir;
  auto run = Shell(dir.path, std::string(TESTHOST_PROGRAM) + " --summary " + FORTIOS_PROVIDER + " --hostname " +
                                 (*sim)->address() + " --token sim-token --insecure true");
  ASSERT_EQ(run.status, 0) << run.err;

  // The transcript's instances: a line after an empty one that is not indented starts one.
  auto full = Lines(ReadFile("tests/e2e/fortios/testdata/testhost-v7.txt"));
  ASSERT_FALSE(full.empty());
  std::vector<std::pair<std::string, int>> counts;
  std::map<std::string, std::string> blocks;  // header line -> the instance's lines
  std::string current;
  int instances = 0, fields = 0, errors = 0;
  for (size_t i = 1; i < full.size(); ++i) {
    const std::string& l = full[i];
    if (!l.empty() && l[0] != ' ' && full[i - 1].empty()) {
      ++instances;
      current = l;
      std::string name = l.substr(0, l.find(' '));
      if (counts.empty() || std::none_of(counts.begin(), counts.end(), [&](auto& c) { return c.first == name; }))
        counts.push_back({name, 0});
      for (auto& c : counts)
        if (c.first == name) ++c.second;
    } else if (!current.empty() && l.rfind("  ", 0) == 0) {
      ++fields;
      if (l.find("error: ") != std::string::npos) ++errors;
    }
    if (!current.empty() && !l.empty()) blocks[current] += l + "\n";
  }

  std::ostringstream want;
  want << "read " << instances << " resources of " << counts.size() << " types, " << fields << " fields (" << errors
       << " answered an error):\n";
  size_t width = 0;
  for (const auto& c : counts) width = std::max(width, c.first.size());
  for (const auto& c : counts) want << "  " << c.first << std::string(width + 2 - c.first.size(), ' ') << c.second << "\n";
  want << "\none of them:\n" << blocks["fortios.firewall.policy \"1\""];

  size_t at = run.out.find("\nread ");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(at + 1), want.str());
  // The connection lines come first, as in the full listing.
  EXPECT_EQ(run.out.rfind("connected: connection 1 to \"fortios\"\n", 0), 0u) << run.out;
}

TEST(DocsExamples, EveryLinkResolves) {
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  auto run = Shell(dir.path, std::string(cwd) + "/scripts/check-links");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

}  // namespace
