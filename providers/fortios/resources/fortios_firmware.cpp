// Firmware resources: the running firmware and the images the device offers, read from the
// monitor API, each as a "fortios.system.firmware.versionInfo" child.
#include "providers/fortios/resources/fortios_firmware.h"

#include "providers/fortios/json/walk.h"
#include "providers/fortios/resources/fortios_lr.h"
#include "providers/fortios/resources/registry.h"

namespace fortios::resources {

namespace {
// One name serves as the resource each firmware record becomes and as the type of "current" and of
// the elements of "available".
constexpr std::string_view kVersionInfo = "fortios.system.firmware.versionInfo";
}

// An empty body fails before any decoding is tried. A failed decode puts AnsweredWith(*res) in
// front of the decoder's message.
utils::Expected<FortiOSGenericResponse<FortiOSSystemFirmwareResult>> FetchFirmwareInfo(plugin::Runtime& runtime) {
  FortiosConnection& conn = ConnectionOf(runtime);
  auto res = conn.Client().JsonResponse("GET", "/api/v2/monitor/system/firmware", "root");
  if (!res) return utils::Error::New("error requesting firmare information: " + res.error().Message());
  if (res->body.empty()) return utils::Error::New("could not parse firmware information: empty response");
  auto decoded = json::decodeFirmwareResponse(std::move(res->body));
  if (!decoded) {
    return utils::Error::New("could not parse firmware information: " + AnsweredWith(*res) +
                             decoded.error().Message());
  }
  return decoded;
}

utils::Expected<plugin::ResourcePtr> mapFirmwareVersionInfo(plugin::Runtime& runtime,
                                                            const fortios::FortiOSSystemFirmwareVersionInfo& info) {
  plugin::Args args;
  // "__id" and "id" both come from the record's Id, so two records with the same Id give the same
  // identity.
  args["__id"] = ::llx::StringData(info.Id);
  args["id"] = ::llx::StringData(info.Id);
  args["name"] = ::llx::StringData(info.Name);
  args["version"] = ::llx::StringData(info.Version);
  args["major"] = ::llx::IntData(info.Major);
  args["minor"] = ::llx::IntData(info.Minor);
  args["patch"] = ::llx::IntData(info.Patch);
  args["build"] = ::llx::IntData(info.Build);
  args["branchPoint"] = ::llx::IntData(info.BranchPoint);
  args["releaseType"] = ::llx::StringData(info.ReleaseType);
  args["maturity"] = ::llx::StringData(info.Maturity);
  args["notes"] = ::llx::StringData(info.Notes);
  args["source"] = ::llx::StringData(info.Source);
  // A missing PlatformId is stored as a shared null, not as an empty text.
  args["platformId"] = info.PlatformId ? ::llx::RawDataPtr(::llx::StringData(*info.PlatformId)) : ::llx::SharedNull();
  return CreateResource(runtime, std::string(kVersionInfo), args);
}

// "current" is mapped first, then each available image in the device's order. The first mapping
// failure ends the init without a partial list.
utils::Expected<plugin::InitResult> initFortiosSystemFirmware(plugin::Runtime& runtime, const plugin::Args&) {
  auto firmware = FetchFirmwareInfo(runtime);
  if (!firmware) return firmware.error();
  auto current = mapFirmwareVersionInfo(runtime, firmware->Results.Current);
  if (!current) return utils::Error::New("could not map current firmware information: " + current.error().Message());
  ::llx::List available;
  available.reserve(firmware->Results.Available.size());
  for (const auto& info : firmware->Results.Available) {
    auto item = mapFirmwareVersionInfo(runtime, info);
    if (!item) return utils::Error::New("could not map available firmware information: " + item.error().Message());
    available.emplace_back(*item);
  }
  plugin::Args args;
  args["current"] = ::llx::ResourceData(*current, kVersionInfo);
  // The list is typed as an array of kVersionInfo resources, matching the type of "current".
  args["available"] = ::llx::ArrayData(std::move(available), types::Resource(kVersionInfo));
  auto instance = CreateResource(runtime, "fortios.system.firmware", args);
  if (!instance) return instance.error();
  return plugin::InitResult{std::move(args), *instance};
}

}  // namespace fortios::resources
