// Start turns the process into a plugin of the host: it installs the console logger, reads
// the flags ("log-level", "version", "help") and serves the provider as the single plugin "provider" until the host
// stops it.
#pragma once

#include <functional>
#include <string>

#include "providers-sdk/v1/plugin/service.h"
#include "providers-sdk/v1/plugin/serving/serving.h"

namespace plugin {

// The handshake the host and every provider share.
serving::HandshakeConfig PluginHandshake();

// What a provider program adds to the flags every provider takes: its version line (printed by
// "-version") and, for "-help", a paragraph about itself before the flags and one after the
// common environment variables (its connection flags, its own variables).
struct ProgramInfo {
  std::string version;
  std::string about;
  std::string more_help;
  // Run once right after the handshake line (the host no longer waits), while calls may already
  // arrive: it must be safe beside them.
  std::function<void()> after_handshake;
};

void Start(int argc, char** argv, ProviderPlugin* provider);
void Start(int argc, char** argv, ProviderPlugin* provider, const ProgramInfo& info);

}  // namespace plugin
