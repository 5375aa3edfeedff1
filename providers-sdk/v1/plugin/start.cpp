/*
 * Parses the command line for the log level, help and version, sets up the process logger, then
 * hands the provider to the serving layer. ParseFlags ends the process itself on help, version or
 * a bad flag, so Start only goes on with a level text. The options given to Serve register the
 * provider's gRPC service, the schemas for reflection, and the hooks run after the handshake, when
 * the host stops the plugin, and when calls overrun the stop grace.
 */
#include "providers-sdk/v1/plugin/start.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <grpcpp/server_builder.h>

#include "logger/logger.h"
#include "plugin.vt.h"
#include "providers-sdk/v1/plugin/grpc.h"
#include "providers-sdk/v1/plugin/handshake.h"

namespace plugin {
namespace {

// Keeps what follows the last slash: "/usr/bin/prov" gives "prov"; a name with no slash is
// returned whole.
std::string BaseName(const char* prog) {
  std::string_view p(prog);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string Usage(const char* prog, const ProgramInfo& info) {
  std::string u = "Usage of " + std::string(prog) + ":\n";
  if (!info.about.empty()) u += "\n" + info.about + "\n";
  u += R"(
Flags (one or two dashes; "-log-level=debug" and "-log-level debug" are alike):
  -log-level string
    	Log level (default "warn"): trace, debug, info, warn, error, fatal, panic or disabled
    	(any case), or a number from -128 to 127. An unknown level is reported and then every
    	entry is written.
  -version
    	Print the version and the commit it was built from, then exit
  -h, -help
    	Print this help, then exit
Arguments that are not flags are ignored.

Environment (set by the host):
  BASIC_PLUGIN               the handshake cookie; without it the program does not start
  PLUGIN_PROTOCOL_VERSIONS   protocol versions the host accepts ("1,2"); version 1 is served
  PLUGIN_UNIX_SOCKET_DIR     folder of the plugin socket (default: TMPDIR, else /tmp)
  TMPDIR                     folder of the plugin socket when PLUGIN_UNIX_SOCKET_DIR is empty
  PLUGIN_UNIX_SOCKET_GROUP   group (name or number) given to the socket, which is then 0660
  PLUGIN_CLIENT_CERT         the host's PEM certificate: serve mutual TLS to that client only
  PLUGIN_MULTIPLEX_GRPC      connection multiplexing; not offered, the handshake announces it
)";
  if (!info.more_help.empty()) u += "\n" + info.more_help + "\n";
  u += R"(
Exit status:
  0  the host stopped the plugin, or the host ended; help or version printed; the socket
     cannot be set up (the reason is on standard error, no handshake line)
  1  not started by a host (cookie missing or wrong); PLUGIN_CLIENT_CERT holds no
     certificate; the output pipes cannot be made; a fatal log entry
  2  a malformed or unknown flag
  4  no heartbeat from the host within the interval it asked for
Ended by SIGTERM, the program removes its socket and ends by that signal.
)";
  return u;
}

// Writes straight to descriptor 2 and ends with _exit, so no destructors or exit handlers run; an
// empty problem means a help request, printed alone.
[[noreturn]] void FlagExit(const char* prog, const ProgramInfo& info, const std::string& problem, int status) {
  std::string text = problem.empty() ? Usage(prog, info) : problem + "\n" + Usage(prog, info);
  (void)!::write(2, text.data(), text.size());
  _exit(status);
}

[[noreturn]] void PrintVersion(const char* prog, const ProgramInfo& info) {
  // With no version set, the base name stands in, as "prov (version unknown)".
  std::string text = (info.version.empty() ? BaseName(prog) + " (version unknown)" : info.version) + "\n";
  (void)!::write(1, text.data(), text.size());
  _exit(0);
}

// Reads "-log-level VALUE", "-log-level=VALUE" (one or two dashes), the version flag and the
// help flag. Parsing ends at the first argument that is not a flag, or after "--"; the rest is
// ignored.
std::string ParseFlags(int argc, char** argv, const ProgramInfo& info) {
  const char* prog = argc > 0 ? argv[0] : "provider";
  std::string level = "warn";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" or an argument not starting with a dash ends parsing.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    // Rejects names such as "---x" or "--=debug", where a third dash or an '=' follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      FlagExit(prog, info, "bad flag syntax: " + std::string(arg), 2);
    }
    std::string_view value;
    bool has_value = false;
    // Splits at the first '=': "--log-level=debug" gives name "log-level" and value "debug";
    // "-log-level=" gives an empty value that still counts as given.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Checked before any value is looked at, so "-help=x" still prints help with status 0.
    if (name == "help" || name == "h") FlagExit(prog, info, "", 0);
    if (name == "version") {
      if (has_value) FlagExit(prog, info, "flag takes no value: -version", 2);
      PrintVersion(prog, info);
    }
    if (name != "log-level") FlagExit(prog, info, "flag provided but not defined: -" + std::string(name), 2);
    if (!has_value) {
      if (i + 1 >= argc) FlagExit(prog, info, "flag needs an argument: -log-level", 2);
      // The next argument is taken as the value even when it starts with a dash.
      value = argv[++i];
    }
    // When the flag is repeated, the last one wins.
    level = std::string(value);
  }
  return level;
}

}  // namespace

serving::HandshakeConfig PluginHandshake() { return {kProtocolVersion, kCookieKey, kCookieValue}; }

void Start(int argc, char** argv, ProviderPlugin* provider) { Start(argc, argv, provider, ProgramInfo{}); }

void Start(int argc, char** argv, ProviderPlugin* provider, const ProgramInfo& info) {
  serving::LeaveOutLockOrderChecks();
  logger::CliCompactLogger(logger::ProcessLogWriter());
  std::string level_text = ParseFlags(argc, argv, info);
  std::string level_name;
  // An unparsable level leaves the global level as it was and level_name empty, so the debug line
  // below names no level.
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
  // Runs inside Serve while the server is built; the service is kept in Start's frame, so it
  // outlives Serve as the option requires.
  opts.register_plugin = [&](grpc::ServerBuilder& builder, serving::Broker& broker) {
    server = std::make_unique<GRPCServer>(provider, &broker);
    builder.RegisterService(server.get());
  };
  // The provider protocol's schema and its imports, for reflection.
  opts.register_descriptors = [] { vt::gen::Register_plugin_proto(); };
  opts.after_handshake = info.after_handshake;
  opts.on_stop = [provider] { provider->Stopping(); };
  // Buffered log entries are written before the process ends without waiting for calls that
  // overran the stop grace.
  opts.exit_now = [] {
    logger::ProcessLogWriter().Flush();
    _exit(0);
  };
  serving::Serve(opts);
  // Reached only when Serve returns, after the host stopped the plugin or the socket could not be
  // set up.
  logger::ProcessLogWriter().Flush();
}

}  // namespace plugin
