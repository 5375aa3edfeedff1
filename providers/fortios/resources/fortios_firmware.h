// The firmware read of the monitor API, and its records as "fortios.system.firmware.versionInfo"
// resources.
#pragma once

#include "providers-sdk/v1/plugin/runtime.h"
#include "providers/fortios/connection/connection.h"
#include "utils/error.h"

namespace fortios::resources {

// Reads "/api/v2/monitor/system/firmware" through the runtime's connection and decodes it
// (FortiOSSystemFirmwareResult in connection/response.h) with the device-JSON reader
// (providers/fortios/json/walk.h).
utils::Expected<FortiOSGenericResponse<FortiOSSystemFirmwareResult>> FetchFirmwareInfo(plugin::Runtime& runtime);

// Makes (or finds in the cache, by the record's id) the resource of one firmware record.
utils::Expected<plugin::ResourcePtr> mapFirmwareVersionInfo(plugin::Runtime& runtime,
                                                            const fortios::FortiOSSystemFirmwareVersionInfo& info);

}  // namespace fortios::resources
