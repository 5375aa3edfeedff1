// fortios-sim: runs the simulated FortiOS device until interrupted; `fortios-sim --help` lists
// the options. Prints "listening on HOST:PORT" once it serves. Exit status 2 for a bad command
// line, 1 when the device cannot start.
//
// Its answers come from the folder given with --fixtures, else from the data folder beside the
// executable (installed or in the build tree), else from tests/fixtures/fortios below the
// working directory.
//
// The policy table it serves: the profile's own by default; with --policies N a generated table
// of N policies, compact records (28 keys) or records with every key of the captured full policy
// record (--policy-shape captured); with --body FILE the file as it is (a captured or generated
// answer), so that anyone can read a given body through the provider.
//
// With --fault MODE it is a bad device instead, for trying a fleet: silent (accepts connections
// and never answers), plain-http or garbage (answers the TLS hello with plain HTTP, or with bytes
// that are neither), slow (answers every request over TLS, one byte a second).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "project_version.h"
#include "tools/fortios-sim/raw_device.h"
#include "tools/fortios-sim/sim.h"

namespace {

volatile std::sig_atomic_t stop = 0;
constexpr char kPolicyPath[] = "/api/v2/cmdb/firewall/policy";

}  // namespace

int main(int argc, char** argv) {
  fortios_sim::Options opts;
  std::string profile = "v7", shape = "compact", body_file, fault;
  size_t policies = 0;

  opts.fixtures_dir.clear();
  CLI::App app{"The simulated FortiOS device: serves the REST API over HTTPS on the loopback interface until "
               "interrupted, and prints \"listening on HOST:PORT\" once it serves."};
  app.name("fortios-sim");
  app.set_version_flag("--version", PROJECT_VERSION_LINE("fortios-sim"));
  app.add_option("--port", opts.port, "port to listen on (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--profile", profile,
                 "the device's firmware and answers: v600 (6.0.0), v624 (6.2.4) or v7 (7.4.5)")
      ->check(CLI::IsMember({"v600", "v624", "v7"}))
      ->capture_default_str();
  app.add_option("--token", opts.token, "the API token the device accepts")->capture_default_str();
  app.add_option("--fixtures", opts.fixtures_dir,
                 "the folder of the device's answers [default: " + fortios_sim::FindFixturesDir() + "]")
      ->check(CLI::ExistingDirectory);
  auto* generated =
      app.add_option("--policies", policies, "serve a generated table of N policies (0: the profile's own)")
          ->capture_default_str();
  app.add_option("--policy-shape", shape, "the generated policies' records")
      ->check(CLI::IsMember({"compact", "captured"}))
      ->capture_default_str();
  app.add_option("--body", body_file, "serve FILE as the policy table (default: the profile's own)")
      ->check(CLI::ExistingFile)
      ->excludes(generated);
  app.add_option("--fault", fault,
                 "be a bad device instead: silent (accepts connections, never answers), plain-http or garbage "
                 "(answers the TLS hello in plain HTTP, or with bytes that are neither), slow (answers over TLS "
                 "one byte a second)")
      ->check(CLI::IsMember({"silent", "plain-http", "garbage", "slow"}))
      ->excludes(generated)
      ->excludes("--body");
  app.footer(
      "Environment: none read.\n"
      "Exit status: 0 stopped by SIGINT or SIGTERM (or --help, --version), 1 the device cannot start "
      "(a missing answer file, a port in use), 2 a bad command line.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;  // --help and --version end with 0
  }
  if (opts.fixtures_dir.empty()) opts.fixtures_dir = fortios_sim::FindFixturesDir();
  opts.profile = profile == "v600"   ? fortios_sim::Profile::V600
                 : profile == "v624" ? fortios_sim::Profile::V624
                                     : fortios_sim::Profile::V7;

  // A client that hangs up mid-answer must not end the device.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, [](int) { stop = 1; });
  std::signal(SIGTERM, [](int) { stop = 1; });
  if (!fault.empty()) {
    using fortios_sim::Fault;
    const Fault mode = fault == "silent"       ? Fault::kSilent
                       : fault == "plain-http" ? Fault::kPlainHttp
                       : fault == "garbage"    ? Fault::kGarbage
                                               : Fault::kSlow;
    auto dev = fortios_sim::RawDevice::Start(mode, opts.port);
    if (!dev) {
      std::fprintf(stderr, "fortios-sim: %s\n", dev.error().Message().c_str());
      return 1;
    }
    std::printf("listening on %s\n", (*dev)->address().c_str());
    std::fflush(stdout);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*dev)->Stop();
    return 0;
  }

  std::string body;
  if (!body_file.empty()) {
    std::ifstream in(body_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "fortios-sim: cannot read %s\n", body_file.c_str());
      return 1;
    }
    body = std::move(text).str();
  }

  auto sim = fortios_sim::Simulator::Start(opts);
  if (!sim) {
    std::fprintf(stderr, "fortios-sim: %s\n", sim.error().Message().c_str());
    return 1;
  }
  if (!body_file.empty()) {
    (*sim)->SetBody(kPolicyPath, std::move(body));
  } else if (policies > 0 && shape == "captured") {
    auto table = fortios_sim::GenerateCapturedPolicies(policies, opts.fixtures_dir);
    if (!table) {
      std::fprintf(stderr, "fortios-sim: %s\n", table.error().Message().c_str());
      return 1;
    }
    (*sim)->SetBody(kPolicyPath, std::move(*table));
  } else if (policies > 0) {
    (*sim)->SetBody(kPolicyPath, fortios_sim::GeneratePolicies(policies));
  }
  std::printf("listening on %s\n", (*sim)->address().c_str());
  std::fflush(stdout);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*sim)->Stop();
  return 0;
}
