// Decoding the device's JSON answers of configuration tables ("/api/v2/cmdb/...") into the
// envelope FortiOSGenericResponse. Two decoding modes:
//
// - Settings tables: `results` is one object decoded into a fixed record. Texts must be JSON
//   strings or numbers and integers exact JSON integers within 64 bits; any other kind fails the
//   read.
// - List tables: `results` is an array of objects. Only the columns a table names are kept,
//   decoded leniently: a text from a JSON string or number (else ""), an integer from any JSON
//   number through a double truncated toward zero (else 0), a name list from the "name" strings
//   of an array of objects.
//
// A number in a text field keeps the text the device wrote ("8", "8.0", "1e3", a long integer
// digit for digit): FortiOS writes some text fields as numbers once they are set (an ICMP type or
// code, a session TTL).
//
// The firmware answer of the monitor API decodes strictly too, the way a reader of the whole
// document would: a member of the wrong kind fails the answer naming the member's path
// ("json: cannot read a string into results.current.build (int64)"), and a number that neither a
// 64-bit integer nor a double holds fails it wherever it stands.
//
// In all: JSON null and missing keys leave the empty value, a duplicate key keeps its last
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

namespace fortios::json {

// The kinds of the vocabulary's fields (fortios.lr.def). Columns of list tables hold the first
// three.
enum class FieldKind : uint8_t { String, Int, StringList, ResourceList, ResourceRef };

// ---- settings records ----

// One record per resource of the vocabulary, <Suffix>Record, with one member per field named
// like its cell: a text, an integer, a list of names, or the records of a resource list.
// Resource references have no place in a record.
struct NoElemRecord {};
struct NoRecordValue {};

// A record member of each kind. A list of records may name a record defined further on: it is
// complete by the time a record is made.
#define FORTIOS_RECORD_MEMBER_String(CellName, Elem) std::string CellName;
#define FORTIOS_RECORD_MEMBER_Int(CellName, Elem) int64_t CellName = 0;
#define FORTIOS_RECORD_MEMBER_StringList(CellName, Elem) std::vector<std::string> CellName;
#define FORTIOS_RECORD_MEMBER_ResourceList(CellName, Elem) std::vector<Elem##Record> CellName;
#define FORTIOS_RECORD_MEMBER_ResourceRef(CellName, Elem) NoRecordValue CellName;

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) struct Suffix##Record;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) struct Suffix##Record {
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) FORTIOS_RECORD_MEMBER_##Kind(CellName, Elem)
#define FORTIOS_END(Suffix) \
  }                         \
  ;
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_RECORD_MEMBER_String
#undef FORTIOS_RECORD_MEMBER_Int
#undef FORTIOS_RECORD_MEMBER_StringList
#undef FORTIOS_RECORD_MEMBER_ResourceList
#undef FORTIOS_RECORD_MEMBER_ResourceRef

template <class R>
struct RecordMember;

// How the decoding fills a member that holds the records of a resource list: the list is
// cleared, then one element appended and decoded per JSON array element.
// The walk over a body (walk.cpp).
class Walker;

// One member of a settings record: its JSON key, the resource field it fills, and where it lives
// in the record (at most one of them is set; none for a kind a record does not decode).
template <class R>
struct RecordMember {
  std::string_view key;
  std::string_view field;
  std::string R::*text = nullptr;
  int64_t R::*integer = nullptr;
  // The records of a resource list: decodes the array at the walk's cursor into the member.
  bool (*list)(Walker&, R&, std::string_view key, int depth) = nullptr;
};

// Every record read from a settings table, as X(Record) for each: the reads of settings tables are
// made for these.
#define FORTIOS_SETTINGS_RECORD_Settings(X, Suffix) X(Suffix##Record)
#define FORTIOS_SETTINGS_RECORD_List(X, Suffix)

// The members of each record, in field order. Specialized for every record of the vocabulary.
template <class R>
std::span<const RecordMember<R>> recordMembers();
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  template <>                                        \
  std::span<const RecordMember<Suffix##Record>> recordMembers<Suffix##Record>();
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// ---- list tables ----

// One kept key of a list record and the child field it fills.
struct Column {
  std::string_view key;
  std::string_view field;
  FieldKind kind;  // String, Int or StringList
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
  // Where the record starts in the body: no record handed over later refers to the bytes before.
  size_t at = 0;
  std::vector<ColumnView> columns;
  std::vector<std::unique_ptr<std::string>> owned;  // decoded texts, each in a place of its own

  void reset(size_t n);
  // `v`, moved to the record's own storage when it lies in `scratch`.
  std::string_view keep(std::string_view v, const std::string& scratch);
};

using RecordViewSink = std::function<void(RecordView&)>;

// The values of a record view as the columns keep them, in place of what `rec` held.
void toListRecord(const RecordView& view, std::span<const Column> columns, ListRecord& rec);

// The body must be read again, whole, to be mended.
class WholeBodyNeeded final : public utils::ErrorBase {
 public:
  std::string Message() const override { return "the body holds invalid UTF-8 and must be read again whole"; }
};

// ---- decoding ----
//
// One entry point per kind of answer, on a whole body, and one for a list table while its body
// arrives. A whole body is taken by value: decoding pads it in place.

template <class R>
using Response = fortios::FortiOSGenericResponse<R>;

// A settings table into its record (one of the <Suffix>Record of the vocabulary).
template <class R>
utils::Expected<Response<R>> decodeSettingsResponse(std::string body);

// A list table, every record kept.
utils::Expected<Response<ListResults>> decodeListResponse(std::string body, std::span<const Column> columns);

// The firmware answer. Its failures start with "json: ".
utils::Expected<Response<fortios::FortiOSSystemFirmwareResult>> decodeFirmwareResponse(std::string body);

// A list table while its body arrives, record by record as views, for the caller to turn into
// what it keeps: the first stage runs on a thread of its own, ahead of the walk, and `each` gets
// every record in the device's order as soon as its text is in. The checks and failures are those
// of decodeListResponse. Two events make the records handed over until then void: a second
// "results" member (it replaces the first, as a duplicate key keeps its last value), and invalid
// UTF-8 (the body is then read whole, mended and decoded again from its first record). For
// either, `restart` is called, and the records from then on go to the sink it answers. When the
// body has already given up bytes its reader was done with (BodyStream::Consumed), it cannot be
// mended: the failure is then a WholeBodyNeeded, and the body must be read again.
utils::Error decodeListViews(fortios::BodyStream& body, std::span<const Column> columns, const RecordViewSink& each,
                             const std::function<RecordViewSink()>& restart);

}  // namespace fortios::json
