// Runs a helper program (the "pass" password manager and the tools it calls) without a shell:
// arguments as a list, extra environment entries, data written to its standard input (so no
// secret ever appears in an argument list), its standard output collected, a deadline after
// which the child is killed by its process id.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "utils/error.h"

namespace vault::internal {

struct ProcessResult {
  int exit_status = -1;  // the exit status, or -1 when the child was killed by a signal
  std::string out;       // standard output
  std::string err;       // standard error (for debug logs; never holds input)
};

// Runs argv[0] (searched in PATH) with the process environment plus `env` (which overrides).
// Fails when the program cannot be started or does not finish before `deadline`.
utils::Expected<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::string>& env, const std::string& input,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace vault::internal
