/*
 * Backs the status-code functions with one table, kCodes, indexed by the numeric Code value, so
 * its rows must stay in the enum's order. Names, JSON names and the code-to-HTTP map are all read
 * from it. The quoted JSON-name map and both HTTP maps are built on first use and never freed, so
 * the references returned stay valid for the life of the process.
 */
#include "dravon-rpc/codes/codes.h"

#include <array>
#include <charconv>

#include "utils/strconv.h"

namespace dravon::codes {
namespace {

struct CodeRow {
  std::string_view name;
  std::string_view json;
  int http;
};

constexpr std::array<CodeRow, kCodeCount> kCodes = {{
    {"OK", "OK", 200},
    {"Canceled", "CANCELLED", 408},
    {"Unknown", "UNKNOWN", 500},
    {"InvalidArgument", "INVALID_ARGUMENT", 400},
    {"DeadlineExceeded", "DEADLINE_EXCEEDED", 504},
    {"NotFound", "NOT_FOUND", 404},
    {"AlreadyExists", "ALREADY_EXISTS", 409},
    {"PermissionDenied", "PERMISSION_DENIED", 403},
    {"ResourceExhausted", "RESOURCE_EXHAUSTED", 429},
    {"FailedPrecondition", "FAILED_PRECONDITION", 412},
    {"Aborted", "ABORTED", 409},
    {"OutOfRange", "OUT_OF_RANGE", 400},
    {"Unimplemented", "UNIMPLEMENTED", 501},
    {"Internal", "INTERNAL", 500},
    {"Unavailable", "UNAVAILABLE", 503},
    {"DataLoss", "DATA_LOSS", 500},
    {"Unauthenticated", "UNAUTHENTICATED", 401},
}};

// JSON names with their quotes, as they are matched.
const std::map<std::string, Code, std::less<>>& quotedJSONNames() {
  // Keys include the double quotes so raw JSON bytes can be looked up without unquoting; an
  // unquoted NOT_FOUND therefore misses.
  static const auto* table = [] {
    auto* m = new std::map<std::string, Code, std::less<>>();
    for (uint32_t i = 0; i < kCodeCount; ++i) {
      m->emplace("\"" + std::string(kCodes[i].json) + "\"", static_cast<Code>(i));
    }
    return m;
  }();
  return *table;
}

}  // namespace

std::string String(Code c) {
  const auto v = static_cast<uint32_t>(c);
  if (v < kCodeCount) return std::string(kCodes[v].name);
  // A value without a row, such as 40, gives "Code(40)".
  return "Code(" + std::to_string(v) + ")";
}

std::string_view JSONName(Code c) {
  const auto v = static_cast<uint32_t>(c);
  return v < kCodeCount ? kCodes[v].json : std::string_view();
}

utils::Error UnmarshalJSON(Code* c, std::string_view data) {
  // Checked before the null receiver, so "null" succeeds even when c is null.
  if (data == "null") return {};
  if (c == nullptr) return utils::Error::New("nil receiver passed to UnmarshalJSON");

  // Only plain digits count as a number: "-1", "+3" or "3.0" go to the name lookup and fail there.
  // Empty data also skips this branch and fails the lookup.
  const bool digits = !data.empty() && data.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(data.data(), data.data() + data.size(), v);
    if (ec == std::errc() && end == data.data() + data.size()) {
      // A number of 17 or more, such as "17", is rejected here instead of being stored.
      if (v >= kCodeCount) return utils::Error::New("invalid code: " + utils::QuoteRune(static_cast<char32_t>(v)));
      *c = static_cast<Code>(v);
      return {};
    }
    // Too large for 32 bits: not a number code, so it is looked up as a name (and misses).
  }

  const auto& names = quotedJSONNames();
  if (auto it = names.find(data); it != names.end()) {
    *c = it->second;
    return {};
  }
  return utils::Error::New("invalid code: " + utils::Quote(data));
}

const std::map<Code, int>& CodeToHTTPStatus() {
  static const auto* table = [] {
    auto* m = new std::map<Code, int>();
    // Several codes share a status, such as 500 for Unknown, Internal and DataLoss, so this map
    // cannot be inverted.
    for (uint32_t i = 0; i < kCodeCount; ++i) m->emplace(static_cast<Code>(i), kCodes[i].http);
    return m;
  }();
  return *table;
}

const std::map<int, Code>& HTTPStatusToCode() {
  // Written out by hand rather than inverted: 500 maps to Internal, 409 and 429 have no entry, and
  // the 2xx statuses all map to OK.
  static const auto* table = new std::map<int, Code>{
      {200, Code::OK},
      {201, Code::OK},
      {202, Code::OK},
      {204, Code::OK},
      {400, Code::InvalidArgument},
      {401, Code::Unauthenticated},
      {403, Code::PermissionDenied},
      {404, Code::NotFound},
      {408, Code::Canceled},
      {500, Code::Internal},
      {501, Code::Unimplemented},
      {503, Code::Unavailable},
  };
  return *table;
}

}  // namespace dravon::codes
