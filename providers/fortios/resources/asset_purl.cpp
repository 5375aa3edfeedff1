// The asset's package URL (purl), computed from the platform that detection stored in the
// connection's asset.
#include "providers/fortios/resources/asset_purl.h"

#include <algorithm>

#include "providers/fortios/resources/fortios_fetch.h"
#include "providers/fortios/resources/fortios_lr.h"

namespace fortios::resources {
namespace {

// Letters, digits and "-_.~:" stay; a blank is "%20"; every other byte is "%XX".
std::string encode(std::string_view s) {
  // Each byte is encoded on its own in uppercase hex. "FortiOS 7.4" becomes "FortiOS%207.4", and
  // "é" (bytes C3 A9) becomes "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == ':';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

Qualifiers NewQualifiers(const std::map<std::string, std::string>* values) {
  Qualifiers out;
  // A null map gives no qualifiers, and entries with empty values are dropped.
  if (!values) return out;
  for (const auto& [k, v] : *values) {  // a std::map walks its keys in ascending byte order
    if (!v.empty()) out.emplace_back(k, v);
  }
  return out;
}

utils::Expected<std::string> NewPlatformPurl(const ::brastel::providers::v1::Platform* platform) {
  if (!platform) return utils::Error::New("platform is required");
  std::map<std::string, std::string> values;
  if (!platform->Runtime.empty()) values["runtime"] = platform->Runtime;
  Qualifiers qualifiers = NewQualifiers(&values);
  std::sort(qualifiers.begin(), qualifiers.end());
  std::string out = "pkg:platform/" + encode(platform->Name);
  if (!platform->Version.empty()) out += "@" + encode(platform->Version);
  for (size_t i = 0; i < qualifiers.size(); ++i) {
    out += i == 0 ? "?" : "&";
    // Only the value is encoded; the key is written as it stands.
    out += qualifiers[i].first + "=" + encode(qualifiers[i].second);
  }
  return out;
}

std::pair<std::string, utils::Error> veskAsset::purl() {
  auto rt = VeskRuntime();
  fortios::FortiosConnection* conn = rt ? fortiosConnectionOf(*rt) : nullptr;
  // Without a runtime, a connection, an asset or a detected platform, the purl is empty text with
  // no error, so the field reads as empty rather than failed.
  if (!conn || !conn->Asset() || !conn->Asset()->Platform) return {std::string(), utils::Error()};
  auto text = NewPlatformPurl(conn->Asset()->Platform.get());
  if (!text) return {std::string(), text.error()};
  return {std::move(*text), utils::Error()};
}

plugin::TValue<std::string> veskAsset::GetPurl() {
  return Purl.GetOrCompute([this] { return purl(); });
}

}  // namespace fortios::resources
