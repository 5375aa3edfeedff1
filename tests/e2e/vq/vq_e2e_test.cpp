// `vq run` and testhost end to end: the programs start the real provider, which reads the
// simulated device; answers, exit statuses, inventories with a keyring, the clean-up when the
// host is stopped by a signal, and where the token may not show up.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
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

// Searched for in stdout, stderr and the provider's command line, to check the token never shows
// up.
const std::string kToken = "tok-Qw7Zr2Lx9Vb";  // distinctive, to be searched for
// The query bundle behind "--bundle". Its one statement answers with label
// fortios.system.global.hostname and codeId "hostname-sum".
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

// Prepends "run --provider FORTIOS_PROVIDER", so that callers give only the target, the options
// and the query.
Run Vq(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), {"run", "--provider", FORTIOS_PROVIDER});
  return RunProgram(VQ_PROGRAM, std::move(args), std::move(env));
}

// Returns nullptr when the simulator cannot start, after recording the failure in the test.
std::unique_ptr<fortios_sim::Simulator> StartSim() {
  fortios_sim::Options o;
  o.token = kToken;
  auto s = fortios_sim::Simulator::Start(o);
  EXPECT_TRUE(s) << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

// A fresh folder under /tmp: mkdtemp fills in the XXXXXX in place. The destructor removes the
// folder with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = "/tmp/vq-e2e-XXXXXX";
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  // Returns the full path. Writing the same name again replaces the earlier text.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = path + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  // Lists everything but "." and "..", so hidden files count too. Tests use it to check that no
  // socket folder is left.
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
  // Takes the port that a just-started simulator listened on, then stops it so that nothing
  // listens there.
  auto s = StartSim();
  int port = s->port();
  s->Stop();
  return port;
}

// An inventory of `n` assets, each the simulated device under a name of its own.
std::string Fleet(const fortios_sim::Simulator& sim, int n) {
  // Each asset is written as a flow mapping on one line and named fw-0 up to fw-(n-1), and every
  // asset is the same device with the valid token.
  std::string inv = "spec:\n  assets:\n";
  for (int i = 0; i < n; ++i)
    inv += "    - name: fw-" + std::to_string(i) + "\n      connections:\n        - {type: fortios, host: 127.0.0.1, port: " +
           std::to_string(sim.port()) + ", insecure: true, credentials: [{password: " + kToken + "}]}\n";
  return inv;
}

// Runs `query` through vq against the device at `address` and expects `value` (JSON form) as
// its answer.
void ExpectAnswer(const std::string& address, const std::string& query, const std::string& value) {
  // Runs through the JSON format with the token from VQ_E2E_TOKEN. The match on "\"value\": " +
  // value + "}" needs the value to be the last key of its line. The failure message is cut to 2000
  // characters.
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
  // Each case is its own vq run against the same simulator.
  for (const auto& c : cases) ExpectAnswer(sim->address(), c.query, c.value);
}

// Over a table of hundreds of children, whose fields are read ahead while a filter goes through
// them in order: every child answers its own fields, the ones the filter skips included.
TEST(VqRun, FiltersALargeTable) {
  auto sim = StartSim();
  // Replaces the policy table with 500 generated policies.
  sim->SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(500));
  std::string denied, accepted, acceptedNat, deniedNames;
  auto add = [](std::string& to, const std::string& item) { to += (to.empty() ? "" : ",") + item; };
  // The expected lists follow i % 5 == 0 as deny and every other i as accept, with NAT enabled on
  // the odd accepted ones. For example, i = 5 is denied, i = 3 is accepted with NAT, and i = 4 is
  // accepted without it.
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
  // The dns table answers a 500 with an HTML body, so only the second statement can fail.
  sim->SetResponse("/api/v2/cmdb/system/dns", broken);
  // Two statements separated by a newline, answered in this order under one header line.
  auto r = Vq({"--hostname", sim->address(), "--token-env", "VQ_E2E_TOKEN", "--insecure",
               "fortios.system.global.hostname\nfortios.system.dns.primary"},
              {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(r.status, 1) << r.err;
  // rfind(..., 0) == 0 checks a prefix: the text after "error: " is left open.
  EXPECT_EQ(r.out.rfind(sim->address() + " (FortiOS v7.4.5)\n  fortios.system.global.hostname: \"FG\"\n"
                        "  fortios.system.dns.primary: error: ",
                        0),
            0u)
      << r.out;
}

TEST(VqRun, OneDeviceTextAndJson) {
  auto sim = StartSim();
  TempDir dir;
  // The file's trailing newline is not part of the token, since the simulator accepts the run.
  std::string tokenFile = dir.Write("token", kToken + "\n");
  auto text = Vq({"--hostname", sim->address(), "--token-file", tokenFile, "--insecure", "--bundle", kBundle});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, sim->address() + " (FortiOS v7.4.5)\n  fortios.system.global.hostname: \"FG\"\n");
  // The same device named by host and --port separately, with the token taken from the
  // environment.
  auto json = Vq({"--hostname", "127.0.0.1", "--port", std::to_string(sim->port()), "--token-env", "VQ_E2E_TOKEN",
                  "--insecure", "--format", "json", "--bundle", kBundle},
                 {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(json.status, 0) << json.err;
  // The whole JSON line is fixed, including the order of its keys: asset, label, codeId, value.
  EXPECT_EQ(json.out, "{\"asset\": \"" + sim->address() +
                          "\", \"label\": \"fortios.system.global.hostname\", \"codeId\": \"hostname-sum\", "
                          "\"value\": \"FG\"}\n");
}

// Values JSON has no words for: every JSON line still parses, the text format keeps the bare words.
TEST(VqRun, JsonLinesParseWhateverTheValue) {
  // Each case gives a value's JSON form and its text form. NaN and infinities become quoted
  // strings in JSON. The largest and smallest 64-bit integers keep their digits in JSON but print
  // as Inf and -Inf in text.
  auto sim = StartSim();
  struct Case {
    const char* query;
    const char* json;  // the value in a JSON line
    const char* text;  // the value in the text format
  } cases[] = {
      {"0.0/0", "\"NaN\"", "NaN"},
      {"1.0/0", "\"Inf\"", "Inf"},
      {"-1.0/0", "\"-Inf\"", "-Inf"},
      {"9223372036854775807", "9223372036854775807", "Inf"},
      {"-9223372036854775807 - 1", "-9223372036854775808", "-Inf"},
      {"[0.0/0, 1.0/0, 2.5]", "[\"NaN\",\"Inf\",2.5]", "[NaN,Inf,2.5]"},
      {"{\"a\": -1.0/0}", "{\"a\":\"-Inf\"}", "{\"a\":-Inf}"},
      {"[9223372036854775807, 1]", "[9223372036854775807,1]", "[Inf,1]"},
      // Inside lists and maps of mixed kinds, at any depth, as a float alone: never an error object.
      {"[float(\"NaN\"), \"x\"]", "[\"NaN\",\"x\"]", "[NaN,\"x\"]"},
      {"{\"a\": 1.0/0, \"b\": \"x\"}", "{\"a\":\"Inf\",\"b\":\"x\"}", "{\"a\":Inf,\"b\":\"x\"}"},
      {"[float(\"NaN\"), 1.0]", "[\"NaN\",1]", "[NaN,1]"},
      {"[[float(\"NaN\"), \"x\"]]", "[[\"NaN\",\"x\"]]", "[[NaN,\"x\"]]"},
      {"{\"a\": [1.0/0, {\"b\": -1.0/0}], \"c\": true}", "{\"a\":[\"Inf\",{\"b\":\"-Inf\"}],\"c\":true}",
       "{\"a\":[Inf,{\"b\":-Inf}],\"c\":true}"},
      {"[1, \"x\", [0.0/0, false]]", "[1,\"x\",[\"NaN\",false]]", "[1,\"x\",[NaN,false]]"},
  };
  std::string query;
  // All cases go into one query, one statement per line, so that each format takes a single run
  // and answers one line per statement in order.
  for (const auto& c : cases) query += std::string(query.empty() ? "" : "\n") + c.query;
  const std::vector<std::string> device = {"--hostname", sim->address(), "--token-env", "VQ_E2E_TOKEN", "--insecure"};
  // Puts the device options ahead of the format and query options.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), device.begin(), device.end());
    return more;
  };
  auto json = Vq(with({"--format", "json", query}), {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(json.status, 0) << json.err;
  auto text = Vq(with({query}), {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(text.status, 0) << text.err;
  std::istringstream jsonLines(json.out), textLines(text.out);
  std::string header;
  // The text output opens with the device's header line, which is skipped before the statements
  // are compared.
  std::getline(textLines, header);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string line;
    std::getline(jsonLines, line);
    // accept only checks that the line parses as JSON.
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    EXPECT_NE(line.find(std::string("\"value\": ") + c.json + "}"), std::string::npos) << line;
    std::getline(textLines, line);
    EXPECT_EQ(line, std::string("  ") + c.query + ": " + c.text);
  }
}

TEST(VqRun, BadInputExitsTwo) {
  TempDir dir;
  // An unclosed flow sequence, which is not valid YAML. Its case checks only the exit status and
  // the empty output.
  std::string bad = dir.Write("bad.yaml", "spec: [unclosed\n");
  // A file that holds only a newline counts as an empty token.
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
       "vq run: cannot read the inventory " + dir.path + "/none.yaml: No such file or directory\n"},
      {{"--hostname", "h:8443", "--port", "9443", "--token-env", "HOME", "--bundle", kBundle},
       "vq run: --hostname h:8443 names a port and so does --port 9443; give the port once\n"},
      {{"--hostname", "[2001:db8::1]:8443", "--port", "9443", "--token-env", "HOME", "--bundle", kBundle},
       "vq run: --hostname [2001:db8::1]:8443 names a port and so does --port 9443; give the port once\n"},
      {{"--hostname", "h", "--token-env", "HOME"}, "vq run: give the query as an argument or with -f FILE\n"},
      // What the provider would refuse as no host at all.
      {{"--hostname", "https://192.0.2.1", "--token-env", "HOME", "--bundle", kBundle},
       "vq run: invalid hostname \"https://192.0.2.1\": a URL is not a host name: give the host alone, "
       "\"192.0.2.1\" (expected a host name or IP address with an optional port, as in 192.0.2.1:8443)\n"},
      {{"--hostname", "host:8443/", "--token-env", "HOME", "--bundle", kBundle},
       "vq run: invalid hostname \"host:8443/\": the port is not a number from 1 to 65535 (expected a host name or "
       "IP address with an optional port, as in 192.0.2.1:8443)\n"},
  };
  // Every bad input ends with status 2, nothing on stdout, and no token in stderr. HOME serves as
  // a variable that is set whatever it holds.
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

// In an inventory, a host the provider refuses is that asset's failure; the others answer.
TEST(VqRun, MalformedHostFailsItsAssetAlone) {
  auto sim = StartSim();
  TempDir dir;
  // The first asset's host is a URL, and after it comes the single asset of Fleet with its
  // "spec/assets" header cut off, so both sit in one list.
  std::string inv = dir.Write("inventory.yaml", "spec:\n  assets:\n"
                                                "    - name: fw-url\n      connections:\n        - {type: fortios, "
                                                "host: \"https://192.0.2.1\", credentials: [{password: x}]}\n" +
                                                    Fleet(*sim, 1).substr(std::string("spec:\n  assets:\n").size()));
  auto r = Vq({"--inventory", inv, "--format", "json", "--bundle", kBundle});
  // Status 1 because one asset failed, with stderr empty: the refusal is that asset's JSON error
  // line.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("{\"asset\": \"fw-url\", \"label\": \"fortios.system.global.hostname\", \"codeId\": "
                       "\"hostname-sum\", \"error\": \"invalid hostname \\\"https://192.0.2.1\\\": a URL is not a host "
                       "name"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"asset\": \"fw-0\", \"label\": \"fortios.system.global.hostname\", \"codeId\": "
                       "\"hostname-sum\", \"value\": \"FG\"}\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

// Four assets: a good one with its token inline, one whose token is in the encrypted-file
// keyring, one with a wrong token, one that cannot be reached.
TEST(VqRun, InventoryIsolatesFailingAssets) {
  auto sim = StartSim();
  TempDir dir;
  // An encrypted-file keyring in the temporary folder. The inventory's vault section names the
  // same path and password, so vq can read the secret back.
  auto store = vault::keyring::NewEncryptedFile("vq-e2e", dir.path + "/keyring", "keyring-pass");
  brastel::providers::v1::Secret secret;
  secret.Key = "fw-b-token";
  // The secret's data is a JSON credential of type bearer that holds the device's token.
  secret.Data = "{\"type\": \"bearer\", \"password\": \"" + kToken + "\"}";
  secret.Encoding = brastel::providers::v1::SecretEncoding::encoding_json;
  auto stored = store->Set(vault::Context(), secret);
  ASSERT_TRUE(stored) << stored.error().Message();

  // Five assets: fw-a with an inline token, fw-b with a keyring secret and insecure given as a
  // string option, fw-env with a token from VQ_E2E_TOKEN, fw-wrong with a rejected token, and
  // fw-gone on a port where nothing listens.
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
    - name: fw-env
      connections:
        - type: fortios
          host: 127.0.0.1
          port: )" + std::to_string(sim->port()) + R"(
          insecure: true
          credentials:
            - secret_id: fw-env-token
              type: env
              env: VQ_E2E_TOKEN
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
  // Two assets at a time, each with up to 20 s.
  auto r = Vq({"--inventory", inv, "--parallel", "2", "--format", "json", "--timeout", "20", "--bundle", kBundle},
              {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // Keys each line by its asset name, which starts at offset 11: the length of {"asset": " is
    // 11.
    auto q = line.find('"', 11);
    lines[line.substr(11, q - 11)] = line;
  }
  // Exactly one line per asset, failed or not.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  const std::string head = ", \"label\": \"fortios.system.global.hostname\", \"codeId\": \"hostname-sum\", ";
  EXPECT_EQ(lines["fw-a"], "{\"asset\": \"fw-a\"" + head + "\"value\": \"FG\"}");
  EXPECT_EQ(lines["fw-b"], "{\"asset\": \"fw-b\"" + head + "\"value\": \"FG\"}");
  EXPECT_EQ(lines["fw-env"], "{\"asset\": \"fw-env\"" + head + "\"value\": \"FG\"}");
  EXPECT_NE(lines["fw-wrong"].find("\"error\": \"authentication failed: 401 Unauthorized"), std::string::npos)
      << lines["fw-wrong"];
  EXPECT_NE(lines["fw-gone"].find("\"error\": "), std::string::npos) << lines["fw-gone"];
  // Neither the rejected token nor the valid one appears in what vq prints.
  EXPECT_EQ(r.out.find("wrong-token-value"), std::string::npos);
  EXPECT_EQ(r.err.find("wrong-token-value"), std::string::npos);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
}

// Input files that vq cannot take: each refused with its reason and exit status 2, before any
// device is asked. The cases run side by side: the named pipes are waited on for a few seconds.
TEST(VqRun, RefusesHostileInputFiles) {
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 64 << 10 is 65536, so the file is 65537 bytes: one byte over the 64 KiB limit.
  std::string bigToken = dir.Write("big-token", std::string((64 << 10) + 1, 'a'));
  std::string blankToken = dir.Write("blank-token", " \t\n \n");
  std::string bigQuery = dir.Write("big-query", "");
  // 64 << 20 is 67108864, so this is one byte over the 64 MiB limit for a query file.
  ASSERT_EQ(::truncate(bigQuery.c_str(), (64 << 20) + 1), 0);  // sparse: nothing is written
  // The host "h" is never looked up, because each case is refused before any device is asked.
  const std::vector<std::string> device = {"--hostname", "h", "--token-env", "VQ_E2E_TOKEN"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = device;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // Cases that give their own environment replace this default, so the token variable is not set
    // in those runs.
    std::map<std::string, std::string> env = {{"VQ_E2E_TOKEN", kToken}};
  } cases[] = {
      {{"--inventory", dir.path, "--bundle", kBundle},
       "vq run: cannot read the inventory " + dir.path + ": Is a directory\n"},
      {with({"-f", dir.path}), "vq run: cannot read " + dir.path + ": Is a directory\n"},
      {{"--hostname", "h", "--token-file", dir.path, "--bundle", kBundle},
       "vq run: cannot read the token file " + dir.path + ": Is a directory\n"},
      {with({"--schema", dir.path, "--bundle", kBundle}),
       "vq run: cannot load the resource schema " + dir.path + ": cannot read schema " + dir.path +
           ": Is a directory (give another with --schema FILE)\n"},
      {with({"-f", "/dev/zero"}), "vq run: cannot read /dev/zero: not a regular file or a pipe\n"},
      {{"--hostname", "h", "--token-file", "/dev/zero", "--bundle", kBundle},
       "vq run: cannot read the token file /dev/zero: not a regular file or a pipe\n"},
      {with({"-f", bigQuery}), "vq run: cannot read " + bigQuery + ": larger than 64 MiB\n"},
      {{"--hostname", "h", "--token-file", bigToken, "--bundle", kBundle},
       "vq run: cannot read the token file " + bigToken + ": larger than 64 KiB\n"},
      {{"--hostname", "h", "--token-env", "VQ_E2E_BIG", "--bundle", kBundle},
       "vq run: the environment variable VQ_E2E_BIG holds more than 64 KiB\n",
       {{"VQ_E2E_BIG", std::string((64 << 10) + 1, 'a')}}},
      {{"--hostname", "h", "--token-file", blankToken, "--bundle", kBundle},
       "vq run: the token file " + blankToken + " is empty\n"},
      {{"--hostname", "h", "--token-env", "VQ_E2E_BLANK", "--bundle", kBundle},
       "vq run: the environment variable VQ_E2E_BLANK that should hold the token is empty\n",
       {{"VQ_E2E_BLANK", " \t "}}},
      {{"--inventory", fifo, "--bundle", kBundle},
       "vq run: cannot read the inventory " + fifo + ": nobody writes to the pipe (waited 3 s)\n"},
      {with({"-f", fifo}), "vq run: cannot read " + fifo + ": nobody writes to the pipe (waited 3 s)\n"},
      {{"--hostname", "h", "--token-file", fifo, "--bundle", kBundle},
       "vq run: cannot read the token file " + fifo + ": nobody writes to the pipe (waited 3 s)\n"},
  };
  std::vector<std::future<::Run>> runs;
  // Every case runs on its own thread. The three named-pipe cases each wait 3 s, and running side
  // by side they take that wait once rather than three times. The array outlives the futures, so
  // capturing c by reference holds.
  for (const auto& c : cases) runs.push_back(std::async(std::launch::async, [&c] { return Vq(c.args, c.env); }));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].args));
    ::Run r = runs[i].get();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, cases[i].err);
    EXPECT_EQ(r.out, "");
  }
}

// The query from a pipe: standard input (-f -) and a process substitution (-f <(...)), for
// `vq run` and `vq compile`; -k is --insecure.
TEST(VqRun, ReadsTheQueryFromAPipe) {
  auto sim = StartSim();
  // -k is given instead of --insecure, and the query is left to each case.
  const std::string run = std::string(VQ_PROGRAM) + " run --provider " + FORTIOS_PROVIDER + " --hostname " +
                          sim->address() + " --token-env VQ_E2E_TOKEN -k";
  const std::string answer = sim->address() + " (FortiOS v7.4.5)\n  fortios.system.global.hostname: \"FG\"\n";
  struct Case {
    std::string command, out;
  } cases[] = {
      {"echo fortios.system.global.hostname | " + run + " -f -", answer},
      {run + " -f <(echo fortios.system.global.hostname)", answer},
      {"echo '1 + 1' | " + std::string(VQ_PROGRAM) + " compile -f - >/dev/null && echo compiled", "compiled\n"},
      {std::string(VQ_PROGRAM) + " compile -f <(echo '1 + 1') >/dev/null && echo compiled", "compiled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Runs under bash, because <(...) is bash syntax.
    auto r = RunProgram("/bin/bash", {"-c", c.command}, {{"VQ_E2E_TOKEN", kToken}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Answers that cannot be written (a full disk) end with exit status 1, not 0.
TEST(VqRun, FailedWriteExitsOne) {
  auto sim = StartSim();
  // Writing to /dev/full fails, as on a full disk.
  auto r = RunProgram("/bin/bash",
                      {"-c", std::string(VQ_PROGRAM) + " run --provider " + FORTIOS_PROVIDER + " --hostname " +
                                 sim->address() + " --token-env VQ_E2E_TOKEN --insecure --bundle " + kBundle +
                                 " >/dev/full"},
                      {{"VQ_E2E_TOKEN", kToken}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "vq run: cannot write the answers to standard output\n");
}

// An inventory that vq refuses as a whole, exit status 2, before any device or store is asked.
TEST(VqRun, RefusesBadInventories) {
  TempDir dir;
  // The first argument is the whole key line, such as "name: fw" or "id: a1". That lets a case
  // leave out the name, or give the key twice with "name: fw\n      name: gw".
  const auto asset = [](const std::string& name, const std::string& host, const std::string& credential) {
    return "    - " + name + "\n      connections:\n        - type: fortios\n          host: " + host +
           "\n          credentials:\n            - " + credential + "\n";
  };
  const std::string inlineToken = "password: x";
  // A 204800-byte scalar (200 << 10) under an anchor, referenced by 1500 aliases. Expanded, that
  // is 307200000 bytes, far past the 32 MiB limit.
  std::string bomb = "metadata:\n  name: &n " + std::string(200 << 10, 'x') + "\n  labels:\n";
  for (int i = 0; i < 1500; ++i) bomb += "    k" + std::to_string(i) + ": *n\n";
  struct Case {
    std::string name, yaml, err;
    std::map<std::string, std::string> env = {};
  } cases[] = {
      {"duplicate name", "spec:\n  assets:\n" + asset("name: fw", "h1", inlineToken) + asset("name: fw", "h2", inlineToken),
       "line 9: spec.assets[1]: the name \"fw\" is already the name of spec.assets[0]"},
      {"same host, no names", "spec:\n  assets:\n" + asset("id: a1", "h1", inlineToken) + asset("id: a2", "h1", inlineToken),
       "vq run: spec.assets[1] answers as \"h1\", as spec.assets[0] does; give each asset a name of its own\n"},
      {"duplicate key", "spec:\n  assets:\n" + asset("name: fw\n      name: gw", "h1", inlineToken),
       "line 4: spec.assets[0].name: the key is given twice (first on line 3)"},
      {"empty asset", "spec:\n  assets:\n" + asset("name: fw", "h1", inlineToken) + "    - ~\n",
       "line 9: spec.assets[1]: an empty entry"},
      {"aliases", bomb, "the document expands to more than 32 MiB (aliases included)"},
      {"unset env", "spec:\n  assets:\n" + asset("name: fw", "h1", "type: env\n              env: VQ_E2E_UNSET"),
       "vq run: the environment variable VQ_E2E_UNSET of spec.assets[0] (\"fw\") is not set\n"},
      {"blank env",
       "spec:\n  assets:\n" + asset("name: fw", "h1", inlineToken) +
           asset("name: gw", "h2", "secret_id: gw-token\n              type: env\n              env: VQ_E2E_BLANK"),
       "vq run: the environment variable VQ_E2E_BLANK of spec.assets[1] (\"gw\") is blank\n",
       {{"VQ_E2E_BLANK", "  "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("inventory.yaml", c.yaml);
    auto r = Vq({"--inventory", path, "--bundle", kBundle}, c.env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // The expected text's opening picks the check. "vq run: " means the whole of stderr. "line "
    // means the message is wrapped as an inventory read error. Anything else only has to appear in
    // stderr.
    if (c.err.rfind("vq run: ", 0) == 0) {
      EXPECT_EQ(r.err, c.err);
    } else if (c.err.rfind("line ", 0) == 0) {
      EXPECT_EQ(r.err, "vq run: cannot read the inventory " + path + ": " + c.err + "\n");
    } else if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

// A loopback port that takes connections and never answers.
struct SilentPort {
  // Port 0 lets the kernel choose the port, and getsockname reads back the port it chose.
  // Connections complete in the listen backlog but are never accepted or answered. port stays 0
  // when any step fails, and the tests check for that.
  int fd = -1, port = 0;
  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 64) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  // Closing the socket ends the listener once the test is done.
  ~SilentPort() { ::close(fd); }
};

// Secrets in a store that never answers: each asset's read ends with its own --timeout, side by
// side with the others, and the asset whose token is in the inventory answers.
TEST(VqRun, SecretsAreReadWithinTheAssetsTime) {
  auto sim = StartSim();
  SilentPort store;
  ASSERT_NE(store.port, 0);
  TempDir dir;
  std::string inv = dir.Write("inventory.yaml", R"(spec:
  vault:
    name: silent
    type: hashicorp-vault
    options:
      url: http://127.0.0.1:)" + std::to_string(store.port) + R"(
      token: vault-token
  assets:
    - name: fw-1
      connections:
        - {type: fortios, host: 127.0.0.1, port: )" + std::to_string(sim->port()) + R"(, insecure: true, credentials: [{secret_id: s1}]}
    - name: fw-2
      connections:
        - {type: fortios, host: 127.0.0.1, port: )" + std::to_string(sim->port()) + R"(, insecure: true, credentials: [{secret_id: s2}]}
    - name: fw-ok
      connections:
        - {type: fortios, host: 127.0.0.1, port: )" + std::to_string(sim->port()) + R"(, insecure: true, credentials: [{password: )" + kToken + R"(}]}
)");
  // Three at a time, so all three assets run together, each with 1 s.
  auto r = Vq({"--inventory", inv, "--parallel", "3", "--timeout", "1", "--format", "json", "--bundle", kBundle});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto q = line.find('"', 11);
    lines[line.substr(11, q - 11)] = line;
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines["fw-ok"].find("\"value\": \"FG\""), std::string::npos) << lines["fw-ok"];
  for (const char* name : {"fw-1", "fw-2"}) {
    // name[3] is the digit of "fw-1" or "fw-2", giving the secret ids s1 and s2.
    std::string id = std::string("s") + name[3];
    EXPECT_NE(lines[name].find("\"error\": \"secret \\\"" + id +
                               "\\\" was not read from the vault \\\"silent\\\" within --timeout 1 s: "),
              std::string::npos)
        << lines[name];
  }
}

// Each asset's answers reach a pipe as soon as that asset is done: the quick asset's line is read
// while the other asset still waits for its secret from a store that never answers.
TEST(VqRun, StreamsEachAssetsAnswers) {
  auto sim = StartSim();
  SilentPort store;
  ASSERT_NE(store.port, 0);
  TempDir dir;
  const std::string port = std::to_string(sim->port());
  std::string inv = dir.Write("inventory.yaml", R"(spec:
  vault: {name: silent, type: hashicorp-vault, options: {url: "http://127.0.0.1:)" + std::to_string(store.port) + R"("}}
  assets:
    - name: fw-waiting
      connections:
        - {type: fortios, host: 127.0.0.1, port: )" + port + R"(, insecure: true, credentials: [{secret_id: s1}]}
    - name: fw-quick
      connections:
        - {type: fortios, host: 127.0.0.1, port: )" + port + R"(, insecure: true, credentials: [{password: )" + kToken + R"(}]}
)");
  // vq is started with fork and execl so that the test reads its stdout as lines arrive, not after
  // it exits.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(VQ_PROGRAM, VQ_PROGRAM, "run", "--provider", FORTIOS_PROVIDER, "--inventory", inv.c_str(), "--timeout",
            "120", "--format", "json", "--bundle", kBundle.c_str(), static_cast<char*>(nullptr));
    // 127 is reached only when execl fails.
    _exit(127);
  }
  ::close(out[1]);
  std::string got;
  // Reads byte by byte up to the first newline, which is the first JSON line.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') got += c;
  int ws = 0;
  // WNOHANG answers 0 while vq still runs. That proves the quick asset's line came before the run
  // ended, since fw-waiting cannot finish within 120 s. vq is then stopped and reaped.
  bool running = ::waitpid(pid, &ws, WNOHANG) == 0;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &ws, 0);
  ::close(out[0]);
  EXPECT_TRUE(running);
  EXPECT_EQ(got.rfind("{\"asset\": \"fw-quick\"", 0), 0u) << got;
}

// Installed, the schema is in <prefix>/share/fortios-provider/ beside <prefix>/bin/vq: vq finds it
// there (a query that reads a resource compiles only with it).
TEST(VqCompile, FindsTheInstalledSchema) {
  // The build folder of vq, where the built schema file sits beside it.
  const std::string bin = std::string(VQ_PROGRAM).substr(0, std::string(VQ_PROGRAM).rfind('/'));
  TempDir prefix;
  ASSERT_EQ(::mkdir((prefix.path + "/bin").c_str(), 0700), 0);
  // A hard link gives vq the path prefix/bin/vq. A hard link cannot cross file systems, and then
  // the test is skipped.
  if (::link(VQ_PROGRAM, (prefix.path + "/bin/vq").c_str()) != 0) GTEST_SKIP() << "cannot link vq: " << errno;
  const std::string query = "fortios.system.global.hostname";
  auto before = RunProgram(prefix.path + "/bin/vq", {"compile", query});
  // Before the schema is placed, compiling a query that reads a resource ends with status 2.
  EXPECT_EQ(before.status, 2) << before.err;
  ASSERT_EQ(::mkdir((prefix.path + "/share").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((prefix.path + "/share/fortios-provider").c_str(), 0700), 0);
  // The built schema is copied to prefix/share/fortios-provider/.
  std::ifstream schema(bin + "/fortios.schema.json");
  std::ofstream(prefix.path + "/share/fortios-provider/fortios.schema.json") << schema.rdbuf();
  auto after = RunProgram(prefix.path + "/bin/vq", {"compile", query});
  EXPECT_EQ(after.status, 0) << after.err;
}

// The children of a process.
std::vector<int> ChildrenOf(int pid) {
  // Scans /proc for processes whose parent is pid. The stat line is read after the last ')',
  // because the command name in parentheses may hold spaces or parentheses. Next come the state
  // and then the parent pid.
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

// False when the stat file is gone or empty, or when the state letter after ") " is Z, a zombie
// not yet reaped.
bool Alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

// A reader that leaves after the first answer: vq asks no more devices, ends the ones on their
// way with the provider and exits 1, leaving no provider and no socket folder.
TEST(VqRun, ClosedOutputStopsTheRun) {
  auto sim = StartSim();
  fortios_sim::Response slow;
  // Each read of the global table waits 300 ms, so the run is still busy with early assets when
  // the reader leaves.
  slow.delay = 300ms;
  std::ifstream global("tests/fixtures/fortios/cmdb-system-global-v602.json");
  slow.body.assign(std::istreambuf_iterator<char>(global), {});
  ASSERT_FALSE(slow.body.empty());
  sim->SetResponse("/api/v2/cmdb/system/global", slow);
  // With 60 assets the request bound below is 60 / 3 = 20 reads.
  constexpr int kAssets = 60;
  TempDir dir, tmp;
  std::string inv = dir.Write("inventory.yaml", Fleet(*sim, kAssets));
  std::string errPath = dir.path + "/stderr";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    // stderr goes to a file so that vq's message can be compared after it exits.
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    ::execl(VQ_PROGRAM, VQ_PROGRAM, "run", "--provider", FORTIOS_PROVIDER, "--inventory", inv.c_str(), "--parallel",
            "2", "--format", "json", "--bundle", kBundle.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  // The provider is looked up while vq still runs. Closing the read end afterwards makes vq's next
  // write to stdout fail.
  std::vector<int> providers = ChildrenOf(pid);
  ::close(out[0]);
  // Bounded only so that a vq that goes on cannot hang the test.
  int ws = 0;
  // Polls every 10 ms for up to 60 s.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(pid, &ws, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // Neither exited nor killed by a signal means vq is still running, so it is killed and reaped.
  if (!WIFEXITED(ws) && !WIFSIGNALED(ws)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &ws, 0);
  }
  EXPECT_EQ(first.rfind("{\"asset\": \"fw-", 0), 0u) << first;
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << ws;
  std::ifstream errFile(errPath);
  std::string err((std::istreambuf_iterator<char>(errFile)), {});
  EXPECT_EQ(err, "vq run: cannot write the answers to standard output\n");
  // The fleet would read the table once per asset; the run stopped with the first few.
  EXPECT_LT(sim->RequestCount("/api/v2/cmdb/system/global"), size_t{kAssets / 3});
  // vq starts one provider for the whole run, and it must be gone once vq has ended.
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_FALSE(Alive(providers[0]));
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

// Threads that cannot start (a process limit): vq says so and exits 1 instead of aborting, and
// the workers that did start are stopped before any device is asked; nothing is left behind.
TEST(VqRun, ThreadThatCannotStartEndsTheRun) {
  auto sim = StartSim();
  TempDir dir;
  std::string inv = dir.Write("inventory.yaml", Fleet(*sim, 4));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Taken by vq from its environment. "0" fails the first thread start, and "2" lets two start
    // and fails the third.
    const char* starts;  // VQ_THREAD_STARTS_LEFT
  } cases[] = {
      {"the one device's worker", {"--hostname", sim->address(), "--token-env", "VQ_E2E_TOKEN", "--insecure"}, "0"},
      {"the first worker of four", {"--inventory", inv, "--parallel", "4"}, "0"},
      {"the third worker of four", {"--inventory", inv, "--parallel", "4"}, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    sim->ClearRequests();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--bundle", kBundle});
    // Each case gets its own TMPDIR, so the check for leftovers sees only this run's socket
    // folder.
    auto r = Vq(args, {{"VQ_E2E_TOKEN", kToken}, {"VQ_THREAD_STARTS_LEFT", c.starts}, {"TMPDIR", tmp.path}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vq run: cannot start a thread: Resource temporarily unavailable\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // No read of the global table means every worker that did start was stopped before it asked
    // its device.
    EXPECT_EQ(sim->RequestCount("/api/v2/cmdb/system/global"), 0u);
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
  }
}

// Whether a provider that ran with its socket folder in `base` is still alive.
bool ProviderLeft(const std::string& base) {
  // Finds processes whose environment gives PLUGIN_UNIX_SOCKET_DIR under base. The "/" after base
  // keeps a folder whose name only begins with base from matching. An environ file that cannot be
  // read gives an empty string and no match.
  bool left = false;
  if (DIR* d = ::opendir("/proc")) {
    while (auto* e = ::readdir(d)) {
      int p = std::atoi(e->d_name);
      if (p <= 0) continue;
      std::ifstream environ("/proc/" + std::to_string(p) + "/environ");
      std::string env((std::istreambuf_iterator<char>(environ)), {});
      if (env.find("PLUGIN_UNIX_SOCKET_DIR=" + base + "/") != std::string::npos && Alive(p)) left = true;
    }
    ::closedir(d);
  }
  return left;
}

// Every thread start of vq failing from the Nth on, gRPC's own among them (a preloaded
// pthread_create, which binds root too, unlike a process limit): for each N from none up to the
// first that answers, vq exits 1 saying so, leaving no provider and no socket folder. A vq that
// waits for ever on a thread gRPC could not start is killed by RunToExit and fails its case.
TEST(VqRun, EndsWheneverAThreadCannotStart) {
  auto sim = StartSim();
  constexpr int kMostStarts = 200;
  int n = 0;
  // Tries n = 0, 1, 2 and so on, and stops at the first n that lets vq answer, or after 200.
  for (; n <= kMostStarts; ++n) {
    SCOPED_TRACE("thread starts allowed: " + std::to_string(n));
    TempDir tmp;
    // The preloaded library makes every pthread_create after the first n answer EAGAIN.
    auto r = Vq({"--hostname", sim->address(), "--token-env", "VQ_E2E_TOKEN", "--insecure", "--bundle", kBundle},
                {{"VQ_E2E_TOKEN", kToken},
                 {"TMPDIR", tmp.path},
                 {"LD_PRELOAD", FAIL_THREAD_STARTS},
                 {"FAIL_THREAD_STARTS_AFTER", std::to_string(n)}});
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
    EXPECT_FALSE(ProviderLeft(tmp.path));
    if (r.status == 0) {
      EXPECT_EQ(r.out, sim->address() + " (FortiOS v7.4.5)\n  fortios.system.global.hostname: \"FG\"\n");
      break;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot start a thread"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Stops at the first n that fails, so one fault does not repeat for every larger n.
    if (HasFailure()) break;
  }
  // Without a single thread vq cannot answer: the preload did make starts fail.
  EXPECT_GT(n, 0);
  // n ends at 201 only when no run answered.
  EXPECT_LE(n, kMostStarts);
}

// A host (vq or testhost) stopped by SIGTERM while the device is slow to answer: it exits within
// a few seconds, and soon after neither its provider nor the provider's socket is left. While it
// waits, the provider's command line holds no token.
TEST(HostLifecycle, SignalEndsTheProvider) {
  auto sim = StartSim();
  fortios_sim::Response slow;
  // Each read of the global table waits 6 s, so the signal arrives while the provider waits for
  // the device.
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
    // The child sends its output to /dev/null and sets TMPDIR and the token variable for itself
    // before execv. testhost is given the token on its own command line.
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
    // Waits until the device has been asked, so that the provider is in the middle of a request
    // when the signal comes.
    while (sim->RequestCount("/api/v2/cmdb/system/global") == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_GT(sim->RequestCount("/api/v2/cmdb/system/global"), 0u);
    std::vector<int> providers = ChildrenOf(pid);
    ASSERT_EQ(providers.size(), 1u);
    // The provider's arguments, NUL-separated. The token must not be among them.
    std::ifstream cmdline("/proc/" + std::to_string(providers[0]) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_EQ(args.find(kToken), std::string::npos);
    EXPECT_FALSE(tmp.Entries().empty());  // the provider's socket folder

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto start = std::chrono::steady_clock::now();
    int ws = 0;
    // Polls for up to 10 s, but expects the host to have ended within 5 s.
    while (::waitpid(pid, &ws, WNOHANG) == 0 && std::chrono::steady_clock::now() - start < 10s)
      std::this_thread::sleep_for(10ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The host must exit on its own with 128 + SIGTERM, which is 143, rather than die from the
    // signal.
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 128 + SIGTERM) << ws;
    // Gives the provider 2 s to end and remove its socket folder after the host has exited.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(Alive(providers[0]));
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
  }
}

// With the most detailed logging, the token shows up nowhere in what vq and the provider print.
TEST(VqRun, TokenNeverShown) {
  auto sim = StartSim();
  // Trace is the most detailed level, and it is passed on to the provider too.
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
  // The file is written without execute permission, so starting it is refused with permission
  // denied.
  std::string notExecutable = dir.Write("fortios", "not a program\n");
  const std::string usage =
      "Usage: testhost [--log-level LEVEL] [--provider-output] PROVIDER [--FLAG VALUE]...\n"
      "Run testhost --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    // Usage errors exit 2 and append the usage lines. A provider program that is missing or cannot
    // be run exits 1, with no usage.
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
  // The version line starts with "testhost", the project version and " (", and ends with a
  // newline.
  EXPECT_EQ(version.out.rfind(std::string("testhost ") + PROJECT_VERSION_TEXT + " (", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  auto help = RunProgram(TESTHOST_PROGRAM, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("Usage: testhost [--log-level LEVEL] [--provider-output] PROVIDER"), 0u) << help.out;
  // The usage is printed once: no second "Usage:" after the first.
  EXPECT_EQ(help.out.find("Usage:", 1), std::string::npos);
  for (const char* word : {"--log-level", "--provider-output", "--version", "default", "TMPDIR", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace

// ---- values: numbers in text fields ----

namespace {

// The simulated device writes PING's ICMP type as the number 8, as FortiOS does: the text field
// answers it as written.
TEST(VqRun, NumberInATextFieldAnswersItsText) {
  auto sim = StartSim();
  // icmptype is a text field, so the number 8 answers as the string "8". An absent icmpcode
  // answers as an empty string.
  ExpectAnswer(sim->address(), "fortios.firewall.serviceCustoms.where(name == \"PING\").map(icmptype)", "[\"8\"]");
  ExpectAnswer(sim->address(), "fortios.firewall.serviceCustoms.where(icmptype != \"\") { name icmptype icmpcode }",
               "[{\"icmptype\":\"8\",\"icmpcode\":\"\",\"name\":\"PING\"}]");
}

}  // namespace
