// The patterns and operator texts of the builtins, made on first use and never changed.
#include <re2/re2.h>

#include "llx/builtins/builtins.h"

namespace llx::builtins {

namespace {
const re2::RE2& compiled(const char* pattern) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  return *new re2::RE2(pattern, opts);  // lives for the whole process
}
}  // namespace

const re2::RE2& durationPattern() {
  static const re2::RE2& re = compiled(R"(^(\d+|[.])(\w*)$)");
  return re;
}

const re2::RE2& camelCaseBoundaryPattern() {
  static const re2::RE2& re = compiled(R"(([[:punct:]]|\s)+[\p{L}])");
  return re;
}

}  // namespace llx::builtins
