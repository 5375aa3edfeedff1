/*
 * Keeps one process-wide system-information source behind a mutex and builds the default client
 * plugins from it. ReadSystemInfo copies the source under the lock and calls it outside, so a slow
 * source does not hold the mutex. sysInfoHeader turns the information, the product or library
 * version and the build into a User-Agent line through XInfoHeader. DefaultDravonPlugins puts a
 * request-id plugin before it.
 */
#include "providers-sdk/v1/upstream/sysinfo.h"

#include "dravon-rpc/plugins/scope/scope.h"
#include "utils/sync.h"

namespace upstream {
namespace {

struct Installed {
  utils::Mutex mu;
  SystemInfoSource source SYNC_GUARDED_BY(mu);
};

// A function-local static is built on first use, and C++ makes that construction thread-safe.
Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

void SetSystemInfoSource(SystemInfoSource s) {
  Installed& i = installed();
  utils::MutexLock lock(i.mu);
  i.source = std::move(s);
}

std::optional<SystemInfo> ReadSystemInfo() {
  SystemInfoSource s;
  {
    Installed& i = installed();
    utils::MutexLock lock(i.mu);
    s = i.source;
  }
  if (!s) return std::nullopt;
  return s();
}

std::string sanitizeString(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == ' ') c = '-';
  }
  return out;
}

std::string XInfoHeader(const std::map<std::string, std::string>& info) {
  std::string out;
  for (const auto& [key, value] : info) {  // std::map: keys in byte order
    out += ' ';
    out += sanitizeString(key);
    out += '/';
    out += sanitizeString(value);
  }
  // Each pair was prefixed with a blank, so the leading blank is dropped.
  return out.empty() ? out : out.substr(1);
}

dravon::ClientPluginPtr sysInfoHeader(const vesk::Features& features, const std::optional<SystemInfo>& info) {
  std::map<std::string, std::string> xinfo;
  dravon::Header header;
  if (info) {
    xinfo["PN"] = info->PlatformName;
    xinfo["PR"] = info->PlatformRelease;
    xinfo["PA"] = info->PlatformArch;
    xinfo["IP"] = info->IP;
    xinfo["HN"] = info->Hostname;
    header.Set("Kelvor-PlatformID", info->PlatformID);
  }
  if (info && !info->ProductName.empty() && !info->ProductVersion.empty()) {
    xinfo[info->ProductName] = info->ProductVersion;
  } else {
    xinfo["vesk"] = vesk::Version();
  }
  xinfo["build"] = info && !info->Build.empty() ? info->Build : vesk::Build();
  // operator[] inserts PN even when no information was given. With no information the line is
  // therefore "PN/linux build/B vesk/V", and uppercase keys sort before lowercase ones.
  if (xinfo["PN"].empty()) xinfo["PN"] = "linux";

  header.Set("User-Agent", XInfoHeader(xinfo));
  header.Set("Kelvor-Features", vesk::Encode(features));
  return dravon::plugins::scope::NewCustomHeaderDravonPlugin(std::move(header));
}

std::vector<dravon::ClientPluginPtr> DefaultDravonPlugins(const vesk::Features& features,
                                                          const std::optional<SystemInfo>& info) {
  return {dravon::plugins::scope::NewRequestIDDravonPlugin(), sysInfoHeader(features, info)};
}

}  // namespace upstream
