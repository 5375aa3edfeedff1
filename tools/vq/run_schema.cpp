// The FortiOS resources and their field types, made from the provider's vocabulary table: the
// schema a compiled bundle (--bundle) runs with when no schema file is named.
#include <map>
#include <string>

#include "providers-sdk/v1/resources/schema.h"
#include "tools/vq/run.h"
#include "types/types.h"

namespace vq {

// Builds the schema in two passes over the vocabulary table. The first pass records each
// resource's name under its suffix, so a field may refer to a resource declared later in the
// table. The second pass adds every resource and its fields.
resources::Catalogue VocabularyCatalogue() {
  kelvor::resources::Schema s;
  s.Resources.SetPresent();
  // Filled by the first pass. names[elem] in add looks up an element suffix; a suffix that is not
  // present is inserted and yields an empty name.
  std::map<std::string, std::string> names;  // Suffix -> resource name
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) names[#Suffix] = Name;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
  const std::string array(1, static_cast<char>(types::KindArray.code));
  const std::string resource(1, static_cast<char>(types::KindResource.code));
  const std::map<std::string, std::string> scalar = {
      {"String", std::string(1, static_cast<char>(types::KindString.code))},
      {"Int", std::string(1, static_cast<char>(types::KindInt.code))},
      {"StringList", array + static_cast<char>(types::KindString.code)},
  };
  std::string current;
  // Each call works on the resource named by `current` and creates its entry on first use. A call
  // with an empty field only makes sure the resource exists, so a resource without fields still
  // appears in the schema.
  auto add = [&](const std::string& field, const std::string& kind, const std::string& elem) {
    auto& info = s.Resources[current];
    if (!info) {
      info = ::vt::Ptr<kelvor::resources::ResourceInfo>::Make();
      info->Name = current;
      info->Id = current;
    }
    if (field.empty()) return;
    info->Fields.SetPresent();
    kelvor::resources::Field f;
    f.Name = field;
    if (kind == "ResourceList") {
      // For example, a ResourceList whose element is suffix X gets the array byte, then the
      // resource byte, then the resource name the first pass recorded for X.
      f.Type = array + resource + names[elem];
    } else if (kind == "ResourceRef") {
      f.Type = resource + names[elem];
    } else {
      // A kind other than String, Int or StringList makes at() throw std::out_of_range.
      f.Type = scalar.at(kind);
    }
    info->Fields[field] = ::vt::Ptr<kelvor::resources::Field>(std::move(f));
  };
// Second pass: sets `current` for the FORTIOS_FIELD lines that follow until the next resource.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  current = Name;                                    \
  add("", "", "");
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) add(#field, #Kind, #Elem);
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
  return resources::Catalogue(std::move(s));
}

}  // namespace vq
