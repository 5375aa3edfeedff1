// `vq run` and testhost end to end: the programs start the real provider, which reads the
// simulated device; answers, exit statuses, inventories with a keyring, the clean-up when the
// host is stopped by a signal, and where the token may not show up.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "project_version.h"
#include "providers-sdk/v1/plugin/host/process.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"
#include "tools/fortios-sim/sim.h"

namespace {

using namespace std::chrono_literals;

const std::string kToken = "tok-Qw7Zr2Lx9Vb";  // distinctive, to be searched for
const std::string kBundle = std::string(VQ_TESTDATA) + "/hostname.json";

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs a program to its end with extra environment entries.
Run RunProgram(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  plugin::host::LaunchOptions o;
  o.binary = program;
  o.args = std::move(args);
  o.with_cookie = false;
  env.emplace("FORTIOS_TEST_RETRY_PAUSE_MS", "10");
  o.env = std::move(env);
  auto r = plugin::host::RunToExit(o, 60s);
  return {r.status, r.out, r.err};
}

Run Vq(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), {"run", "--provider", FORTIOS_PROVIDER});
  return RunProgram(VQ_PROGRAM, std::move(args), std::move(env));
}

std::unique_ptr<fortios_sim::Simulator> StartSim() {
  fortios_sim::Options o;
  o.token = kToken;
  auto s = fortios_sim::Simulator::Start(o);
  EXPECT_TRUE(s) << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = "/tmp/vq-e2e-XXXXXX";
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = path + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
      while (auto* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
      ::closedir(d);
    }
    return out;
  }
};

// A loopback port nobody listens on.
int ClosedPort() {
  auto s = StartSim();
  int port = s->port();
  s->Stop();
  return port;
}

// Runs `query` through vq against the device at `address` and expects `value` (JSON form) as
// its answer.
void ExpectAnswer(const std::string& address, const std::string& query, const std::string& value) {
  SCOPED_TRACE(query);
  auto r = Vq({"--hostname", address, "--token-env", "VQ_E2E_TOKEN", "--insecure", "--format", "json", query},
              {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"value\": " + value + "}"), std::string::npos) << r.out.substr(0, 2000);
}

TEST(VqRun, AnswersQueries) {
  auto sim = StartSim();
  struct Case {
    const char* query;
    const char* value;  // JSON form
  } cases[] = {
      // settings fields
      {"fortios.system.global.hostname", "\"FG\""},
      {"fortios.system.global.adminSshPort", "22"},
      {"fortios.system.dns.primary", "\"96.45.45.45\""},
      // counts and list filters
      {"fortios.firewall.policies.length", "3"},
      {"fortios.firewall.policies.where(action == \"accept\").length", "2"},
      {"fortios.firewall.policies.where(action == \"deny\").map(policyid)", "[1]"},
      {"fortios.firewall.policies.where(srcaddr.contains(\"login.microsoft.com\")).map(name)",
       "[\"ping\",\"disabled ping\"]"},
      // nested blocks over policies and addresses
      {"fortios.firewall.policies.where(action == \"accept\") { name srcaddr dstaddr }",
       "[{\"name\":\"ping\",\"srcaddr\":[\"login.microsoft.com\"],\"dstaddr\":[\"gmail.com\"]},"
       "{\"name\":\"disabled ping\",\"srcaddr\":[\"login.microsoft.com\"],\"dstaddr\":[\"gmail.com\"]}]"},
      {"fortios.firewall.addresses { name subnet }",
       "[{\"name\":\"example_host\",\"subnet\":\"192.0.2.1 255.255.255.255\"}]"},
      // asset fields
      {"asset.purl", "\"pkg:platform/fortios@v7.4.5?runtime=FGVM64\""},
  };
  for (const auto& c : cases) ExpectAnswer(sim->address(), c.query, c.value);
}

// Over a table of hundreds of children, whose fields are read ahead while a filter goes through
// them in order: every child answers its own fields, the ones the filter skips included.
TEST(VqRun, FiltersALargeTable) {
  auto sim = StartSim();
  sim->SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(500));
  std::string denied, accepted, acceptedNat, deniedNames;
  auto add = [](std::string& to, const std::string& item) { to += (to.empty() ? "" : ",") + item; };
  for (int i = 1; i <= 500; ++i) {
    add(i % 5 ? accepted : denied, std::to_string(i));
    if (i % 5 && i % 2) add(acceptedNat, std::to_string(i));
    if (i % 5 == 0) add(deniedNames, "{\"name\":\"policy-" + std::to_string(i) + "\"}");
  }
  struct Case {
    std::string query;
    std::string value;  // JSON form
  } cases[] = {
      {"fortios.firewall.policies.where(action == \"deny\").map(policyid)", "[" + denied + "]"},
      {"fortios.firewall.policies.where(action == \"accept\").map(policyid)", "[" + accepted + "]"},
      {"fortios.firewall.policies.where(action == \"accept\" && nat == \"enable\").map(policyid)",
       "[" + acceptedNat + "]"},
      {"fortios.firewall.policies.where(action == \"deny\") { name }", "[" + deniedNames + "]"},
  };
  for (const auto& c : cases) ExpectAnswer(sim->address(), c.query, c.value);
}

// One statement fails (its table cannot be read) while the other is answered: both are shown, in
// the query's order, and the exit status is 1.
TEST(VqRun, FailedStatementBesideAnsweredOne) {
  auto sim = StartSim();
  fortios_sim::Response broken;
  broken.status = 500;
  broken.body = "<html>internal error</html>";
  broken.content_type = "text/html";
  sim->SetResponse("/api/v2/cmdb/system/dns", broken);
  auto r = Vq({"--hostname", sim->address(), "--token-env", "VQ_E2E_TOKEN", "--insecure",
               "fortios.system.global.hostname\nfortios.system.dns.primary"},
              {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind(sim->address() + " (FortiOS v7.4.5)\n  fortios.system.global.hostname: \"FG\"\n"
                        "  fortios.system.dns.primary: error: ",
                        0),
            0u)
      << r.out;
}

TEST(VqRun, OneDeviceTextAndJson) {
  auto sim = StartSim();
  TempDir dir;
  std::string tokenFile = dir.Write("token", kToken + "\n");
  auto text = Vq({"--hostname", sim->address(), "--token-file", tokenFile, "--insecure", "--bundle", kBundle});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, sim->address() + " (FortiOS v7.4.5)\n  fortios.system.global.hostname: \"FG\"\n");
  auto json = Vq({"--hostname", "127.0.0.1", "--port", std::to_string(sim->port()), "--token-env", "VQ_E2E_TOKEN",
                  "--insecure", "--format", "json", "--bundle", kBundle},
                 {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"asset\": \"" + sim->address() +
                          "\", \"label\": \"fortios.system.global.hostname\", \"codeId\": \"hostname-sum\", "
                          "\"value\": \"FG\"}\n");
}

TEST(VqRun, BadInputExitsTwo) {
  TempDir dir;
  std::string bad = dir.Write("bad.yaml", "spec: [unclosed\n");
  std::string empty = dir.Write("empty-token", "\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bundle", kBundle}, "vq run: give one target: --hostname HOST (with --token-file FILE or --token-env VAR) or "
                              "--inventory FILE\n"},
      {{"--hostname", "h", "--inventory", bad, "--bundle", kBundle}, ""},
      {{"--hostname", "h", "--bundle", kBundle},
       "vq run: --hostname needs the token from exactly one of --token-file FILE and --token-env VAR\n"},
      {{"--hostname", "h", "--token-file", dir.path + "/missing", "--bundle", kBundle},
       "vq run: cannot read the token file " + dir.path + "/missing: No such file or directory\n"},
      {{"--hostname", "h", "--token-file", empty, "--bundle", kBundle},
       "vq run: the token file " + empty + " is empty\n"},
      {{"--hostname", "h", "--token-env", "VQ_E2E_UNSET", "--bundle", kBundle},
       "vq run: the environment variable VQ_E2E_UNSET that should hold the token is not set\n"},
      {{"--hostname", "h", "--token", kToken, "--bundle", kBundle},
       "vq run: vq takes no token on its command line; use --token-file FILE or --token-env VAR\n"},
      {{"--inventory", dir.path + "/none.yaml", "--bundle", kBundle},
       "vq run: cannot read the inventory " + dir.path + "/none.yaml\n"},
      {{"--hostname", "h", "--token-env", "HOME"}, "vq run: give the query as an argument or with -f FILE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Vq(c.args);
    EXPECT_EQ(r.status, 2);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
  }
}

// Four assets: a good one with its token inline, one whose token is in the encrypted-file
// keyring, one with a wrong token, one that cannot be reached.
TEST(VqRun, InventoryIsolatesFailingAssets) {
  auto sim = StartSim();
  TempDir dir;
  auto store = vault::keyring::NewEncryptedFile("vq-e2e", dir.path + "/keyring", "keyring-pass");
  brastel::providers::v1::Secret secret;
  secret.Key = "fw-b-token";
  secret.Data = "{\"type\": \"bearer\", \"password\": \"" + kToken + "\"}";
  secret.Encoding = brastel::providers::v1::SecretEncoding::encoding_json;
  auto stored = store->Set(vault::Context(), secret);
  ASSERT_TRUE(stored) << stored.error().Message();

  std::string inv = dir.Write("inventory.yaml", R"(metadata:
  name: e2e
spec:
  vault:
    name: vq-e2e
    type: encrypted-file
    options:
      path: )" + dir.path + R"(/keyring
      password: keyring-pass
  assets:
    - name: fw-a
      connections:
        - type: fortios
          host: 127.0.0.1
          port: )" + std::to_string(sim->port()) + R"(
          insecure: true
          credentials:
            - type: bearer
              password: )" + kToken + R"(
    - name: fw-b
      connections:
        - type: fortios
          host: 127.0.0.1
          port: )" + std::to_string(sim->port()) + R"(
          options:
            insecure: "true"
          credentials:
            - secret_id: fw-b-token
    - name: fw-wrong
      connections:
        - type: fortios
          host: 127.0.0.1
          port: )" + std::to_string(sim->port()) + R"(
          insecure: true
          credentials:
            - type: bearer
              password: wrong-token-value
    - name: fw-gone
      connections:
        - type: fortios
          host: 127.0.0.1
          port: )" + std::to_string(ClosedPort()) + R"(
          insecure: true
          credentials:
            - type: bearer
              password: )" + kToken + "\n");
  auto r = Vq({"--inventory", inv, "--parallel", "2", "--format", "json", "--timeout", "20", "--bundle", kBundle});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto q = line.find('"', 11);
    lines[line.substr(11, q - 11)] = line;
  }
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const std::string head = ", \"label\": \"fortios.system.global.hostname\", \"codeId\": \"hostname-sum\", ";
  EXPECT_EQ(lines["fw-a"], "{\"asset\": \"fw-a\"" + head + "\"value\": \"FG\"}");
  EXPECT_EQ(lines["fw-b"], "{\"asset\": \"fw-b\"" + head + "\"value\": \"FG\"}");
  EXPECT_NE(lines["fw-wrong"].find("\"error\": \"authentication failed: 401 Unauthorized"), std::string::npos)
      << lines["fw-wrong"];
  EXPECT_NE(lines["fw-gone"].find("\"error\": "), std::string::npos) << lines["fw-gone"];
  EXPECT_EQ(r.out.find("wrong-token-value"), std::string::npos);
  EXPECT_EQ(r.err.find("wrong-token-value"), std::string::npos);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
}

// The children of a process.
std::vector<int> ChildrenOf(int pid) {
  std::vector<int> out;
  if (DIR* d = ::opendir("/proc")) {
    while (auto* e = ::readdir(d)) {
      int p = std::atoi(e->d_name);
      if (p <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
      std::string s((std::istreambuf_iterator<char>(stat)), {});
      auto close = s.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(s.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == pid) out.push_back(p);
    }
    ::closedir(d);
  }
  return out;
}

bool Alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

// A host (vq or testhost) stopped by SIGTERM while the device is slow to answer: it exits within
// a few seconds, and soon after neither its provider nor the provider's socket is left. While it
// waits, the provider's command line holds no token.
TEST(HostLifecycle, SignalEndsTheProvider) {
  auto sim = StartSim();
  fortios_sim::Response slow;
  slow.delay = 6s;
  bool ok = false;
  std::ifstream global("tests/fixtures/fortios/cmdb-system-global-v602.json");
  slow.body.assign(std::istreambuf_iterator<char>(global), {});
  ok = !slow.body.empty();
  ASSERT_TRUE(ok);
  sim->SetResponse("/api/v2/cmdb/system/global", slow);

  struct Case {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"vq", {VQ_PROGRAM, "run", "--provider", FORTIOS_PROVIDER, "--hostname", sim->address(), "--token-env",
              "VQ_E2E_TOKEN", "--insecure", "--bundle", kBundle}},
      {"testhost", {TESTHOST_PROGRAM, FORTIOS_PROVIDER, "--hostname", sim->address(), "--token", kToken,
                    "--insecure", "true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    sim->ClearRequests();
    int pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("TMPDIR", tmp.path.c_str(), 1);
      ::setenv("VQ_E2E_TOKEN", kToken.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + 20s;
    while (sim->RequestCount("/api/v2/cmdb/system/global") == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_GT(sim->RequestCount("/api/v2/cmdb/system/global"), 0u);
    std::vector<int> providers = ChildrenOf(pid);
    ASSERT_EQ(providers.size(), 1u);
    std::ifstream cmdline("/proc/" + std::to_string(providers[0]) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_EQ(args.find(kToken), std::string::npos);
    EXPECT_FALSE(tmp.Entries().empty());  // the provider's socket folder

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto start = std::chrono::steady_clock::now();
    int ws = 0;
    while (::waitpid(pid, &ws, WNOHANG) == 0 && std::chrono::steady_clock::now() - start < 10s)
      std::this_thread::sleep_for(10ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 128 + SIGTERM) << ws;
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(Alive(providers[0]));
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
  }
}

// With the most detailed logging, the token shows up nowhere in what vq and the provider print.
TEST(VqRun, TokenNeverShown) {
  auto sim = StartSim();
  auto r = Vq({"--hostname", sim->address(), "--token-env", "VQ_E2E_TOKEN", "--insecure", "--log-level", "trace",
               "--bundle", kBundle},
              {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Log level set to trace"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
}

TEST(Testhost, Messages) {
  TempDir dir;
  std::string notExecutable = dir.Write("fortios", "not a program\n");
  const std::string usage =
      "Usage: testhost [--log-level LEVEL] [--provider-output] PROVIDER [--FLAG VALUE]...\n"
      "Run testhost --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{}, "", "testhost: PROVIDER is required: the path of the provider program, such as build/bin/fortios\n" + usage, 2},
      {{"--bogus"}, "", "testhost: unknown option --bogus before PROVIDER\n" + usage, 2},
      {{"--log-level"}, "", "testhost: --log-level needs a value (trace, debug, info, warn, error)\n" + usage, 2},
      {{FORTIOS_PROVIDER, "--hostname"}, "", "testhost: flag --hostname needs a value\n" + usage, 2},
      {{FORTIOS_PROVIDER, "--insecure", "maybe"}, "", "testhost: flag --insecure takes true or false\n" + usage, 2},
      {{FORTIOS_PROVIDER, "hostname", "h"}, "",
       "testhost: expected --FLAG VALUE after PROVIDER, got \"hostname\"\n" + usage, 2},
      {{dir.path + "/missing", "--hostname", "h"}, "",
       "testhost: provider program " + dir.path +
           "/missing not found; give the path of the provider binary (for example build/bin/fortios, built by "
           "`cmake --build build --target fortios`)\n",
       1},
      {{notExecutable, "--hostname", "h"}, "",
       "testhost: provider program " + notExecutable +
           " cannot be run (permission denied); give the path of an executable provider binary, or make it "
           "executable\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = RunProgram(TESTHOST_PROGRAM, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The commit in the version line is the one of the build that made testhost.
  auto version = RunProgram(TESTHOST_PROGRAM, {"--version"});
  EXPECT_EQ(version.status, 0);
  ASSERT_FALSE(version.out.empty());
  EXPECT_EQ(version.out.rfind(std::string("testhost ") + PROJECT_VERSION_TEXT + " (", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  auto help = RunProgram(TESTHOST_PROGRAM, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("Usage: testhost [--log-level LEVEL] [--provider-output] PROVIDER"), 0u) << help.out;
  EXPECT_EQ(help.out.find("Usage:", 1), std::string::npos);
  for (const char* word : {"--log-level", "--provider-output", "--version", "default", "TMPDIR", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
