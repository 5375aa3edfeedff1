// The tables of this process, the key helpers, the listing and the parity check.
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "llx/builtins/builtins.h"
#include "llx/builtins/families.h"
#include "llx/globals/globals.h"
#include "logger/logger.h"

namespace llx::builtins {

// Builds a row key: the operator text followed by one byte holding the argument kind's code, so
// the same operator gets a separate row for each argument kind.
std::string Op(std::string_view op, types::Kind arg) {
  std::string k(op);
  k.push_back(static_cast<char>(arg.code));
  return k;
}

// A list argument appends the array kind's code and then the element kind's code, so Op("==",
// KindString) and OpList("==", KindString) are different keys for the same operator.
std::string OpList(std::string_view op, types::Kind elem) {
  std::string k(op);
  k.push_back(static_cast<char>(types::KindArray.code));
  k.push_back(static_cast<char>(elem.code));
  return k;
}

// Unlike Op, the element kind's code byte comes first, followed by the operator and the argument
// type text as given.
std::string ElemOp(types::Kind elem, std::string_view op, std::string_view argType) {
  std::string k(1, static_cast<char>(elem.code));
  k += op;
  k += argType;
  return k;
}

// Drops every byte below 0x20 and keeps all others, including bytes of 0x80 and above. A kind-code
// byte therefore stays in the label only when its code is at least 0x20; for example, "=="
// followed by a byte 0x05 gives the label "==".
std::string DefaultLabel(std::string_view key) {
  std::string out;
  for (char c : key)
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  return out;
}

// Rows are grouped by kind code, and a kind's map is created by its first row. A key repeated
// within one kind throws logic_error with the key quoted. The returned RowRef refers to the row
// stored in the map, which is why chained calls such as Returns change the table itself.
// References into an unordered_map survive rehashing, so later Adds do not invalidate it.
BoundTable::RowRef BoundTable::Add(types::Kind kind, std::string key, RowSpec spec) {
  auto& rows = kinds_[kind.code];
  Row r;
  r.f = spec.f;
  r.Handler = spec.name ? spec.name : "";
  r.Label = DefaultLabel(key);
  auto [it, added] = rows.emplace(std::move(key), std::move(r));
  if (!added) throw std::logic_error("builtins: row added twice: " + QuoteKey(it->first));
  return RowRef(it->second);
}

// nullptr when no row was ever added for this kind.
const std::unordered_map<std::string, Row>* BoundTable::Kind(uint8_t kind) const {
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? nullptr : &it->second;
}

// Two different messages: one when the kind has no rows at all (or the type is not set), and one
// when the kind exists but the key does not.
utils::Expected<Row> BoundTable::Lookup(const types::Type& t, std::string_view key) const {
  // A binding without type has no kind: the no-kind message with an empty label.
  const auto* rows = t.NotSet() ? nullptr : Kind(t.KindCode());
  std::string label = t.NotSet() ? std::string() : t.Label();
  if (!rows)
    return utils::Error::New("cannot find functions for type '" + label + "' (called '" + std::string(key) + "')");
  auto it = rows->find(std::string(key));
  if (it == rows->end())
    return utils::Error::New("cannot find function '" + std::string(key) + "' for type '" + label + "'");
  return it->second;
}

// Entries point into the table's own maps, so they stay valid only while the table is unchanged.
// The sort by kind code and then by key bytes gives a fixed order that does not depend on
// unordered_map iteration.
std::vector<BoundTable::Entry> BoundTable::Sorted() const {
  std::vector<Entry> out;
  for (const auto& [kind, rows] : kinds_)
    for (const auto& [key, row] : rows) out.push_back({kind, &key, &row});
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return *a.key < *b.key;  // char_traits<char> compares bytes as unsigned
  });
  return out;
}

// Counts rows across all kinds, not the number of kinds.
size_t BoundTable::size() const {
  size_t n = 0;
  for (const auto& [k, rows] : kinds_) n += rows.size();
  return n;
}

// index_ maps a name to its position in entries_, which keeps the order of adding. The written
// name starts empty, and a repeated name throws.
GlobalTable::Entry& GlobalTable::Add(std::string name, GlobalHandler f, const char* handlerName) {
  if (index_.count(name)) throw std::logic_error("builtins: global function added twice: " + name);
  index_[name] = entries_.size();
  return entries_.emplace_back(Entry{std::move(name), f, handlerName ? handlerName : "", ""});
}

const GlobalTable::Entry* GlobalTable::Find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

// A linear scan for the first entry whose written name matches. It falls back to the lookup by
// name when none does.
const GlobalTable::Entry* GlobalTable::FindWritten(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.written == name) return &e;
  return Find(name);
}

void RegisterAll(BoundTable& t) {
  // Each family adds its own rows; the order does not matter (keys never repeat within a kind).
  RegisterListAccess(t);
  RegisterListTransforms(t);
  RegisterEqualityOps(t);
  RegisterOrderingOps(t);
  RegisterArithmeticOps(t);
  RegisterLogicalOps(t);
  RegisterStringMethods(t);
  RegisterStringSlices(t);
  RegisterDictAccess(t);
  RegisterListEquality(t);
  RegisterListCompare(t);
  RegisterMapFunctions(t);
  RegisterListLogical(t);
  RegisterResourceLists(t);
  RegisterVersionOps(t);
  RegisterVersionOperandOps(t);
  RegisterIPOps(t);
  RegisterIPOperandOps(t);
  RegisterDictFilter(t);
  RegisterDictSets(t);
  RegisterStringEqualityOps(t);
  RegisterStringOrderingOps(t);
  RegisterStringLogicalOps(t);
  RegisterDictEqualityOps(t);
  RegisterDictOrderingOps(t);
  RegisterDictLogicalOps(t);
  RegisterDictArithmeticOps(t);
  RegisterStringMatchOps(t);
  RegisterStringListCompare(t);
  RegisterStringRangeTests(t);
  RegisterRangeTests(t);
  RegisterTimeMethods(t);
}

void RegisterAllGlobals(GlobalTable& t) {
  // In this order: the listing keeps the order of adding.
  RegisterControlGlobals(t);
  RegisterCastGlobals(t);
}

// Built, filled and checked once, on the first call. The table is allocated and never freed, so
// references to it outlive static destruction. A failed parity check ends the process here.
const BoundTable& BoundFunctions() {
  static const BoundTable* table = [] {
    auto* t = new BoundTable();
    RegisterAll(*t);
    ValidateBuiltinsOrDie(*t);
    return t;
  }();
  return *table;
}

const GlobalTable& GlobalFunctions() {
  static const GlobalTable* table = [] {
    auto* t = new GlobalTable();
    RegisterAllGlobals(*t);
    return t;
  }();
  return *table;
}

utils::Expected<Row> BuiltinFunctionV2(const types::Type& t, std::string_view key) {
  return BoundFunctions().Lookup(t, key);
}

// Common control bytes, the quote and the backslash get C escapes. Other bytes below 0x20 and 0x7f
// become \x with two lowercase hex digits, for example "==" plus byte 0x03 gives "==\x03" in
// quotes. Bytes of 0x80 and above are copied raw.
std::string QuoteKey(std::string_view key) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0a: out += "\\n"; continue;
      case 0x0b: out += "\\v"; continue;
      case 0x0c: out += "\\f"; continue;
      case 0x0d: out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

// Every string-kind key must also exist in the dict kind. When there are no string rows at all,
// the check passes. When the dict kind has no rows, every string key is reported. The report
// follows unordered_map order, not a sorted one.
bool ValidateBuiltins(const BoundTable& t, std::ostream& out) {
  const auto* strings = t.Kind(types::KindString.code);
  const auto* dicts = t.Kind(types::KindDict.code);
  if (!strings) return true;
  std::vector<std::string> missing;
  for (const auto& [key, row] : *strings)
    if (!dicts || !dicts->count(key))
      missing.push_back("dict> missing dict counterpart of string function " + QuoteKey(key));
  if (missing.empty()) return true;
  out << "Missing functions:\n";
  for (const auto& line : missing) out << line << "\n";
  out.flush();
  return false;
}

// Flushes before the fatal log so that the list of missing keys is printed first.
void ValidateBuiltinsOrDie(const BoundTable& t) {
  if (ValidateBuiltins(t, std::cout)) return;
  std::cout.flush();
  logger::Fatal().Msg("missing functions must be added");
}

// One tab-separated line per bound row in Sorted order: the kind as "0x" plus two lowercase hex
// digits, the quoted key, the handler, the label, the result type label (empty when unset) and
// "compiler" when set. Global entries follow in the order they were added.
void WriteTables(const BoundTable& b, const GlobalTable& g, std::ostream& out) {
  static const char kHex[] = "0123456789abcdef";
  for (const auto& e : b.Sorted()) {
    out << "0x" << kHex[e.kind >> 4] << kHex[e.kind & 0xf] << '\t' << QuoteKey(*e.key) << '\t' << e.row->Handler
        << '\t' << e.row->Label << '\t' << (e.row->Typ.NotSet() ? std::string() : e.row->Typ.Label()) << '\t'
        << (e.row->Compiler ? "compiler" : "") << '\n';
  }
  for (const auto& e : g.Entries()) out << "global\t" << e.name << '\t' << e.handler << '\n';
}

}  // namespace llx::builtins
