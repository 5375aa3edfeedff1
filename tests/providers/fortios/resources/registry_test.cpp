// The registry and the resource classes: tables, the cache rule, ids, the getter and setter
// paths with their exact texts, lazy lists, firmware, the package URL and recordings.
#include <gtest/gtest.h>

#include <stdexcept>

#include "providers/fortios/resources/asset_purl.h"
#include "providers/fortios/resources/fortios_lr.h"
#include "tests/providers/fortios/resources/fake_device.h"

namespace fortios::resources::testing {
namespace {

// Wraps one JSON value as the "results" member of a settings answer: settings("{}") gives
// {"results":{}}, which the settings resources read as an object holding no fields.
std::string settings(const std::string& results) { return R"({"results":)" + results + "}"; }
// Wraps comma-separated records in a results array: list(R"({"name":"y"})") gives
// {"results":[{"name":"y"}]}, the shape of a list table that the lazy list fields read.
std::string list(const std::string& results) { return R"({"results":[)" + results + "]}"; }

// Device paths that the fake client serves or fails; the tests count requests per path to tell
// whether a read reached the device or was answered from a cell, the cache or a recording.
constexpr const char* kGlobal = "/api/v2/cmdb/system/global";
constexpr const char* kPolicy = "/api/v2/cmdb/firewall/policy";
constexpr const char* kAddress = "/api/v2/cmdb/firewall/address";
constexpr const char* kFirmware = "/api/v2/monitor/system/firmware";

// The names must come out of factoryTable in exactly this order, so a newly registered resource
// has to be added to want at its registration position. Only the seven settings and firmware
// resources carry an Init hook; the containers and the child classes have none.
TEST(Tables, VocabularyKeysAndRegistrationOrder) {
  std::vector<std::string> names;
  for (const auto& [name, factory] : factoryTable()) {
    names.push_back(name);
    // Every entry needs a Create function; the streamed name shows which entry lacks one.
    EXPECT_TRUE(factory.Create) << name;
  }
  const std::vector<std::string> want = {
      "asset", "fortios.system.firmware", "fortios.system.firmware.versionInfo", "fortios.system.global",
      "fortios.system.ha", "fortios.system.dns", "fortios.system.ntp", "fortios.system.ntp.server",
      "fortios.log.syslog", "fortios.log.fortianalyzer", "fortios.router", "fortios.router.staticRoute",
      "fortios.firewall", "fortios.firewall.address", "fortios.firewall.policy", "fortios.firewall.addressGroup",
      "fortios.firewall.serviceCustom", "fortios.network", "fortios.network.interface"};
  EXPECT_EQ(names, want);
  std::set<std::string> with_init;
  for (const auto& [name, factory] : factoryTable()) {
    if (factory.Init) with_init.insert(name);
  }
  EXPECT_EQ(with_init, (std::set<std::string>{"fortios.system.firmware", "fortios.system.global", "fortios.system.ha",
                                              "fortios.system.dns", "fortios.system.ntp", "fortios.log.syslog",
                                              "fortios.log.fortianalyzer"}));

  // Setters outnumber getters by kResourceCount because each resource adds an "__id" setter with
  // no getter, as the loop below checks. That is why reading "__id" fails in the GetData test.
  EXPECT_EQ(fieldGetters().size(), static_cast<size_t>(kFieldCount));
  EXPECT_EQ(fieldSetters().size(), static_cast<size_t>(kFieldCount + kResourceCount));
  // Every readable field must also be settable, so recordings and arguments can fill any field a
  // query can read.
  for (const auto& [key, getter] : fieldGetters()) EXPECT_TRUE(fieldSetters().count(key)) << key;
  for (const auto& name : want) {
    EXPECT_TRUE(fieldSetters().count(name + ".__id")) << name;
    EXPECT_FALSE(fieldGetters().count(name + ".__id")) << name;
  }
}

// An unregistered name is refused with the same text whether the instance is made through
// CreateResource or NewResource.
TEST(Registry, UnknownResource) {
  Device device;
  auto created = CreateResource(*device.runtime, "fortios.system.foo", {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "cannot find resource fortios.system.foo in this provider");
  auto made = NewResource(*device.runtime, "fortios.system.foo", {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "cannot find resource fortios.system.foo in this provider");
}

// The second creation still requests the settings (two requests), but its answer is dropped: the
// instance cached under the name and the empty id is handed back, so hostname stays "first".
TEST(Registry, SecondCreationAnswersTheFirstInstance) {
  Device device;
  device.client->Serve(kGlobal, settings(R"({"hostname":"first"})"));
  auto a = device.New("fortios.system.global");
  device.client->Serve(kGlobal, settings(R"({"hostname":"second"})"));
  auto b = device.New("fortios.system.global");
  EXPECT_EQ(device.client->Requests(kGlobal), 2);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(Text(b, "hostname"), "first");
  EXPECT_EQ(device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.system.global", "")).value(), a);
}

// A failed Init must leave the cache empty (Size 0), otherwise the broken instance would be
// answered forever; the next creation asks again and succeeds. The client's error is wrapped as
// "error requesting <path>: <text>".
TEST(Registry, FailedInitCachesNothingAndIsRetried) {
  Device device;
  device.client->Fail(kGlobal, "Error found: no route to host");
  auto failed = NewResource(*device.runtime, "fortios.system.global", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "error requesting /api/v2/cmdb/system/global: Error found: no route to host");
  EXPECT_EQ(device.runtime->Resources->Size(), 0u);
  device.client->Serve(kGlobal, settings(R"({"hostname":"fw"})"));
  EXPECT_EQ(Text(device.New("fortios.system.global"), "hostname"), "fw");

  // An empty body is its own failure, "empty response from <path>", rather than a parse error.
  device.client->Serve("/api/v2/cmdb/system/dns", "");
  auto empty = NewResource(*device.runtime, "fortios.system.dns", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "empty response from /api/v2/cmdb/system/dns");
}

// Containers use their resource name as id unless an "__id" argument names another one, and
// creating them sends nothing because their lists are read only when first asked for.
TEST(Registry, ContainersTakeTheirNameAsIdAndSendNothing) {
  Device device;
  for (const char* name : {"fortios.router", "fortios.firewall", "fortios.network"}) {
    EXPECT_EQ(device.New(name)->VeskID(), name);
  }
  EXPECT_EQ(device.New("fortios.firewall", {{"__id", llx::StringData("other")}})->VeskID(), "other");
  EXPECT_EQ(device.client->TotalRequests(), 0);
}

// Neither a 404 error object nor an empty results object fails creation; the fields then read as
// empty text and 0, not as null.
TEST(Registry, SettingsFromAnEmptyOrErrorAnswerAreEmptyNotNull) {
  Device device;
  device.client->ServeFixture("/api/v2/cmdb/system/dns", "error-404-cmdb-object-v623.json");
  device.client->Serve("/api/v2/cmdb/log.syslogd/setting", settings("{}"));
  auto dns = device.New("fortios.system.dns");
  EXPECT_EQ(Text(dns, "primary"), "");
  auto syslog = device.New("fortios.log.syslog");
  EXPECT_EQ(Int(syslog, "port"), 0);
  EXPECT_EQ(Text(syslog, "server"), "");
}

// Field names are matched exactly against this resource's getters: a name from another resource,
// the device's hyphenated spelling, a different case, a dotted path into a nested resource and the
// setter-only "__id" all fail with no data.
TEST(GetData, MissingFields) {
  Device device;
  device.client->Serve("/api/v2/cmdb/system/dns", settings("{}"));
  device.client->ServeFixture(kFirmware, "monitor-system-firmware-v600.json");
  auto dns = device.New("fortios.system.dns");
  auto fw = device.New("fortios.system.firmware");
  auto asset = device.New("asset");
  const std::vector<std::tuple<plugin::ResourcePtr, std::string, std::string>> cases = {
      {dns, "x", "cannot find 'x' in resource 'fortios.system.dns'"},
      {dns, "__id", "cannot find '__id' in resource 'fortios.system.dns'"},
      {dns, "hostname", "cannot find 'hostname' in resource 'fortios.system.dns'"},
      {dns, "dns-over-tls", "cannot find 'dns-over-tls' in resource 'fortios.system.dns'"},
      {dns, "Primary", "cannot find 'Primary' in resource 'fortios.system.dns'"},
      {fw, "versionInfo.id", "cannot find 'versionInfo.id' in resource 'fortios.system.firmware'"},
      {asset, "name", "cannot find 'name' in resource 'asset'"},
  };
  for (const auto& [r, field, text] : cases) {
    pb::DataRes res = Field(r, field);
    EXPECT_EQ(res.Error, text);
    EXPECT_FALSE(res.Data) << field;
  }
}

// One SetData case: error is compared as a suffix of the message (see the check below), so the
// short "type does not match" also matches texts that carry the resource prefix.
struct SetCase {
  const char* name;
  const char* resource;
  const char* field;
  llx::RawDataPtr value;
  const char* error;  // the end of SetData's error, or nullptr
  // The field's answer afterwards: its type bytes ("" for an unset cell), its error text.
  std::string type;
  std::string read_error = "";
};

TEST(SetData, TypeChecksAndExactTexts) {
  Device device;
  // Single-byte type codes that the accepted cases expect on read-back; the test only compares
  // them with res.Data->Type.
  const std::string str(1, '\x07'), integer(1, '\x05'), null(1, '\x02');
  // Attaches an error to a raw value, so the cases can show that the error is stored with the cell
  // and answered on read ("lost", "partial").
  auto with_error = [](llx::RawData v, const char* e) {
    v.Error = utils::Error::New(e);
    return std::make_shared<const llx::RawData>(std::move(v));
  };
  // Refused here: a mismatched kind, a float for an integer, a map for a list, device spellings,
  // dotted nested paths and a foreign resource for current. Accepted: a regex stored as text, and
  // an integer list in a string list, which keeps the list type but reads back with an error
  // containing "convert".
  const std::vector<SetCase> cases = {
      {"text into an integer field", "fortios.system.global", "adminSshPort", llx::StringData("8443"),
       "[fortios] cannot set 'adminSshPort' in resource 'fortios.system.global', type does not match", ""},
      {"integer into a text field", "fortios.system.global", "hostname", llx::IntData(8443),
       "[fortios] cannot set 'hostname' in resource 'fortios.system.global', type does not match", ""},
      {"float into an integer field", "fortios.system.global", "admintimeout", llx::FloatData(4.0),
       "type does not match", ""},
      {"map into a list field", "fortios.firewall.policy", "srcintf",
       llx::MapData(llx::Map{{"a", llx::Value(std::string("b"))}}, types::KindString), "type does not match", ""},
      {"device name of a field", "fortios.system.global", "admin-ssh-port", llx::IntData(1),
       "[fortios] cannot set 'admin-ssh-port' in resource 'fortios.system.global', field not found", ""},
      {"field of a nested resource", "fortios.system.firmware", "versionInfo.id", llx::StringData("x"),
       "[fortios] cannot set 'versionInfo.id' in resource 'fortios.system.firmware', field not found", ""},
      {"text", "fortios.system.global", "hostname", llx::StringData("fw"), nullptr, str},
      {"integer", "fortios.system.global", "adminSshPort", llx::IntData(22), nullptr, integer},
      {"null with an error", "fortios.system.global", "hostname",
       with_error(llx::RawData(types::KindString, llx::Value()), "lost"), nullptr, str, "lost"},
      {"null without an error", "fortios.system.global", "hostname", llx::SharedNull(), nullptr, null},
      {"no value record", "fortios.system.global", "hostname", nullptr, nullptr, null},
      {"value with an error", "fortios.system.global", "hostname",
       with_error(llx::RawData(types::KindString, llx::Value(std::string("v"))), "partial"), nullptr, str, "partial"},
      {"regex held as text", "fortios.system.dns", "primary", llx::RegexData("^a"), nullptr, str},
      {"list of integers into a list of strings", "fortios.firewall.policy", "srcintf",
       llx::ArrayData(llx::List{llx::Value(int64_t{1})}, types::KindInt), nullptr, "\x19\x07", "convert"},
      {"empty list", "fortios.firewall.policy", "dstintf", llx::ArrayData(llx::List{}, types::KindString), nullptr,
       "\x19\x07"},
      {"host resource for current", "fortios.system.firmware", "current",
       llx::ResourceData(std::make_shared<llx::MockResource>("fortios.system.firmware.versionInfo", "current"),
                         "fortios.system.firmware.versionInfo"),
       "type does not match", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CreateResource(*device.runtime, c.resource, {});
    ASSERT_TRUE(r);
    // A value stored first, so that a refused one visibly clears the cell.
    (void)SetData(*r, c.field, llx::StringData("before"));
    utils::Error err = SetData(*r, c.field, c.value);
    if (c.error) {
      ASSERT_TRUE(err);
      std::string msg = err.Message();
      // min keeps substr in range when the message is shorter than the expected suffix; substr(0)
      // then compares the whole message.
      EXPECT_EQ(msg.substr(msg.size() - std::min(msg.size(), strlen(c.error))), c.error);
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    // Hyphenated and dotted names have no getter, so there is nothing to read back.
    if (std::string(c.field).find('-') != std::string::npos || std::string(c.field).find('.') != std::string::npos) {
      continue;
    }
    pb::DataRes res = Field(*r, c.field);
    EXPECT_EQ(res.Data ? res.Data->Type : "", c.type);
    // find("") returns 0, so an empty read_error always passes here; the next check then requires
    // the error to be empty.
    EXPECT_NE(res.Error.find(c.read_error), std::string::npos) << res.Error;
    if (c.read_error.empty()) {
      EXPECT_EQ(res.Error, "");
    }
  }
}

// The "__id" setter takes the id even from a value that carries an error, and SetData reports
// success. A null is refused with a type mismatch yet still clears the id to "".
TEST(SetData, IdsAndResourceReferences) {
  Device device;
  auto global = *CreateResource(*device.runtime, "fortios.system.global", {{"__id", llx::StringData("g1")}});
  EXPECT_EQ(global->VeskID(), "g1");
  EXPECT_FALSE(SetData(global, "__id", std::make_shared<const llx::RawData>(
                                            types::KindString, llx::Value(std::string("g2")), utils::Error::New("x"))));
  EXPECT_EQ(global->VeskID(), "g2");
  // The cache keeps the instance under the key it was filed under.
  EXPECT_TRUE(device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.system.global", "g1")));
  utils::Error err = SetData(global, "__id", llx::SharedNull());
  EXPECT_EQ(err.Message(), "[fortios] cannot set '__id' in resource 'fortios.system.global', type does not match");
  EXPECT_EQ(global->VeskID(), "");

  // A reference to a versionInfo instance stores that instance, and current then answers its id,
  // "v".
  auto info = *CreateResource(*device.runtime, "fortios.system.firmware.versionInfo", {{"__id", llx::StringData("v")}});
  auto fw = *CreateResource(*device.runtime, "fortios.system.firmware",
                            {{"current", llx::ResourceData(info, "fortios.system.firmware.versionInfo")}});
  EXPECT_EQ(Field(fw, "current").Data->Value.str(), "v");
  // Another class of ours is refused as well.
  EXPECT_TRUE(SetData(fw, "current", llx::ResourceData(global, "fortios.system.firmware.versionInfo")));
  // A mock labelled with the right type name is refused too, so the declared name alone does not
  // get a value past the current setter; at creation the refusal fails the whole CreateResource.
  auto mock = llx::ResourceData(std::make_shared<llx::MockResource>("fortios.system.firmware.versionInfo", "v"),
                                "fortios.system.firmware.versionInfo");
  auto refused = CreateResource(*device.runtime, "fortios.system.firmware", {{"current", mock}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "[fortios] cannot set 'current' in resource 'fortios.system.firmware', type does not match");
}

TEST(SetData, SetAllDataStopsAtTheFirstFailure) {
  Device device;
  auto r = *CreateResource(*device.runtime, "fortios.system.global", {});
  // std::map walks "adminScp" < "hostname" < "timezone".
  utils::Error err = SetAllData(r, {{"adminScp", llx::StringData("enable")},
                                    {"hostname", llx::IntData(1)},
                                    {"timezone", llx::StringData("04")}});
  // SetAllData returns the first failing set's error and stops there: adminScp was already stored,
  // and timezone, which comes later, is never reached and stays unset.
  EXPECT_EQ(err.Message(), "[fortios] cannot set 'hostname' in resource 'fortios.system.global', type does not match");
  EXPECT_EQ(Text(r, "adminScp"), "enable");
  EXPECT_FALSE(Field(r, "timezone").Data);
}

TEST(Children, UnsetCellsAnswerEmpty) {
  Device device;
  // A child made from arguments does not derive its id from name, so VeskID stays "" until "__id"
  // is given.
  auto addr = *CreateResource(*device.runtime, "fortios.firewall.address", {{"name", llx::StringData("a")}});
  EXPECT_EQ(Text(addr, "name"), "a");
  EXPECT_EQ(addr->VeskID(), "");
  // An unset cell answers neither data nor an error, unlike an unknown field.
  pb::DataRes comment = Field(addr, "comment");
  EXPECT_FALSE(comment.Data);
  EXPECT_EQ(comment.Error, "");
}

TEST(Children, IdsFromRecordsAndDuplicates) {
  Device device;
  // policyid becomes the id as follows: 7 gives "7", 7.9 is cut to "7", -3 gives "-3", and a
  // missing id, the text "5" and a null record all give "0".
  device.client->Serve(kPolicy, list(R"({"policyid":7,"name":"a"},{"policyid":7.9,"name":"b"},{"policyid":-3},)"
                                     R"({"name":"no id"},{"policyid":"5","name":"text id"},null)"));
  device.client->Serve(kAddress, list(R"({"name":"dup","comment":"first"},{"name":"dup","comment":"second"},{})"));
  auto fw = device.New("fortios.firewall");
  // The list keeps one entry per record, duplicates included, while the cache holds only one
  // instance per id: the first record that had it.
  EXPECT_EQ(Items(Field(fw, "policies")), (std::vector<std::string>{"7", "7", "-3", "0", "0", "0"}));
  auto seven = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.firewall.policy", "7")).value();
  EXPECT_EQ(Text(seven, "name"), "a");  // the first record with the id
  EXPECT_EQ(Int(seven, "policyid"), 7);
  auto zero = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.firewall.policy", "0")).value();
  EXPECT_EQ(Text(zero, "name"), "no id");
  EXPECT_EQ(Int(*device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.firewall.policy", "-3")),
                "policyid"),
            -3);

  // Addresses take their id from name; a record without one gets "", and the two "dup" records
  // share one cached instance.
  EXPECT_EQ(Items(Field(fw, "addresses")), (std::vector<std::string>{"dup", "dup", ""}));
  auto dup = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.firewall.address", "dup")).value();
  EXPECT_EQ(Text(dup, "comment"), "first");

  // A second container computes its own lists from the same cached children.
  auto other = device.New("fortios.firewall", {{"__id", llx::StringData("second")}});
  EXPECT_EQ(Items(Field(other, "addresses")), (std::vector<std::string>{"dup", "dup", ""}));
  // The second container asks the device again, but the cached "dup" keeps the first comment, so a
  // later read does not replace an instance already filed under the same id.
  EXPECT_EQ(device.client->Requests(kAddress), 2);
  EXPECT_EQ(Text(dup, "comment"), "first");
}

TEST(Children, EachOutlivesTheReadAndTheOthers) {
  // Enough children for the large blocks they are made in.
  std::string records;
  // With 6000 records, the children checked at the start, the middle and the end sit far apart
  // among the records built in one read.
  const int n = 6000;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) records += ",";
    records += R"({"policyid":)" + std::to_string(i) + R"(,"name":"policy number )" + std::to_string(i) +
               R"(","srcintf":[{"name":"port1"}]})";
  }
  // kept holds the only references that survive the Device scope, which drops the container, the
  // runtime and the cache.
  std::vector<plugin::ResourcePtr> kept;
  {
    Device device;
    device.client->Serve(kPolicy, list(records));
    auto fw = device.New("fortios.firewall");
    ASSERT_EQ(Items(Field(fw, "policies")).size(), static_cast<size_t>(n));
    for (int id : {1, n / 2, n}) {
      kept.push_back(device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.firewall.policy",
                                                                             std::to_string(id)))
                         .value());
    }
  }
  // The container, the cache and every other child are gone.
  for (size_t k = 0; k < kept.size(); ++k) {
    int64_t id = Int(kept[k], "policyid");
    EXPECT_EQ(Text(kept[k], "name"), "policy number " + std::to_string(id));
    EXPECT_EQ(Items(Field(kept[k], "srcintf")), std::vector<std::string>{"port1"});
    // The children are released one at a time, so each later child is read after earlier ones are
    // gone, showing that none depends on another's memory.
    kept[k].reset();
  }
}

TEST(LazyLists, ReadOnceAndErrorsKept) {
  Device device;
  device.client->ServeFixture(kPolicy, "cmdb-firewall-policy-v624.json");
  device.client->Fail(kAddress, "Error found: timeout");
  auto fw = device.New("fortios.firewall");
  // The second ask is answered from the cell: the device sees one request for the policies.
  auto first = Field(fw, "policies");
  auto second = Field(fw, "policies");
  EXPECT_EQ(Items(first), Items(second));
  EXPECT_EQ(device.client->Requests(kPolicy), 1);

  // A failed list read is stored too: both asks answer the same wrapped error together with an
  // empty list of the address type, and the device is asked only once.
  for (int i = 0; i < 2; ++i) {
    pb::DataRes res = Field(fw, "addresses");
    EXPECT_EQ(res.Error, "could not fetch firewall addresses: error requesting /api/v2/cmdb/firewall/address: "
                         "Error found: timeout");
    ASSERT_TRUE(res.Data);
    EXPECT_EQ(res.Data->Type, "\x19\x1b" + std::string("fortios.firewall.address"));
    EXPECT_TRUE(res.Data->Value.empty());
  }
  EXPECT_EQ(device.client->Requests(kAddress), 1);

  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> wraps = {
      {"fortios.firewall", "addressGroups", "/api/v2/cmdb/firewall/addrgrp", "could not fetch firewall address groups"},
      {"fortios.firewall", "serviceCustoms", "/api/v2/cmdb/firewall.service/custom",
       "could not fetch firewall service objects"},
      {"fortios.router", "staticRoutes", "/api/v2/cmdb/router/static", "could not fetch static routes"},
      {"fortios.network", "interfaces", "/api/v2/cmdb/system/interface", "could not fetch network interfaces"},
  };
  // A non-JSON body makes each container prefix its own context to "could not parse response from
  // <path>: "; rfind(..., 0) == 0 checks that the message starts with that text.
  for (const auto& [container, field, path, context] : wraps) {
    device.client->Serve(path, "<html></html>");
    pb::DataRes res = Field(device.New(container), field);
    EXPECT_EQ(res.Error.rfind(std::string(context) + ": could not parse response from " + path + ": ", 0), 0u)
        << res.Error;
  }
  // The policies, read before, are not affected.
  EXPECT_EQ(Items(Field(fw, "policies")), Items(first));
}

TEST(LazyLists, StoredValueReplacesTheRead) {
  Device device;
  auto fw = device.New("fortios.firewall");
  auto addr = *CreateResource(*device.runtime, "fortios.firewall.address", {{"__id", llx::StringData("x")}});
  // A list stored through SetData fills the lazy cell, so the read answers it without any request;
  // SetData's falsy error means success.
  ASSERT_FALSE(SetData(fw, "addresses",
                       llx::ArrayData(llx::List{llx::Value(addr)}, types::Resource("fortios.firewall.address"))));
  EXPECT_EQ(Items(Field(fw, "addresses")), std::vector<std::string>{"x"});
  EXPECT_EQ(device.client->TotalRequests(), 0);
  // A refused value leaves the cell unset, so the next read asks the device.
  EXPECT_TRUE(SetData(fw, "addresses", llx::StringData("no")));
  device.client->Serve(kAddress, list(R"({"name":"y"})"));
  EXPECT_EQ(Items(Field(fw, "addresses")), std::vector<std::string>{"y"});
  EXPECT_EQ(device.client->Requests(kAddress), 1);
}

TEST(Firmware, CurrentTwinAndPlatformId) {
  Device device;
  // Two records share id "A": current's one (build 1) is filed first, and the available record
  // with build 2 then resolves to it.
  device.client->Serve(kFirmware, settings(R"({"current":{"id":"A","build":1},
      "available":[{"id":"B","platform-id":""},{"id":"A","build":2},{"name":"no id"}]})"));
  auto fw = device.New("fortios.system.firmware");
  EXPECT_EQ(Items(Field(fw, "available")), (std::vector<std::string>{"B", "A", ""}));
  auto a = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.system.firmware.versionInfo", "A")).value();
  EXPECT_EQ(Int(a, "build"), 1);  // the current record was cached first
  // Current has no platform-id, so the field reads back with the same type byte as the null cases
  // of SetData; B's empty platform-id reads as empty text instead.
  EXPECT_EQ(Field(a, "platformId").Data->Type, std::string(1, '\x02'));
  auto b = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.system.firmware.versionInfo", "B")).value();
  EXPECT_EQ(Text(b, "platformId"), "");

  Device bare;
  // An empty settings object still builds the firmware resource: current refers to an instance
  // with an empty id, and available is empty.
  bare.client->Serve(kFirmware, settings("{}"));
  auto empty = bare.New("fortios.system.firmware");
  EXPECT_EQ(Field(empty, "current").Data->Value.str(), "");
  EXPECT_TRUE(Items(Field(empty, "available")).empty());

  Device broken;
  // A failed firmware request fails creation, and the message carries the firmware context.
  broken.client->Fail(kFirmware, "Error found: refused");
  auto failed = NewResource(*broken.runtime, "fortios.system.firmware", {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("firmare information"), std::string::npos);
}

TEST(Purl, PlatformTexts) {
  auto platform = [](std::string name, std::string version, std::string runtime) {
    pb::Platform p;
    p.Name = std::move(name);
    p.Version = std::move(version);
    p.Runtime = std::move(runtime);
    return p;
  };
  // The URL is pkg:platform/<name>@<version>?runtime=<runtime>: an empty version drops the "@"
  // part and an empty runtime drops the query. Space becomes %20, "/" %2F, "&" %26 and the UTF-8
  // bytes of é become %C3%A9, while ":" and "~_-." are kept as they are.
  const std::vector<std::pair<pb::Platform, std::string>> cases = {
      {platform("fortios", "7.4.3", "R1"), "pkg:platform/fortios@7.4.3?runtime=R1"},
      {platform("fortios", "7.4.3", ""), "pkg:platform/fortios@7.4.3"},
      {platform("fortios", "", "R1"), "pkg:platform/fortios?runtime=R1"},
      {platform("fortios", "7.4 beta/2:x", "a b&c"), "pkg:platform/fortios@7.4%20beta%2F2:x?runtime=a%20b%26c"},
      {platform("forti os~_-.", "v\xc3\xa9", ""), "pkg:platform/forti%20os~_-.@v%C3%A9"},
  };
  for (const auto& [p, want] : cases) {
    auto got = NewPlatformPurl(&p);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
  auto none = NewPlatformPurl(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "platform is required");

  std::map<std::string, std::string> values = {{"z", "1"}, {"a", "2"}, {"empty", ""}};
  // Qualifiers come out sorted by key and without empty values; a map of only empty values and a
  // null map both give none.
  EXPECT_EQ(NewQualifiers(&values), (Qualifiers{{"a", "2"}, {"z", "1"}}));
  std::map<std::string, std::string> only_empty = {{"runtime", ""}};
  EXPECT_TRUE(NewQualifiers(&only_empty).empty());
  EXPECT_TRUE(NewQualifiers(nullptr).empty());

  // Without a platform in the connection's asset the field is empty and carries no error.
  Device device;
  // Without a platform in the connection's asset, purl answers empty text and no error instead of
  // the "platform is required" failure.
  auto asset = device.New("asset");
  pb::DataRes res = Field(asset, "purl");
  EXPECT_EQ(res.Error, "");
  EXPECT_EQ(Text(asset, "purl"), "");
}

TEST(Recordings, ReplayedWithoutDeviceRequests) {
  Device device(/*has_recording=*/true);
  llx::RawData addresses(types::Array(types::Resource("fortios.firewall.address")),
                         llx::Value(llx::MakeList({llx::Value(llx::ResourcePtr(
                             std::make_shared<llx::MockResource>("fortios.firewall.address", "a1")))})));
  device.callback->Record("fortios.firewall", "fortios.firewall", "addresses", addresses);
  // Recordings carry the instance id as the field "__id".
  device.callback->Record("fortios.firewall.address", "a1", "__id", llx::RawData(types::KindString, std::string("a1")));
  device.callback->Record("fortios.firewall.address", "a1", "name", llx::RawData(types::KindString, std::string("a1")));
  device.callback->Record("fortios.firewall.address", "a1", "comment",
                          llx::RawData(types::KindString, std::string("recorded")));
  auto fw = device.New("fortios.firewall");
  // The recorded list is answered with no device request, and its entry "a1" resolves to the
  // cached instance filled from the recorded fields, comment included.
  EXPECT_EQ(Items(Field(fw, "addresses")), std::vector<std::string>{"a1"});
  auto a1 = device.runtime->Resources->Get(plugin::ResourceCacheKey("fortios.firewall.address", "a1")).value();
  EXPECT_EQ(Text(a1, "comment"), "recorded");
  EXPECT_EQ(device.client->TotalRequests(), 0);

  // A list the recording lacks is read from the device.
  device.client->Serve(kPolicy, list(R"({"policyid":1})"));
  EXPECT_EQ(Items(Field(fw, "policies")), std::vector<std::string>{"1"});
  EXPECT_EQ(device.client->Requests(kPolicy), 1);
}

TEST(Recordings, RecordedPlainValueForAListFieldIsRefusedAtCreation) {
  Device device(/*has_recording=*/true);
  device.callback->Record("fortios.router", "fortios.router", "staticRoutes",
                          llx::RawData(types::KindString, std::string("x")));
  // Recorded values go through the setters at creation, so a plain string for a list field fails
  // NewResource with the setter's text.
  auto made = NewResource(*device.runtime, "fortios.router", {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(),
            "[fortios] cannot set 'staticRoutes' in resource 'fortios.router', type does not match");
}

TEST(Recordings, RecordedFieldsOverrideAndAreChecked) {
  Device device(/*has_recording=*/true);
  device.client->Serve(kGlobal, settings(R"({"hostname":"device","timezone":"04"})"));
  device.callback->Record("fortios.system.global", "", "hostname", llx::RawData(types::KindString, std::string("rec")));
  auto global = device.New("fortios.system.global");
  // The device is still read once; a recorded field overrides its value, and unrecorded fields
  // such as timezone keep the device's answer.
  EXPECT_EQ(device.client->Requests(kGlobal), 1);
  EXPECT_EQ(Text(global, "hostname"), "rec");
  EXPECT_EQ(Text(global, "timezone"), "04");

  Device wrong(/*has_recording=*/true);
  wrong.client->Serve(kGlobal, settings("{}"));
  wrong.callback->Record("fortios.system.global", "", "hostname", llx::RawData(types::KindInt, int64_t{5}));
  auto refused = NewResource(*wrong.runtime, "fortios.system.global", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "[fortios] cannot set 'hostname' in resource 'fortios.system.global', type does not match");

  Device unreachable(/*has_recording=*/true);
  // A failing recording callback fails creation with its own message unchanged, even for a
  // container that sends no device requests.
  unreachable.callback->FailWith("host gone");
  auto failed = CreateResource(*unreachable.runtime, "fortios.router", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "host gone");
}

TEST(Recordings, RecordedNonListFailsTheRequestAndStaysUnset) {
  Device device(/*has_recording=*/true);
  // A single route where a list is expected.
  device.callback->Record("fortios.router", "fortios.router", "staticRoutes",
                          llx::RawData(types::Resource("fortios.router.staticRoute"),
                                       llx::Value(llx::ResourcePtr(
                                           std::make_shared<llx::MockResource>("fortios.router.staticRoute", "1")))));
  // A single resource where a list is expected passes creation, unlike the plain string above, but
  // each read of the field throws std::runtime_error.
  auto router = device.New("fortios.router");
  EXPECT_THROW(Field(router, "staticRoutes"), std::runtime_error);
  EXPECT_THROW(Field(router, "staticRoutes"), std::runtime_error);  // asked again: the cell stayed unset
  // Both failing reads were answered without touching the device.
  EXPECT_EQ(device.client->TotalRequests(), 0);
}

}  // namespace
}  // namespace fortios::resources::testing

namespace fortios::resources::testing {
namespace {

// An instance outlives the runtime that made it when a child connection shared its parent's
// cache; a lazy read then answers an error instead of reaching into the dropped runtime.
TEST(LazyLists, InstanceWhoseRuntimeIsGoneAnswersAnError) {
  // Declared outside the block so that the instance outlives the Device and its runtime.
  plugin::ResourcePtr firewall;
  {
    Device dev;
    firewall = dev.New("fortios.firewall");
  }
  // The policies cell was never read, so this is the first lazy read, and it finds the runtime
  // gone: the field answers "connection of this resource is closed".
  auto res = Field(firewall, "policies");
  EXPECT_EQ(res.Error, "connection of this resource is closed");
}

}  // namespace
}  // namespace fortios::resources::testing
