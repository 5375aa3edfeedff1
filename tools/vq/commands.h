// The subcommands of vq. Each adds itself to the command line and, once parsed, runs and answers
// the process's exit status: 0 done, 1 a query or asset failed, 2 bad input.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace vq {

// The subcommand's work, run after parsing when the subcommand was named.
using Command = std::function<int()>;

// `vq compile`: query text to a CodeBundle in its protobuf JSON form (compile.cpp).
Command AddCompileCommand(CLI::App& app);
// `vq run`: compile, start the provider, run against a device or an inventory (run.cpp).
Command AddRunCommand(CLI::App& app);

}  // namespace vq
