/*
 * Reads the vocabulary by expanding the table's macros once into VocabularyResource values. A
 * second pass resolves each field's element suffix to a resource name and its kind to a query
 * type. Vocabulary keeps the result in a function-local static. Catalogue turns it into a Schema
 * keyed by resource and field names.
 */
#include "providers/fortios/resources/catalogue.h"

#include <map>
#include <stdexcept>

namespace fortios::resources {

namespace {

types::Type typeOf(std::string_view kind, std::string_view elem) {
  if (kind == "String") return types::KindString;
  if (kind == "Int") return types::KindInt;
  if (kind == "StringList") return types::Array(types::KindString);
  if (kind == "ResourceList") return types::Array(types::Resource(elem));
  if (kind == "ResourceRef") return types::Resource(elem);
  // A kind the table does not know throws when the vocabulary is first read.
  throw std::logic_error("vocabulary: unknown field kind " + std::string(kind));
}

std::vector<VocabularyResource> read() {
  // Elem names a resource by its Suffix; the second pass turns it into the resource's name.
  std::map<std::string_view, std::string_view> nameOf;
  std::vector<VocabularyResource> all;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  nameOf[#Suffix] = Name;                             \
  all.push_back({Name, "", "", std::string_view(#Init) != "noInit", {}});
// Table and field lines apply to the resource pushed last, so each resource's table and fields
// must follow its FORTIOS_RESOURCE line.
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) \
  all.back().shape = #Shape;                           \
  all.back().path = Path;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  all.back().fields.push_back({#field, Key, #Kind, #Elem, #Read, {}});
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
  for (auto& r : all) {
    for (auto& f : r.fields) {
      // "NoElem" marks a field with no element, which becomes an empty elem.
      if (f.elem == "NoElem") {
        f.elem = {};
      } else {
        auto it = nameOf.find(f.elem);
        // Names are resolved only after every resource has been read, so an Elem may refer to a
        // resource defined later; an unknown suffix throws.
        if (it == nameOf.end()) throw std::logic_error("vocabulary: unknown resource " + std::string(f.elem));
        f.elem = it->second;
      }
      f.type = typeOf(f.kind, f.elem);
    }
  }
  return all;
}

}  // namespace

const std::vector<VocabularyResource>& Vocabulary() {
  // If read throws, the exception reaches the caller, and by the language rules the next call
  // tries the initialization again.
  static const std::vector<VocabularyResource> all = read();
  return all;
}

kelvor::resources::Schema Catalogue() {
  kelvor::resources::Schema s;
  for (const auto& r : Vocabulary()) {
    kelvor::resources::ResourceInfo info;
    info.Id = std::string(r.name);
    info.Name = std::string(r.name);
    info.Provider = "fortios";
    for (const auto& f : r.fields) {
      kelvor::resources::Field field;
      field.Name = std::string(f.name);
      field.Type = f.type.bytes();
      field.Provider = "fortios";
      std::string key = field.Name;
      // Assignment by key means that a repeated field name keeps its last entry.
      info.Fields[key] = vt::Ptr<kelvor::resources::Field>(std::move(field));
    }
    std::string key = info.Name;
    s.Resources[key] = vt::Ptr<kelvor::resources::ResourceInfo>(std::move(info));
  }
  return s;
}

}  // namespace fortios::resources
