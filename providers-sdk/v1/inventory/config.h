// Operations of connection configurations: a copy made for a new connection (with options
// that drop discovery, name a parent connection or carry the discovery filters over) and the
// configuration's URL form.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "inventory.vt.h"

namespace inventory {

using brastel::providers::v1::Config;

// What Clone changes in the copy.
struct cloneSettings {
  bool noDiscovery = false;
  std::optional<uint32_t> parentConnectionId;
  bool withFilters = false;
};

class CloneOption {
 public:
  explicit CloneOption(std::function<void(cloneSettings&)> apply) : apply_(std::move(apply)) {}
  void Apply(cloneSettings& s) const { apply_(s); }

 private:
  std::function<void(cloneSettings&)> apply_;
};

// The copy gets a new, empty discovery.
CloneOption WithoutDiscovery();
// The copy's parent_connection_id becomes `id`.
CloneOption WithParentConnectionId(uint32_t id);
// The copy's discovery filter becomes a copy of the source's (a discovery is made when missing).
CloneOption WithFilters();

// A deep copy of `config` with id 0, changed by the options in order; no config for no config.
vt::Ptr<Config> Clone(const Config* config, std::initializer_list<CloneOption> options = {});

// scheme "://" host path: the scheme is "tls" when the options hold "tls", else the type; every
// "sha256:" is removed from a host that begins with it; a path gets a leading "/". No port.
std::string ToUrl(const Config& config);

}  // namespace inventory
