// Firmware records of the monitor API as "fortios.system.firmware.versionInfo" resources.
#pragma once

#include "providers-sdk/v1/plugin/runtime.h"
#include "providers/fortios/connection/connection.h"
#include "utils/error.h"

namespace fortios::resources {

// Makes (or finds in the cache, by the record's id) the resource of one firmware record.
utils::Expected<plugin::ResourcePtr> mapFirmwareVersionInfo(plugin::Runtime& runtime,
                                                            const fortios::FortiOSSystemFirmwareVersionInfo& info);

}  // namespace fortios::resources
