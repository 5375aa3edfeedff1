// Catalogue lookups (direct, through others, through embedded fields) and merges.
#include <gtest/gtest.h>

#include "providers-sdk/v1/resources/schema.h"

namespace resources {
namespace {

using kelvor::resources::Field;
using kelvor::resources::ResourceInfo;
using kelvor::resources::Schema;

Field field(const std::string& name, const std::string& type = "\x07", const std::string& provider = "",
            bool embedded = false) {
  Field f;
  f.Name = name;
  f.Type = type;
  f.Provider = provider;
  f.IsEmbedded = embedded;
  return f;
}

ResourceInfo& resource(Catalogue& c, const std::string& name) {
  auto& s = c.schema();
  s.Resources.SetPresent();
  auto& r = s.Resources[name];
  if (!r) r = ::vt::Ptr<ResourceInfo>::Make();
  r->Name = name;
  return *r;
}

void addField(ResourceInfo& r, Field f) {
  r.Fields.SetPresent();
  std::string key = f.Name;
  r.Fields[key] = ::vt::Ptr<Field>(std::move(f));
}

std::string embeds(const std::string& name) { return "\x1b" + name; }

TEST(LookupTest, ResourcesAndFields) {
  Catalogue empty;
  EXPECT_EQ(empty.Lookup("x"), nullptr);
  EXPECT_TRUE(empty.AllResources().IsNil());

  Catalogue c;
  auto& present = resource(c, "present");
  present.Fields.SetPresent();
  present.Others.emplace_back(ResourceInfo());
  addField(*present.Others.back(), field("f"));
  auto& viaOthers = resource(c, "others");
  viaOthers.Others.emplace_back(ResourceInfo());
  viaOthers.Others.emplace_back(ResourceInfo());
  addField(*viaOthers.Others[1], field("f"));

  auto [r0, f0] = c.LookupField("nope", "f");
  EXPECT_EQ(r0, nullptr);
  EXPECT_EQ(f0, nullptr);
  auto [r1, f1] = c.LookupField("present", "f");
  EXPECT_EQ(r1, c.Lookup("present"));
  EXPECT_EQ(f1, nullptr);  // a present, empty map: others are not consulted
  auto [r2, f2] = c.LookupField("others", "f");
  EXPECT_EQ(r2, viaOthers.Others[1].get());
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(f2->Name, "f");
  auto [r3, f3] = c.LookupField("others", "g");
  EXPECT_EQ(r3, c.Lookup("others"));
  EXPECT_EQ(f3, nullptr);
}

TEST(FindFieldTest, OwnEmbeddedAndCycles) {
  Catalogue c;
  auto& a = resource(c, "a");
  auto& b = resource(c, "b");
  auto& cc = resource(c, "c");
  addField(a, field("toB", embeds("b"), "", true));
  addField(a, field("name"));
  addField(b, field("toC", embeds("c"), "", true));
  addField(b, field("name"));
  addField(cc, field("deep"));
  addField(cc, field("back", embeds("a"), "", true));  // leads back to a resource on the way
  addField(a, field("missing", embeds("nowhere"), "", true));
  addField(a, field("untyped", "", "", true));

  auto own = c.FindField(&a, "name");
  ASSERT_TRUE(own.found);
  EXPECT_EQ(own.path, FieldPath{"name"});

  auto deep = c.FindField(&a, "deep");
  ASSERT_TRUE(deep.found);
  EXPECT_EQ(deep.path, (FieldPath{"toB", "toC", "deep"}));
  ASSERT_EQ(deep.fields.size(), 3u);
  EXPECT_EQ(deep.fields[2]->Name, "deep");

  auto none = c.FindField(&a, "absent");  // terminates despite the cycle a -> b -> c -> a
  EXPECT_FALSE(none.found);
  EXPECT_TRUE(none.path.empty());
  EXPECT_FALSE(c.FindField(nullptr, "name").found);
}

TEST(AddTest, Merges) {
  Catalogue into;
  EXPECT_EQ(&into.Add(nullptr), &into);

  Catalogue first;
  auto& base = resource(first, "r");
  base.Provider = "p1";
  base.Title = "Base";
  base.Private = true;
  base.Init.mut();
  base.MinProviderVersion = "9";
  addField(base, field("x", "\x07", "p1"));
  first.schema().Dependencies.SetPresent();
  first.schema().Dependencies["p1"] = ::vt::Ptr<kelvor::resources::ProviderInfo>::Make();
  first.schema().Dependencies["p1"]->Id = "id1";
  first.schema().Dependencies["p1"]->Name = "one";

  into.Add(&first);
  const ResourceInfo* r = into.Lookup("r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Provider, "p1");
  EXPECT_FALSE(r->Fields.IsNil());
  EXPECT_TRUE(r->Others.empty());
  EXPECT_EQ(r->MinProviderVersion, "");
  EXPECT_TRUE(r->Init);
  ASSERT_TRUE(into.AllDependencies().count("p1"));

  // Another provider's record of the same resource goes beside it.
  Catalogue other;
  auto& o = resource(other, "r");
  o.Provider = "p2";
  o.Title = "Other";
  into.Add(&other);
  EXPECT_EQ(into.Lookup("r")->Others.size(), 1u);
  EXPECT_EQ(into.Lookup("r")->Title, "Base");

  // An extension keeps the base's provider and init, adds its texts and fields.
  Catalogue ext;
  auto& e = resource(ext, "r");
  e.IsExtension = true;
  e.Provider = "p3";
  e.Title = "Extended";
  addField(e, field("x", "\x07", "p3"));
  addField(e, field("y", "\x05", "p3"));
  into.Add(&ext);
  r = into.Lookup("r");
  EXPECT_EQ(r->Provider, "p1");
  EXPECT_FALSE(r->IsExtension);
  EXPECT_TRUE(r->Init);
  EXPECT_EQ(r->Title, "Extended");
  EXPECT_FALSE(r->Private);  // the extension is not private
  EXPECT_EQ(r->Fields.at("x")->Provider, "p1");
  EXPECT_EQ(r->Fields.at("x")->Others.size(), 1u);
  EXPECT_EQ(r->Fields.at("y")->Provider, "p3");

  // A base resource onto an extension takes over provider and init.
  Catalogue extOnly;
  auto& eo = resource(extOnly, "s");
  eo.IsExtension = true;
  eo.Provider = "px";
  Catalogue baseS;
  auto& bs = resource(baseS, "s");
  bs.Provider = "pb";
  into.Add(&extOnly);
  into.Add(&baseS);
  EXPECT_EQ(into.Lookup("s")->Provider, "pb");
  EXPECT_FALSE(into.Lookup("s")->IsExtension);

  // Dependencies: an empty name changes nothing.
  Catalogue dep;
  dep.schema().Dependencies["p1"] = ::vt::Ptr<kelvor::resources::ProviderInfo>::Make();
  dep.schema().Dependencies["p1"]->Id = "other";
  into.Add(&dep);
  EXPECT_EQ(into.AllDependencies().at("p1")->Name, "one");
  EXPECT_EQ(into.AllDependencies().at("p1")->Id, "id1");
}

}  // namespace
}  // namespace resources
