#include "providers-sdk/v1/plugin/start.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <grpcpp/server_builder.h>

#include "logger/logger.h"
#include "providers-sdk/v1/plugin/grpc.h"
#include "providers-sdk/v1/plugin/handshake.h"

namespace plugin {
namespace {

std::string Usage(const char* prog) {
  return std::string("Usage of ") + prog + ":\n  -log-level string\n    \tLog level (default \"warn\")\n";
}

[[noreturn]] void FlagExit(const char* prog, const std::string& problem, int status) {
  std::string text = problem.empty() ? Usage(prog) : problem + "\n" + Usage(prog);
  (void)!::write(2, text.data(), text.size());
  _exit(status);
}

// Reads "-log-level VALUE", "-log-level=VALUE" (one or two dashes) and the help flag. Parsing
// ends at the first argument that is not a flag, or after "--"; the rest is ignored.
std::string ParseFlags(int argc, char** argv) {
  const char* prog = argc > 0 ? argv[0] : "provider";
  std::string level = "warn";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') FlagExit(prog, "bad flag syntax: " + std::string(arg), 2);
    std::string_view value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "help" || name == "h") FlagExit(prog, "", 0);
    if (name != "log-level") FlagExit(prog, "flag provided but not defined: -" + std::string(name), 2);
    if (!has_value) {
      if (i + 1 >= argc) FlagExit(prog, "flag needs an argument: -log-level", 2);
      value = argv[++i];
    }
    level = std::string(value);
  }
  return level;
}

}  // namespace

serving::HandshakeConfig PluginHandshake() { return {kProtocolVersion, kCookieKey, kCookieValue}; }

void Start(int argc, char** argv, ProviderPlugin* provider) {
  logger::CliCompactLogger(logger::ProcessLogWriter());
  std::string level_text = ParseFlags(argc, argv);
  std::string level_name;
  if (auto level = logger::ParseLevel(level_text)) {
    logger::SetGlobalLevel(*level);
    level_name = logger::LevelName(*level);
  } else {
    logger::Warn().Msgf("Failed parsing log level: {}", level_text);
  }
  logger::Debug().Msgf("Log level set to {}", level_name);

  std::unique_ptr<GRPCServer> server;
  serving::ServeOptions opts;
  opts.handshake = PluginHandshake();
  opts.register_plugin = [&](grpc::ServerBuilder& builder, serving::Broker& broker) {
    server = std::make_unique<GRPCServer>(provider, &broker);
    builder.RegisterService(server.get());
  };
  opts.on_stop = [provider] { provider->Stopping(); };
  opts.exit_now = [] {
    logger::ProcessLogWriter().Flush();
    _exit(0);
  };
  serving::Serve(opts);
  logger::ProcessLogWriter().Flush();
}

}  // namespace plugin
