// The router container and its static routes, read from their table on first use.
#include "providers/fortios/resources/fortios_tables.h"

namespace fortios::resources {
namespace {

using K = ColumnKind;

// buildList takes the first column as the id: seq-num is an integer, so a route with seq-num 5
// gets the id "5" and its cache key from that text.
constexpr Column kStaticRouteColumns[] = {
    {"seq-num", "seqNum", K::Integer},
    {"dst", "dst", K::Text},
    {"gateway", "gateway", K::Text},
    {"device", "device", K::Text},
    {"distance", "distance", K::Integer},
    {"priority", "priority", K::Integer},
    {"weight", "weight", K::Integer},
    {"status", "status", K::Text},
    {"blackhole", "blackhole", K::Text},
    {"comment", "comment", K::Text},
};

}  // namespace

ListResult veskFortiosRouter::staticRoutes() {
  return buildList(*this, {"/api/v2/cmdb/router/static", kStaticRouteColumns, "fortios.router.staticRoute",
                           "could not fetch static routes"});
}

// The first read fetches the table; later reads answer the list or error kept in StaticRoutes
// without a new request.
plugin::TValue<::llx::ListPtr> veskFortiosRouter::GetStaticRoutes() {
  return lazyList(*this, StaticRoutes, "staticRoutes", [this] { return staticRoutes(); });
}

}  // namespace fortios::resources
