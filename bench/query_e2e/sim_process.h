// A fortios-sim process for the end-to-end benchmarks: started with a generated table of
// captured-shape policies, its address read from its "listening on" line.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace bench_e2e {

struct SimProcess {
  pid_t pid = -1;
  std::string address;  // empty when the simulator did not start
};

inline SimProcess StartSimProcess(const std::string& sim, size_t policies) {
  int out[2];
  SimProcess s;
  if (::pipe(out) != 0) return s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::string n = std::to_string(policies);
    ::execl(sim.c_str(), sim.c_str(), "--policies", n.c_str(), "--policy-shape", "captured", nullptr);
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.rfind("listening on ", 0) == 0) s.address = line.substr(13);
  return s;
}

}  // namespace bench_e2e
