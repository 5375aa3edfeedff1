// fortios-sim: runs the simulated FortiOS device until interrupted.
//   fortios-sim [--port N] [--profile v600|v624|v7] [--token T] [--fixtures DIR] [--policies N]
//               [--policy-shape compact|captured]
// --policies N serves a generated table of N policies: compact records (28 keys) by default, or
// records with every key of the captured full policy record (--policy-shape captured).
// Prints "listening on HOST:PORT" once it serves.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tools/fortios-sim/sim.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
  fortios_sim::Options opts;
  size_t policies = 0;
  bool captured_shape = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") {
      opts.port = std::stoi(value);
    } else if (flag == "--profile") {
      opts.profile = value == "v600" ? fortios_sim::Profile::V600
                     : value == "v624" ? fortios_sim::Profile::V624
                                       : fortios_sim::Profile::V7;
    } else if (flag == "--token") {
      opts.token = value;
    } else if (flag == "--fixtures") {
      opts.fixtures_dir = value;
    } else if (flag == "--policies") {
      policies = std::stoul(value);
    } else if (flag == "--policy-shape" && (value == "compact" || value == "captured")) {
      captured_shape = value == "captured";
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  auto sim = fortios_sim::Simulator::Start(opts);
  if (!sim) {
    std::fprintf(stderr, "fortios-sim: %s\n", sim.error().Message().c_str());
    return 1;
  }
  if (policies > 0 && captured_shape) {
    auto table = fortios_sim::GenerateCapturedPolicies(policies, opts.fixtures_dir);
    if (!table) {
      std::fprintf(stderr, "fortios-sim: %s\n", table.error().Message().c_str());
      return 1;
    }
    (*sim)->SetBody("/api/v2/cmdb/firewall/policy", std::move(*table));
  } else if (policies > 0) {
    (*sim)->SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(policies));
  }
  std::signal(SIGINT, [](int) { stop = 1; });
  std::signal(SIGTERM, [](int) { stop = 1; });
  std::printf("listening on %s\n", (*sim)->address().c_str());
  std::fflush(stdout);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*sim)->Stop();
  return 0;
}
