#include "tools/vq/commands.h"

#include <iostream>

namespace vq {

Command AddRunCommand(CLI::App& app) {
  app.add_subcommand("run", "run a query against a FortiOS device or an inventory");
  return [] {
    std::cerr << "vq run: not built yet\n";
    return 2;
  };
}

}  // namespace vq
