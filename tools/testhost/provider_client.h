// The host's typed provider calls and recording callback under the names the tests use; they
// live in providers-sdk/v1/plugin/host.
#pragma once

#include "providers-sdk/v1/plugin/host/client.h"

namespace testhost {

namespace pb = ::brastel::providers::v1;
using plugin::host::ProviderClient;
using plugin::host::RecordingCallback;

}  // namespace testhost
