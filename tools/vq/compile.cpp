#include "tools/vq/commands.h"

#include <iostream>

namespace vq {

Command AddCompileCommand(CLI::App& app) {
  app.add_subcommand("compile", "compile query text to a CodeBundle (protobuf JSON) on standard output");
  return [] {
    std::cerr << "vq compile: not built yet\n";
    return 2;
  };
}

}  // namespace vq
