// Decoding the device's JSON answers of configuration tables ("/api/v2/cmdb/...") into the
// envelope FortiOSGenericResponse. Two decoding modes:
//
// - Settings tables: `results` is one object decoded into a fixed record. Texts must be JSON
//   strings and integers exact JSON integers within 64 bits; any other kind fails the read.
// - List tables: `results` is an array of objects. Only the columns a table names are kept,
//   decoded leniently: a text only from a JSON string (else ""), an integer from any JSON number
//   through a double truncated toward zero (else 0), a name list from the "name" strings of an
//   array of objects.
//
// In both: JSON null and missing keys leave the empty value, a duplicate key keeps its last
// value, the whole body must be one well-formed JSON value (trailing text, truncation or an
// HTML page fail the read), and invalid UTF-8 inside strings becomes U+FFFD. The body is decoded
// in one pass straight into the records, without an intermediate document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/fortios/connection/body_stream.h"
#include "providers/fortios/connection/response.h"
#include "utils/error.h"

namespace fortios::resources {

// ---- settings records ----

struct FortiOSSystemGlobal {
  std::string Hostname;
  int64_t Admintimeout = 0;
  std::string Timezone;
  int64_t AdminSport = 0;
  int64_t AdminSSHPort = 0;
  std::string AdminScp;
};

struct FortiOSSystemHA {
  std::string Mode;
  int64_t GroupId = 0;
  std::string GroupName;
  int64_t Priority = 0;
  std::string Override;
  std::string Hbdev;
  std::string SessionPickup;
  std::string Schedule;
};

struct FortiOSSystemDNS {
  std::string Primary;
  std::string Secondary;
  std::string DnsOverTls;
};

struct FortiOSNTPServer {
  std::string Server;
};

struct FortiOSSystemNTP {
  std::string Ntpsync;
  std::string Type;
  std::vector<FortiOSNTPServer> Ntpserver;
};

struct FortiOSLogSyslog {
  std::string Status;
  std::string Server;
  std::string Mode;
  int64_t Port = 0;
  std::string Facility;
  std::string SourceIp;
  std::string Format;
};

struct FortiOSLogFortiAnalyzer {
  std::string Status;
  std::string Server;
  std::string SourceIp;
  std::string UploadOption;
  std::string Reliable;
  std::string HmacAlgorithm;
  std::string EncAlgorithm;
};

// One member of a settings record: its JSON key, the resource field it fills, and where it lives
// in the record (exactly one of the pointers is set).
template <class R>
struct RecordMember {
  std::string_view key;
  std::string_view field;
  std::string R::*text = nullptr;
  int64_t R::*integer = nullptr;
  std::vector<FortiOSNTPServer> R::*servers = nullptr;
};

// Every settings record, as X(Record) for each: the reads of settings tables are made for these.
#define FORTIOS_SETTINGS_RECORDS(X)                                                                      \
  X(FortiOSSystemGlobal) X(FortiOSSystemHA) X(FortiOSSystemDNS) X(FortiOSSystemNTP) X(FortiOSLogSyslog) \
  X(FortiOSLogFortiAnalyzer)

// The members of each settings record, in record order. Specialized per record.
template <class R>
std::span<const RecordMember<R>> recordMembers();
template <>
std::span<const RecordMember<FortiOSSystemGlobal>> recordMembers<FortiOSSystemGlobal>();
template <>
std::span<const RecordMember<FortiOSSystemHA>> recordMembers<FortiOSSystemHA>();
template <>
std::span<const RecordMember<FortiOSSystemDNS>> recordMembers<FortiOSSystemDNS>();
template <>
std::span<const RecordMember<FortiOSSystemNTP>> recordMembers<FortiOSSystemNTP>();
template <>
std::span<const RecordMember<FortiOSLogSyslog>> recordMembers<FortiOSLogSyslog>();
template <>
std::span<const RecordMember<FortiOSLogFortiAnalyzer>> recordMembers<FortiOSLogFortiAnalyzer>();

// ---- list tables ----

enum class ColumnKind : uint8_t { Text, Integer, NameList };

// One kept key of a list record and the child field it fills.
struct Column {
  std::string_view key;
  std::string_view field;
  ColumnKind kind;
};

using ColumnValue = std::variant<std::string, int64_t, std::vector<std::string>>;
// One record of a list table: one value per column, in column order.
using ListRecord = std::vector<ColumnValue>;
using ListResults = std::vector<ListRecord>;

// One record of a list table as the decoding finds it: one value per column, texts as views into
// the body, or into the record's own storage when they held escapes. Valid while the read that
// handed it over lasts.
struct ColumnView {
  std::string_view text;
  int64_t integer = 0;
  std::vector<std::string_view> names;
};

struct RecordView {
  std::vector<ColumnView> columns;
  std::vector<std::unique_ptr<std::string>> owned;  // decoded texts, each in a place of its own

  void reset(size_t n);
  // `v`, moved to the record's own storage when it lies in `scratch`.
  std::string_view keep(std::string_view v, const std::string& scratch);
};

using RecordViewSink = std::function<void(RecordView&)>;

// ---- decoding ----

template <class R>
using Response = fortios::FortiOSGenericResponse<R>;

// Decodes a whole body. The body is taken by value: decoding pads it in place.
template <class R>
utils::Expected<Response<R>> decodeSettingsResponse(std::string body);
utils::Expected<Response<ListResults>> decodeListResponse(std::string body, std::span<const Column> columns);

// Decodes a list table record by record: `each` gets every record, in the device's order, and may
// take its values. The checks and failures are those of decodeListResponse. A second "results"
// member replaces the first: `restart` (when set) is called, and the records handed over until
// then are to be dropped.
using ListRecordSink = std::function<void(ListRecord&)>;
utils::Error decodeListRecords(std::string body, std::span<const Column> columns, const ListRecordSink& each,
                               const std::function<void()>& restart = {});

// The same while the body arrives: records are decoded as soon as their text is in. A body with
// invalid UTF-8 is read whole, mended and decoded again from its first record: `restart` is
// called first, and the records handed over until then are to be dropped (as for a second
// "results" member).
utils::Error decodeListStream(fortios::BodyStream& body, std::span<const Column> columns, const ListRecordSink& each,
                              const std::function<void()>& restart);

// The records of an arriving body as views, for the caller to turn into what it keeps: the first
// stage runs on a thread of its own, ahead of the walk. After invalid UTF-8 (see above) or
// a second "results" member, `restart` is called and the records go to the sink it answers.
utils::Error decodeListViews(fortios::BodyStream& body, std::span<const Column> columns, const RecordViewSink& each,
                             const std::function<RecordViewSink()>& restart);

}  // namespace fortios::resources
