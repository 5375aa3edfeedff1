/*
 * Not-ready errors, told apart by their type through As rather than by their text, and the test of
 * whether a resource can be created with no arguments.
 */
#include "providers-sdk/v1/resources/resources.h"

namespace resources {

std::string NotReadyError::Message() const { return "NotReady"; }

utils::Error NewNotReadyError() { return utils::Error(std::make_shared<NotReadyError>()); }

bool IsNotReady(const utils::Error& err) { return err.As<NotReadyError>() != nullptr; }

bool HasEmptyInit(const kelvor::resources::ResourceInfo& info) {
  // With no init record, only the fields decide.
  if (info.Init) {
    for (const auto& arg : info.Init->Args) {
      if (!arg || !arg->Optional) return false;
    }
  }
  for (const auto& [name, field] : info.Fields) {
    if (field && field->IsMandatory) return false;
  }
  return true;
}

}  // namespace resources
