#include "bench/fortios_tables/ondemand_pass.h"

#include <cstring>
#include <string_view>

namespace {

namespace od = simdjson::ondemand;

// The keys the provider reads from a policy record (its policy columns); reference lists give
// their members' names.
enum class Kind { kInteger, kText, kNameList };
struct Key {
  std::string_view name;
  Kind kind;
};
constexpr Key kPolicyKeys[] = {
    {"policyid", Kind::kInteger},         {"name", Kind::kText},
    {"action", Kind::kText},              {"status", Kind::kText},
    {"srcintf", Kind::kNameList},         {"dstintf", Kind::kNameList},
    {"srcaddr", Kind::kNameList},         {"dstaddr", Kind::kNameList},
    {"service", Kind::kNameList},         {"schedule", Kind::kText},
    {"utm-status", Kind::kText},          {"logtraffic", Kind::kText},
    {"nat", Kind::kText},                 {"comments", Kind::kText},
    {"av-profile", Kind::kText},          {"webfilter-profile", Kind::kText},
    {"ips-sensor", Kind::kText},          {"application-list", Kind::kText},
    {"ssl-ssh-profile", Kind::kText},
};

// The lengths of the wanted keys, as bits: most keys of a record are passed over on their length.
constexpr uint64_t keyLengths() {
  uint64_t bits = 0;
  for (const Key& k : kPolicyKeys) bits |= uint64_t{1} << k.name.size();
  return bits;
}
constexpr uint64_t kKeyLengths = keyLengths();

bool pass(od::parser& parser, const simdjson::padded_string& body, Extracted* out) {
  *out = Extracted();
  od::document doc;
  if (parser.iterate(body).get(doc)) return false;
  od::array results;
  if (doc["results"].get_array().get(results)) return false;
  for (auto rec : results) {
    od::object obj;
    if (rec.get_object().get(obj)) return false;
    for (auto field : obj) {
      // The raw key up to its closing quote, not unescaped: none of the wanted names holds an
      // escape, so a key written with one matches none of them either way.
      const char* raw = field.key().raw();
      const void* quote = std::memchr(raw, '"', 64);
      if (!quote) continue;
      const std::string_view key(raw, static_cast<size_t>(static_cast<const char*>(quote) - raw));
      const Key* k = nullptr;
      if (key.size() < 64 && (kKeyLengths >> key.size() & 1)) {
        for (const Key& c : kPolicyKeys) {
          if (c.name == key) {
            k = &c;
            break;
          }
        }
      }
      if (!k) continue;
      od::value v = field.value();
      switch (k->kind) {
        case Kind::kInteger: {
          double d = 0;
          if (!v.get_double().get(d)) out->id_sum += static_cast<int64_t>(d);
          ++out->values;
          break;
        }
        case Kind::kText: {
          std::string_view s;
          if (!v.get_string().get(s)) out->text_bytes += s.size();
          ++out->values;
          break;
        }
        case Kind::kNameList: {
          od::array list;
          if (v.get_array().get(list)) break;
          for (auto member : list) {
            std::string_view s;
            if (!member.find_field_unordered("name").get_string().get(s)) out->text_bytes += s.size();
            ++out->values;
          }
          break;
        }
      }
    }
    ++out->records;
  }
  return true;
}

}  // namespace

struct OnDemandPass::Parser {
  od::parser parser;
};

OnDemandPass::OnDemandPass() : parser_(std::make_unique<Parser>()) {}
OnDemandPass::~OnDemandPass() = default;

std::string OnDemandPass::Implementation() const {
  // The implementation compiled into this file, not the library's own default.
  return SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION);
}

std::string OnDemandPass::BestImplementation() {
  // What the library's run-time dispatch picks on this processor: the fastest kernel it supports.
  return simdjson::get_active_implementation()->name();
}

bool OnDemandPass::Run(const simdjson::padded_string& body, Extracted* out) { return pass(parser_->parser, body, out); }
