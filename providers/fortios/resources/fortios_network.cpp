// The network container and its interfaces, read from their table on first use.
#include "providers/fortios/resources/fortios_tables.h"

namespace fortios::resources {
namespace {

using K = ColumnKind;

// The first column gives each interface its id and cache key in buildList, so name must stay
// first; the JSON key "interface" is exposed as parentInterface, and only mtu and vlanid decode as
// integers.
constexpr Column kInterfaceColumns[] = {
    {"name", "name", K::Text},
    {"ip", "ip", K::Text},
    {"alias", "alias", K::Text},
    {"status", "status", K::Text},
    {"type", "type", K::Text},
    {"role", "role", K::Text},
    {"allowaccess", "allowaccess", K::Text},
    {"mode", "mode", K::Text},
    {"mtu", "mtu", K::Integer},
    {"speed", "speed", K::Text},
    {"vlanid", "vlanid", K::Integer},
    {"vdom", "vdom", K::Text},
    {"description", "description", K::Text},
    {"interface", "parentInterface", K::Text},
};

}  // namespace

// A failed fetch yields a null list with the error wrapped in the last text, and none of the
// children is cached.
ListResult veskFortiosNetwork::interfaces() {
  return buildList(*this, {"/api/v2/cmdb/system/interface", kInterfaceColumns, "fortios.network.interface",
                           "could not fetch network interfaces"});
}

plugin::TValue<::llx::ListPtr> veskFortiosNetwork::GetInterfaces() {
  return lazyList(*this, Interfaces, "interfaces", [this] { return interfaces(); });
}

}  // namespace fortios::resources
