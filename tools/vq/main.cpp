// vq: the query command. `vq compile` turns query text into compiled code; `vq run` runs it
// against a FortiOS device or every asset of an inventory through the provider.
#include <CLI/CLI.hpp>
#include <iostream>

#include "project_version.h"
#include "providers-sdk/v1/plugin/serving/serving.h"
#include "tools/vq/commands.h"
#include "utils/huge_pages.h"

int main(int argc, char** argv) {
  // Before any thread: the answers of large list fields are decoded on the workers' threads into
  // heap room made ready for them, on huge pages, instead of a page at a time (see
  // vt::grpcglue::Deserialize).
  (void)utils::PreferHeapForLargeBlocks();
  plugin::serving::LeaveOutLockOrderChecks();
  CLI::App app{"vq: compile queries and run them against FortiOS devices"};
  app.name("vq");
  // At most one command; with none, the bad flag (if any) is what CLI11 names.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", PROJECT_VERSION_LINE("vq"));
  app.footer("Exit status: 0 every query answered, 1 a query or asset failed, 2 bad input.");
  vq::Command compile = vq::AddCompileCommand(app);
  vq::Command run = vq::AddRunCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  if (app.got_subcommand("compile")) return compile();
  if (app.got_subcommand("run")) return run();
  std::cerr << "vq: give a command, compile or run; see vq --help\n";
  return 2;
}
