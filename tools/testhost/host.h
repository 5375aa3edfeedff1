// The host half of the plugin protocol under the names the tests and benchmarks use; it lives in
// providers-sdk/v1/plugin/host.
#pragma once

#include "providers-sdk/v1/plugin/host/process.h"

namespace testhost {

using plugin::kCookieKey;
using plugin::kCookieValue;
using plugin::host::ExitResult;
using plugin::host::Handshake;
using plugin::host::LaunchOptions;
using plugin::host::ParseHandshake;
using plugin::host::PluginProcess;
using plugin::host::RunToExit;

}  // namespace testhost
