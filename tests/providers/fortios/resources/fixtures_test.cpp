// Every resource and every field, read through the registry from captured device answers of
// FortiOS 6.0, 6.2 and 7.x. The expected values come from a plain reading of each capture with
// the mapping of the vocabulary (JSON key, field, conversion), independent of the decoder under
// test.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <string_view>

#include "providers/fortios/resources/fortios_lr.h"
#include "tests/providers/fortios/resources/fake_device.h"

namespace fortios::resources::testing {
namespace {

using json = nlohmann::json;

// How an expected value is read from a capture: Text by textOf, Int by intOf, Names by namesOf.
enum class Conv { Text, Int, Names };

// The JSON key in the capture, the field name on the resource, and the conversion that links the
// two.
struct Col {
  const char* key;
  const char* field;
  Conv conv;
};

// A resource whose results is a single object, read with an empty id.
struct SettingsTable {
  const char* resource;
  const char* path;
  std::vector<Col> cols;
};

// A container's list field, the path it reads, and the child resource type it makes from each
// element.
struct ListTable {
  const char* container;
  const char* field;
  const char* path;
  const char* child;
  std::vector<Col> cols;  // the first column gives the id
};

// The mapping as the vocabulary states it: every settings table with its text and integer
// members, and every list a container reads with the child's columns.
struct Mapped {
  const char* name = "";
  const char* path = "";
  // True when the vocabulary declares the table shape as Settings.
  bool settings = false;
  std::vector<Col> cols;
  std::vector<std::pair<const char*, std::string>> lists;  // container field -> child suffix
};

// Expands the vocabulary X-macros once into a map keyed by suffix. A map loses declaration order,
// so that order is kept in suffixes and copied out through order when it is non-null. The macros
// write through cur, so each table and field entry must follow its resource entry.
const std::map<std::string, Mapped>& mapped(std::vector<std::string>* order = nullptr) {
  // Filled only by the one-time initializer of m below, so later calls do not append duplicates.
  static std::vector<std::string> suffixes;
  static const std::map<std::string, Mapped> m = [] {
    std::map<std::string, Mapped> out;
    Mapped* cur = nullptr;
    // Maps a vocabulary kind name to a conversion. Int gives Int, StringList gives Names, and
    // every other kind gives Text.
    auto conv = [](std::string_view kind) {
      return kind == "Int" ? Conv::Int : kind == "StringList" ? Conv::Names : Conv::Text;
    };
// Starts a new entry and records its suffix in declaration order. Init and IdRule are not used
// here.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  cur = &out[#Suffix];                               \
  cur->name = Name;                                  \
  suffixes.push_back(#Suffix);
// Sets the path and shape of the entry opened last. ErrorText is not used here.
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) \
  cur->path = Path;                                   \
  cur->settings = std::string_view(#Shape) == "Settings";
// Reference kinds count as lists only when read from a table, and their Elem names the child
// suffix. Other reference fields are skipped, and so are scalar fields whose Key is empty, because
// there is nothing in a capture to compare them with.
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)                                            \
  if (std::string_view(#Kind) == "ResourceList" || std::string_view(#Kind) == "ResourceRef") {           \
    if (std::string_view(#Read) == "Table") cur->lists.emplace_back(#field, #Elem);                      \
  } else if (Key[0] != '\0') {                                                                           \
    cur->cols.push_back({Key, #field, conv(#Kind)});                                                     \
  }
// Expands to nothing; the next resource entry moves cur.
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
    return out;
  }();
  if (order) *order = suffixes;
  return m;
}

// The settings-shaped resources in vocabulary order, each with its own columns.
const std::vector<SettingsTable>& settingsTables() {
  static const std::vector<SettingsTable> t = [] {
    std::vector<SettingsTable> out;
    std::vector<std::string> order;
    const auto& m = mapped(&order);
    for (const auto& suffix : order) {
      const Mapped& r = m.at(suffix);
      if (r.settings) out.push_back({r.name, r.path, r.cols});
    }
    return out;
  }();
  return t;
}

// One entry per list field of every resource. m.at throws if a list names a child suffix the
// vocabulary does not declare.
const std::vector<ListTable>& listTables() {
  static const std::vector<ListTable> t = [] {
    std::vector<ListTable> out;
    std::vector<std::string> order;
    const auto& m = mapped(&order);
    for (const auto& suffix : order) {
      const Mapped& r = m.at(suffix);
      for (const auto& [field, child] : r.lists) {
        const Mapped& c = m.at(child);
        out.push_back({r.name, field, c.path, c.name, c.cols});
      }
    }
    return out;
  }();
  return t;
}

// One device: the capture served for each table.
struct Profile {
  const char* name;
  std::map<std::string, std::string> fixtures;  // path -> capture
};

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> p = {
      {"v6.0",
       {{"/api/v2/cmdb/system/global", "cmdb-system-global-v602.json"},
        {"/api/v2/cmdb/system/ha", "cmdb-system-ha-v644.json"},
        {"/api/v2/cmdb/system/dns", "cmdb-system-dns-v644-synth.json"},
        {"/api/v2/cmdb/system/ntp", "cmdb-system-ntp-v745-synth.json"},
        {"/api/v2/cmdb/log.syslogd/setting", "cmdb-log.syslogd-setting-v745-synth.json"},
        {"/api/v2/cmdb/log.fortianalyzer/setting", "cmdb-log.fortianalyzer-setting-v745-default-synth.json"},
        {"/api/v2/cmdb/router/static", "cmdb-router-static-v745-synth.json"},
        {"/api/v2/cmdb/firewall/address", "cmdb-firewall-address-v600.json"},
        {"/api/v2/cmdb/firewall/addrgrp", "cmdb-firewall-addrgrp-v600.json"},
        {"/api/v2/cmdb/firewall/policy", "cmdb-firewall-policy-v600.json"},
        {"/api/v2/cmdb/firewall.service/custom", "cmdb-firewall.service-custom-v745-synth.json"},
        {"/api/v2/cmdb/system/interface", "cmdb-system-interface-v600.json"},
        {"/api/v2/monitor/system/firmware", "monitor-system-firmware-v600.json"}}},
      {"v6.2",
       {{"/api/v2/cmdb/system/global", "cmdb-system-global-v602.json"},
        {"/api/v2/cmdb/system/ha", "cmdb-system-ha-v644-no-syscfg-permission.json"},
        {"/api/v2/cmdb/system/dns", "cmdb-system-dns-v644-synth.json"},
        {"/api/v2/cmdb/system/ntp", "cmdb-system-ntp-v745-fortiguard-synth.json"},
        {"/api/v2/cmdb/log.syslogd/setting", "cmdb-log.syslogd-setting-v745-synth.json"},
        {"/api/v2/cmdb/log.fortianalyzer/setting", "cmdb-log.fortianalyzer-setting-v745-synth.json"},
        {"/api/v2/cmdb/router/static", "cmdb-router-static-v745-empty-synth.json"},
        {"/api/v2/cmdb/firewall/address", "cmdb-firewall-address-v600.json"},
        {"/api/v2/cmdb/firewall/addrgrp", "cmdb-firewall-addrgrp-v600.json"},
        {"/api/v2/cmdb/firewall/policy", "cmdb-firewall-policy-v624.json"},
        {"/api/v2/cmdb/firewall.service/custom", "cmdb-firewall.service-custom-v745-synth.json"},
        {"/api/v2/cmdb/system/interface", "cmdb-system-interface-v600-vlan-loopback-synth.json"},
        {"/api/v2/monitor/system/firmware", "monitor-system-firmware-v745-no-available-synth.json"}}},
      {"v7.x",
       {{"/api/v2/cmdb/system/global", "cmdb-system-global-v602.json"},
        {"/api/v2/cmdb/system/ha", "cmdb-system-ha-v644.json"},
        {"/api/v2/cmdb/system/dns", "cmdb-system-dns-v745-synth.json"},
        {"/api/v2/cmdb/system/ntp", "cmdb-system-ntp-v745-synth.json"},
        {"/api/v2/cmdb/log.syslogd/setting", "cmdb-log.syslogd-setting-v745-synth.json"},
        {"/api/v2/cmdb/log.fortianalyzer/setting", "cmdb-log.fortianalyzer-setting-v745-synth.json"},
        {"/api/v2/cmdb/router/static", "cmdb-router-static-v745-synth.json"},
        {"/api/v2/cmdb/firewall/address", "cmdb-firewall-address-v600.json"},
        {"/api/v2/cmdb/firewall/addrgrp", "cmdb-firewall-addrgrp-v600.json"},
        {"/api/v2/cmdb/firewall/policy", "cmdb-firewall-policy-v624-empty.json"},
        {"/api/v2/cmdb/firewall.service/custom", "cmdb-firewall.service-custom-v745-synth.json"},
        {"/api/v2/cmdb/system/interface", "cmdb-system-interface-v600-vlan-loopback-synth.json"},
        {"/api/v2/monitor/system/firmware", "monitor-system-firmware-v745-synth.json"}}},
  };
  return p;
}

// Parses a capture with nlohmann::json, which throws on malformed text.
json load(const std::string& fixture) { return json::parse(ReadFixture(fixture)); }

// A text field: a string, or a number as written (the captures hold integers only, whose text the
// parser keeps); anything else is the empty text.
std::string textOf(const json& rec, const char* key) {
  // A record that is not an object, such as a null list entry, or that lacks the key, gives the
  // empty text.
  if (!rec.is_object() || !rec.contains(key)) return "";
  if (rec[key].is_string()) return rec[key].get<std::string>();
  if (rec[key].is_number()) return rec[key].dump();
  return "";
}

// Follows the list decoder's lenient rule. A non-number gives 0, and a number is read as a double
// and truncated toward zero, so 7.9 gives 7 and -3 stays -3.
int64_t intOf(const json& rec, const char* key) {
  if (!rec.is_object() || !rec.contains(key) || !rec[key].is_number()) return 0;
  return static_cast<int64_t>(std::trunc(rec[key].get<double>()));
}

// Keeps only the array elements that are objects with a string name, in order. Any other element
// is skipped, not replaced by an empty text.
std::vector<std::string> namesOf(const json& rec, const char* key) {
  std::vector<std::string> out;
  if (!rec.is_object() || !rec.contains(key) || !rec[key].is_array()) return out;
  for (const auto& el : rec[key]) {
    if (el.is_object() && el.contains("name") && el["name"].is_string()) out.push_back(el["name"].get<std::string>());
  }
  return out;
}

// Serves one profile's captures on a fresh Device, reads every resource and field, and records
// each visited "resource.field" key in checked so the test can measure coverage.
class CaptureReader {
 public:
  explicit CaptureReader(const Profile& p) : profile(p) {
    // Every path is served before any read, since reading a resource can fetch any table.
    for (const auto& [path, fixture] : profile.fixtures) device.client->ServeFixture(path, fixture);
  }
  void ReadAll();
  // Records the key before asserting, so a field that fails still counts as visited. Field must
  // return no error and data whose type code matches the column's conversion, and that data must
  // equal the value computed independently from rec.
  void Check(const plugin::ResourcePtr& r, const Col& c, const json& rec) {
    checked.insert(r->VeskName() + "." + c.field);
    SCOPED_TRACE(r->VeskName() + "." + c.field + " of '" + r->VeskID() + "'");
    pb::DataRes res = Field(r, c.field);
    EXPECT_EQ(res.Error, "");
    switch (c.conv) {
      case Conv::Text:
        ASSERT_TRUE(res.Data);
        EXPECT_EQ(res.Data->Type, std::string(1, '\x07'));
        EXPECT_EQ(Text(r, c.field), textOf(rec, c.key));
        break;
      case Conv::Int:
        ASSERT_TRUE(res.Data);
        EXPECT_EQ(res.Data->Type, std::string(1, '\x05'));
        EXPECT_EQ(Int(r, c.field), intOf(rec, c.key));
        break;
      case Conv::Names:
        ASSERT_TRUE(res.Data);
        EXPECT_EQ(res.Data->Type, std::string("\x19\x07"));
        EXPECT_EQ(Items(res), namesOf(rec, c.key));
        break;
    }
  }
  // A reference to the profile, so the Profile must outlive the reader. profiles() returns static
  // storage.
  const Profile& profile;
  Device device;
  std::set<std::string> checked;
};

void CaptureReader::ReadAll() {
  // Settings resources: empty id, every field from the capture's results.
  for (const auto& t : settingsTables()) {
    SCOPED_TRACE(t.resource);
    // The results object of the capture for this table's path.
    json results = load(profile.fixtures.at(t.path))["results"];
    plugin::ResourcePtr r = device.New(t.resource);
    EXPECT_EQ(r->VeskName(), t.resource);
    // A settings resource has the empty id.
    EXPECT_EQ(r->VeskID(), "");
    for (const auto& c : t.cols) Check(r, c, results);
  }

  // NTP servers: one child per "ntpserver" entry, id and field the server text.
  {
    json results = load(profile.fixtures.at("/api/v2/cmdb/system/ntp"))["results"];
    plugin::ResourcePtr ntp = device.New("fortios.system.ntp");
    pb::DataRes servers = Field(ntp, "servers");
    ASSERT_TRUE(servers.Data);
    EXPECT_EQ(servers.Data->Type, "\x19\x1b" + std::string("fortios.system.ntp.server"));
    std::vector<std::string> want;
    // value() with an empty array default means a capture without ntpserver expects no servers.
    for (const auto& s : results.value("ntpserver", json::array())) want.push_back(textOf(s, "server"));
    EXPECT_EQ(Items(servers), want);
    checked.insert("fortios.system.ntp.servers");
    for (const auto& id : want) {
      // The children are looked up in the resource cache by type and id, so reading the servers
      // field must already have created them.
      auto server = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.system.ntp.server", id));
      ASSERT_TRUE(server);
      EXPECT_EQ(Text(*server, "server"), id);
      checked.insert("fortios.system.ntp.server.server");
    }
  }

  // Containers: id is the resource name; each list field makes its children in the device's order.
  for (const auto& t : listTables()) {
    SCOPED_TRACE(std::string(t.container) + "." + t.field);
    json results = load(profile.fixtures.at(t.path))["results"];
    plugin::ResourcePtr container = device.New(t.container);
    // A container's id is its own resource name.
    EXPECT_EQ(container->VeskID(), t.container);
    pb::DataRes list = Field(container, t.field);
    ASSERT_TRUE(list.Data);
    EXPECT_EQ(list.Error, "");
    EXPECT_EQ(list.Data->Type, "\x19\x1b" + std::string(t.child));
    checked.insert(std::string(t.container) + "." + t.field);
    std::vector<std::string> want_ids;
    for (const auto& rec : results) {
      // The expected child id comes from the first column. An Int id is formatted from intOf
      // (policyid 7 gives "7"); any other id uses textOf.
      want_ids.push_back(t.cols[0].conv == Conv::Int ? std::to_string(intOf(rec, t.cols[0].key))
                                                     : textOf(rec, t.cols[0].key));
    }
    EXPECT_EQ(Items(list), want_ids);
    // Record i is paired with id i, so a capture with repeated ids would look up the same child
    // twice.
    for (size_t i = 0; i < results.size(); ++i) {
      auto child = device.runtime->Resources->Get(plugin::ResourceCacheKey(t.child, want_ids[i]));
      ASSERT_TRUE(child);
      for (const auto& c : t.cols) Check(*child, c, results[i]);
    }
  }

  // Firmware: current and the available images as versionInfo children, ids from the records.
  {
    json results = load(profile.fixtures.at("/api/v2/monitor/system/firmware"))["results"];
    plugin::ResourcePtr fw = device.New("fortios.system.firmware");
    EXPECT_EQ(fw->VeskID(), "");
    pb::DataRes current = Field(fw, "current");
    ASSERT_TRUE(current.Data);
    EXPECT_EQ(current.Data->Type, "\x1b" + std::string("fortios.system.firmware.versionInfo"));
    // The Value of current holds the id text of the current image.
    EXPECT_EQ(current.Data->Value.str(), textOf(results["current"], "id"));
    pb::DataRes available = Field(fw, "available");
    std::vector<std::string> want;
    for (const auto& a : results.value("available", json::array())) want.push_back(textOf(a, "id"));
    EXPECT_EQ(Items(available), want);
    checked.insert("fortios.system.firmware.current");
    checked.insert("fortios.system.firmware.available");
    // current is checked first, then each available image, each as a versionInfo child keyed by
    // its id.
    std::vector<json> records = {results["current"]};
    for (const auto& a : results.value("available", json::array())) records.push_back(a);
    // Capture keys with hyphens map to camel-case fields, for example branch-point to branchPoint.
    const std::vector<Col> cols = {{"id", "id", Conv::Text},
                                   {"name", "name", Conv::Text},
                                   {"version", "version", Conv::Text},
                                   {"major", "major", Conv::Int},
                                   {"minor", "minor", Conv::Int},
                                   {"patch", "patch", Conv::Int},
                                   {"build", "build", Conv::Int},
                                   {"branch-point", "branchPoint", Conv::Int},
                                   {"release-type", "releaseType", Conv::Text},
                                   {"maturity", "maturity", Conv::Text},
                                   {"notes", "notes", Conv::Text},
                                   {"source", "source", Conv::Text}};
    for (const auto& rec : records) {
      auto info = device.runtime->Resources->Get(
          plugin::ResourceCacheKey("fortios.system.firmware.versionInfo", textOf(rec, "id")));
      ASSERT_TRUE(info);
      for (const auto& c : cols) Check(*info, c, rec);
      pb::DataRes platform = Field(*info, "platformId");
      // When platform-id is present its text must match. get<std::string> throws if it is not a
      // string. When it is absent, the field must still return data, marked null, rather than an
      // error.
      if (rec.contains("platform-id")) {
        EXPECT_EQ(Text(*info, "platformId"), rec["platform-id"].get<std::string>());
      } else {
        ASSERT_TRUE(platform.Data);
        EXPECT_EQ(platform.Data->Type, std::string(1, '\x02'));  // null
      }
      checked.insert("fortios.system.firmware.versionInfo.platformId");
    }
  }

  // The asset's package URL, from the platform that detection stored in the connection's asset.
  {
    auto& platform = device.asset->Platform.emplace();
    platform.Name = "fortios";
    platform.Version = "7.4.5";
    platform.Runtime = "FGVM64";
    plugin::ResourcePtr asset = device.New("asset");
    EXPECT_EQ(Text(asset, "purl"), "pkg:platform/fortios@7.4.5?runtime=FGVM64");
    checked.insert("asset.purl");
  }

}

TEST(Captures, EveryResourceAndFieldOnEachVersion) {
  std::set<std::string> checked;
  for (const auto& profile : profiles()) {
    SCOPED_TRACE(profile.name);
    // A new reader for each profile, so each gets its own Device and resource cache.
    CaptureReader reader(profile);
    reader.ReadAll();
    // Coverage is the union over profiles, so a field counts once any single profile has read it.
    checked.insert(reader.checked.begin(), reader.checked.end());
  }
  // Together the captures have had every one of the fields read and compared.
  std::set<std::string> missing;
  // The getter table is keyed by "resource.field", the same form as the checked keys.
  for (const auto& [key, getter] : fieldGetters()) {
    if (!checked.count(key)) missing.insert(key);
  }
  // Requires one getter for each of the kFieldCount fields, so a getter registered twice or not at
  // all shows up here.
  EXPECT_EQ(fieldGetters().size(), static_cast<size_t>(kFieldCount));
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace fortios::resources::testing
