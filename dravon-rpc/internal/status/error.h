// The error form of a status: an utils::Error kind holding one status and nothing else. Found
// again with err.As<dravon::internal::status::Error>().
#pragma once

#include <string>

#include "dravon-rpc/status/status.h"
#include "utils/error.h"

namespace dravon::internal::status {

class Error final : public utils::ErrorBase {
 public:
  explicit Error(dravon::status::Status s) : s_(std::move(s)) {}

  // The status text: "rpc error: code = %s desc = %s".
  std::string Message() const override { return s_.String(); }
  const dravon::status::Status& GRPCStatus() const { return s_; }
  // Whether `other` is itself a status error with an equal record.
  bool Is(const utils::Error& other) const;

 private:
  dravon::status::Status s_;
};

}  // namespace dravon::internal::status
