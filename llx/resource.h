// Resource objects as values: the interface every resource instance answers, and MockResource,
// the resource value rebuilt from a wire resource reference (it names an instance and carries
// none of its fields).
#pragma once

#include <string>

namespace llx {

class Resource {
 public:
  virtual ~Resource() = default;
  // The instance id; also the wire form of a resource value.
  virtual std::string VeskID() const = 0;
  // The resource name, such as "fortios.system.global".
  virtual std::string VeskName() const = 0;
  // The JSON encoding of the object's public fields, used by the JSON document form of values.
  virtual std::string MarshalJSON() const { return "{}"; }
};

struct MockResource final : Resource {
  std::string Name;
  std::string ID;

  MockResource() = default;
  MockResource(std::string name, std::string id) : Name(std::move(name)), ID(std::move(id)) {}

  std::string VeskID() const override { return ID; }
  std::string VeskName() const override { return Name; }
  std::string MarshalJSON() const override;
};

}  // namespace llx
