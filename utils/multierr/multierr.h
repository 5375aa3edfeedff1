// Error lists. Errors gathers several errors into one error value, shown as
//
//   2 errors occurred:
//   	* first
//   	* second
//
// Wrap puts a context message in front of an error and keeps the error reachable as the cause.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace utils::multierr {

// "msg: cause", unwrapping to the cause.
using utils::Wrap;

// A list of errors in the order they were added. The empty value is a valid, empty list. Not
// synchronised: one thread fills a list at a time. To hand a list on as an error, use
// ErrorOrNil (or Deduplicate); As<multierr::Errors>() finds it again.
class Errors final : public utils::ErrorBase {
 public:
  std::vector<utils::Error> Errors;

  // Appends each present error, in argument order; empty ones are skipped.
  template <class... E>
    requires(std::convertible_to<const E&, const utils::Error&> && ...)
  void Add(const E&... errs) {
    (addOne(errs), ...);
  }
  // A new list of the errors for which drop is false, in order.
  multierr::Errors Filter(const std::function<bool(const utils::Error&)>& drop) const;
  // "1 error occurred:\n" or "<n> errors occurred:\n", then "\t* <text>\n" per error.
  std::string Error() const;
  std::string Message() const override { return Error(); }
  // No error for an empty list; otherwise a new list with one error per distinct text. Texts keep
  // the order in which they first appear; of several errors with one text the last one stays.
  utils::Error Deduplicate() const;
  bool IsEmpty() const { return Errors.empty(); }
  // No error for an empty list; otherwise an error holding a copy of this list.
  utils::Error ErrorOrNil() const;

 private:
  void addOne(const utils::Error& err) {
    if (err) Errors.push_back(err);
  }
};

// True when errs is absent or empty.
inline bool IsEmpty(const Errors* errs) { return errs == nullptr || errs->IsEmpty(); }

}  // namespace utils::multierr
