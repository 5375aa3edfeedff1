// System settings resources: global settings, high availability, DNS and NTP (with one
// "fortios.system.ntp.server" per configured server).
#include "providers/fortios/resources/fortios_tables.h"

namespace fortios::resources {





utils::Expected<plugin::InitResult> initFortiosSystemGlobal(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSSystemGlobal>(runtime, "fortios.system.global", "/api/v2/cmdb/system/global");
}

utils::Expected<plugin::InitResult> initFortiosSystemHa(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSSystemHA>(runtime, "fortios.system.ha", "/api/v2/cmdb/system/ha");
}

utils::Expected<plugin::InitResult> initFortiosSystemDns(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSSystemDNS>(runtime, "fortios.system.dns", "/api/v2/cmdb/system/dns");
}

// Unlike the other three, NTP is not read through initSettings: each configured server first
// becomes its own fortios.system.ntp.server resource, then the list of them is passed to the ntp
// resource.
utils::Expected<plugin::InitResult> initFortiosSystemNtp(plugin::Runtime& runtime, const plugin::Args&) {
  auto res = fetchFortiOSCMDB<FortiOSSystemNTP>(runtime, "/api/v2/cmdb/system/ntp");
  if (!res) return res.error();
  ::llx::List servers;
  servers.reserve(res->Results.Ntpserver.size());
  for (const auto& entry : res->Results.Ntpserver) {
    plugin::Args args;
    // The server address serves as both the id and the server field of its child.
    args["__id"] = ::llx::StringData(entry.Server);
    args["server"] = ::llx::StringData(entry.Server);
    auto server = CreateResource(runtime, "fortios.system.ntp.server", args);
    // The first server that fails to create ends the whole init with its error, and no ntp
    // resource is made.
    if (!server) return server.error();
    servers.emplace_back(*server);
  }
  plugin::Args args = settingsArgs(res->Results);
  // The children go in as an array typed by their resource name, beside the record's own settings.
  args["servers"] = ::llx::ArrayData(std::move(servers), types::Resource("fortios.system.ntp.server"));
  auto instance = CreateResource(runtime, "fortios.system.ntp", args);
  if (!instance) return instance.error();
  // The arguments are returned with the instance they made.
  return plugin::InitResult{std::move(args), *instance};
}

}  // namespace fortios::resources
