/*
 * Builds copies of connection configurations for new connections and writes a configuration as a
 * URL. Each With* function returns a CloneOption whose stored function sets one field of a
 * cloneSettings record. Clone first applies every option, in the order given, to a fresh settings
 * record, and only then edits the copy, so the options steer Clone and never touch the source.
 */
#include "providers-sdk/v1/inventory/config.h"

#include <utility>

namespace inventory {

CloneOption WithoutDiscovery() {
  return CloneOption([](cloneSettings& s) { s.noDiscovery = true; });
}

CloneOption WithParentConnectionId(uint32_t id) {
  return CloneOption([id](cloneSettings& s) { s.parentConnectionId = id; });
}

CloneOption WithFilters() {
  return CloneOption([](cloneSettings& s) { s.withFilters = true; });
}

// The copy is taken before any option acts, and its Id is reset to 0 whatever the options say.
vt::Ptr<Config> Clone(const Config* config, std::initializer_list<CloneOption> options) {
  if (config == nullptr) return nullptr;
  cloneSettings settings;
  for (const auto& opt : options) opt.Apply(settings);

  vt::Ptr<Config> copy(*config);
  copy->Id = 0;
  if (settings.noDiscovery) copy->Discover = vt::Ptr<brastel::providers::v1::Discovery>::Make();
  if (settings.parentConnectionId) copy->ParentConnectionId = *settings.parentConnectionId;
  if (settings.withFilters) {
    auto& discover = copy->Discover.mut();
    // The filter is read from the source, not the copy, so with WithoutDiscovery as well the fresh
    // discovery still gets the source's filter; a source without discovery gives an empty filter.
    discover.Filter = config->Discover ? config->Discover->Filter : std::map<std::string, std::string>{};
  }
  return copy;
}

std::string ToUrl(const Config& config) {
  std::string scheme = config.Options.contains("tls") ? std::string("tls") : config.Type;

  std::string host = config.Host;
  constexpr std::string_view kSha = "sha256:";
  // Only a host that begins with the prefix is stripped, and then every occurrence goes:
  // "sha256:sha256:x" gives "x", while "a sha256:b" is kept as it is.
  if (host.starts_with(kSha)) {
    std::string stripped;
    for (size_t pos = 0; pos < host.size();) {
      size_t at = host.find(kSha, pos);
      if (at == std::string::npos) {
        stripped.append(host, pos);
        break;
      }
      stripped.append(host, pos, at - pos);
      pos = at + kSha.size();
    }
    host = std::move(stripped);
  }

  std::string path = config.Path;
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return scheme + "://" + host + path;
}

}  // namespace inventory
