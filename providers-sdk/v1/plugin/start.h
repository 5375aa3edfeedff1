// Start turns the process into a plugin of the host: it installs the console logger, reads
// the flag "log-level" and serves the provider as the single plugin "provider" until the host
// stops it.
#pragma once

#include "providers-sdk/v1/plugin/service.h"
#include "providers-sdk/v1/plugin/serving/serving.h"

namespace plugin {

// The handshake the host and every provider share.
serving::HandshakeConfig PluginHandshake();

void Start(int argc, char** argv, ProviderPlugin* provider);

}  // namespace plugin
