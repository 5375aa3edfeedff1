// The decoding floor of the policy-table benchmark: a simdjson On-Demand pass that extracts the
// fields the provider makes of each policy. On-Demand is compiled into the caller for the CPU the
// compiler targets, not picked at run time, so this file is built for the machine's own CPU
// (-march=native where the compiler has it); a plain x86-64 build would run the portable
// fallback at a fraction of the speed.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// What the pass extracted, kept so that nothing is optimised away and checked against the read.
struct Extracted {
  size_t records = 0;
  size_t values = 0;
  size_t text_bytes = 0;
  int64_t id_sum = 0;
};

class OnDemandPass {
 public:
  OnDemandPass();
  ~OnDemandPass();
  // The implementation the pass was compiled for ("haswell", "icelake", "fallback" ...).
  std::string Implementation() const;
  // The kernel simdjson picks at run time on this processor; the pass is at its best when it was
  // built for that one.
  static std::string BestImplementation();
  // One pass over a body of {"results": [policy, ...]}; false when it is not one.
  bool Run(const simdjson::padded_string& body, Extracted* out);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};
