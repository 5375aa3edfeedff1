// The FortiOS provider's resource catalogue, read from the vocabulary table alone: every resource
// with its fields, their query types and where the device keeps them. The build writes it beside
// the provider as a Schema record (fortios.schema.json) for the query compiler, and as the
// resource reference of the user guide. Nothing here talks to a device.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resources.vt.h"
#include "types/types.h"

namespace fortios::resources {

struct VocabularyField {
  std::string_view name;  // as queries spell it
  std::string_view key;   // the member in the device's JSON; empty when no table holds it
  std::string_view kind;  // String, Int, StringList, ResourceList or ResourceRef
  std::string_view elem;  // the referenced resource's name (lists and references), else empty
  std::string_view read;  // Plain, Lazy or Table
  types::Type type;
};

struct VocabularyResource {
  std::string_view name;
  std::string_view shape;  // Settings or List when a configuration table holds it, else empty
  std::string_view path;   // that table's REST path
  bool hasInit = false;    // the host's creation reads the device
  std::vector<VocabularyField> fields;
};

// The resources in the table's order.
const std::vector<VocabularyResource>& Vocabulary();

// The catalogue as the query compiler reads it: one ResourceInfo per resource, one Field per field.
kelvor::resources::Schema Catalogue();

}  // namespace fortios::resources
