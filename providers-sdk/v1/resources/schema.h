// Reading and merging resource catalogues. A Catalogue holds one Schema record; Add folds another
// catalogue into it so that a resource several providers offer, or that one provider extends,
// stays under one name with the other providers' records kept beside it. The executor's host
// hands the executor a catalogue as a ResourcesSchema, through which resources and their fields
// are looked up (directly or through embedded fields).
//
// Records are owned by value (the generated records deep-copy), so a merge copies what it takes
// from the other catalogue instead of sharing it: a later change of one catalogue does not show
// in the other.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers-sdk/v1/resources/resources.h"
#include "resources.vt.h"

namespace resources {

using ResourceMap = ::vt::Map<std::string, ::vt::Ptr<kelvor::resources::ResourceInfo>>;
using DependencyMap = ::vt::Map<std::string, ::vt::Ptr<kelvor::resources::ProviderInfo>>;

struct FoundField {
  FieldPath path;
  std::vector<const kelvor::resources::Field*> fields;
  bool found = false;
};

class ResourcesSchema {
 public:
  virtual ~ResourcesSchema() = default;
  virtual const DependencyMap& AllDependencies() const = 0;
  virtual const ResourceMap& AllResources() const = 0;
  // The field of the resource (or of a resource reached through embedded fields).
  virtual FoundField FindField(const kelvor::resources::ResourceInfo* resource, std::string_view field) const = 0;
  virtual const kelvor::resources::ResourceInfo* Lookup(std::string_view name) const = 0;
  virtual std::pair<const kelvor::resources::ResourceInfo*, const kelvor::resources::Field*> LookupField(
      std::string_view resource, std::string_view field) const = 0;
};

class Catalogue final : public ResourcesSchema {
 public:
  Catalogue() = default;
  explicit Catalogue(kelvor::resources::Schema s) : schema_(std::move(s)) {}

  const DependencyMap& AllDependencies() const override { return schema_.Dependencies; }
  const ResourceMap& AllResources() const override { return schema_.Resources; }
  FoundField FindField(const kelvor::resources::ResourceInfo* resource, std::string_view field) const override;
  const kelvor::resources::ResourceInfo* Lookup(std::string_view name) const override;
  std::pair<const kelvor::resources::ResourceInfo*, const kelvor::resources::Field*> LookupField(
      std::string_view resource, std::string_view field) const override;

  // Merges another catalogue (none: nothing changes) and answers this one.
  ResourcesSchema& Add(const ResourcesSchema* other);

  kelvor::resources::Schema& schema() { return schema_; }
  const kelvor::resources::Schema& schema() const { return schema_; }

 private:
  kelvor::resources::Schema schema_;
};

}  // namespace resources
