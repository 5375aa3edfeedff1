/*
 * Implements Errors: filtering, the combined text, and turning a list into an error value.
 * Deduplicate and ErrorOrNil give the empty error for an empty list; otherwise they give an error
 * holding a new shared list.
 */
#include "utils/multierr/multierr.h"

#include <memory>
#include <unordered_map>

namespace utils::multierr {

multierr::Errors Errors::Filter(const std::function<bool(const utils::Error&)>& drop) const {
  multierr::Errors out;
  for (const utils::Error& e : Errors) {
    if (!drop(e)) out.Errors.push_back(e);
  }
  return out;
}

std::string Errors::Error() const {
  std::string out = Errors.size() == 1 ? "1 error occurred:\n" : std::to_string(Errors.size()) + " errors occurred:\n";
  for (const utils::Error& e : Errors) {
    out += "\t* ";
    out += e.Message();
    out += '\n';
  }
  return out;
}

utils::Error Errors::Deduplicate() const {
  if (Errors.empty()) return {};
  auto out = std::make_shared<multierr::Errors>();
  std::unordered_map<std::string, std::size_t> position;
  for (const utils::Error& e : Errors) {
    // try_emplace adds the text only when it is new, recording the slot it gets; a repeated text
    // overwrites that slot, so texts A, B, A give [second A, B].
    auto [it, added] = position.try_emplace(e.Message(), out->Errors.size());
    if (added) {
      out->Errors.push_back(e);
    } else {
      out->Errors[it->second] = e;
    }
  }
  return utils::Error(std::move(out));
}

utils::Error Errors::ErrorOrNil() const {
  if (Errors.empty()) return {};
  return utils::Error(std::make_shared<multierr::Errors>(*this));
}

}  // namespace utils::multierr
