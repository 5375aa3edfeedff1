// Reading one configuration table of the device ("/api/v2/cmdb/...") through a runtime's
// connection and decoding its JSON answer (the rules are in providers/fortios/json/walk.h).
#pragma once

#include <functional>
#include <span>
#include <string>

#include "providers-sdk/v1/plugin/runtime.h"
#include "providers/fortios/connection/connection.h"
#include "providers/fortios/json/walk.h"
#include "utils/error.h"

namespace fortios::resources {

// The names of the device-JSON reader that the resource layer builds on.
using json::Column;
using json::ColumnValue;
using json::ColumnView;
using json::FieldKind;
using json::ListRecord;
using json::ListResults;
using json::RecordMember;
using json::RecordView;
using json::RecordViewSink;
using json::Response;
using json::decodeListResponse;
using json::decodeListViews;
using json::decodeSettingsResponse;
using json::recordMembers;
using json::toListRecord;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) using json::Suffix##Record;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// GET path with the virtual domain "root" through the runtime's connection, then decode.
// Failures: "error requesting %s: %w", "empty response from %s", "could not parse response
// from %s: %w".
template <class R>
utils::Expected<Response<R>> fetchFortiOSCMDB(plugin::Runtime& runtime, const std::string& path);

// The same read for a list table, handing the records to `each` as they are decoded, while the
// body arrives; `each` runs on the calling thread. `restart` is called where decodeListViews
// restarts: the records handed over until then are to be dropped.
utils::Error fetchListTable(plugin::Runtime& runtime, const std::string& path, std::span<const Column> columns,
                            const RecordViewSink& each, const std::function<void()>& restart);

// The FortiOS connection of a runtime, or nullptr when it holds another kind of connection.
fortios::FortiosConnection* fortiosConnectionOf(plugin::Runtime& runtime);

}  // namespace fortios::resources
