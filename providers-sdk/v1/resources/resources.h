// The resource schema catalogue tells which resources the query language can ask providers
// for. Its records are generated from resources.proto ("resources.vt.h"); this header adds
// the small types that go with catalogue lookups and the operations on one resource record.
#pragma once

#include <string>
#include <vector>

#include "resources.vt.h"
#include "utils/error.h"

namespace resources {

// The names of the fields that lead from a resource to a found field: the embedded fields
// passed through, outermost first, then the field itself.
using FieldPath = std::vector<std::string>;

// A value is not available yet and will arrive later. Recognised by its kind, never by its
// text, and never recorded as the result of the step that met it: neither by the executor nor
// by a provider's field cell, which stays unset for the next read. Its text is "NotReady".
class NotReadyError final : public utils::ErrorBase {
 public:
  std::string Message() const override;
};

// A new not-ready error.
utils::Error NewNotReadyError();

// Whether `err` (or one of its causes) is a not-ready error.
bool IsNotReady(const utils::Error& err);

// Whether the resource can be created without any argument: every init argument is optional
// and no field is mandatory. Arguments are checked first, in order, then the fields. An
// absent argument or field record counts as one with every field at its default.
bool HasEmptyInit(const kelvor::resources::ResourceInfo& info);

}  // namespace resources
