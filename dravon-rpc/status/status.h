// Status values: a code with a message and optional details, immutable once made, and their
// error form ("rpc error: code = %s desc = %s"). The secret stores' not-found error is one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/message.h>

#include "dravon-rpc/codes/codes.h"
#include "utils/error.h"

namespace dravon::status {

// The standard RPC status record: code, message and details packed with their type URL.
struct Record {
  int32_t code = 0;
  std::string message;
  std::vector<google::protobuf::Any> details;

  // Equal when code, message and every detail (type URL and encoding) are equal.
  friend bool operator==(const Record& a, const Record& b);
};

class Status {
 public:
  // An absent status: code OK, empty message.
  Status() = default;
  explicit Status(Record record) : r_(std::make_shared<const Record>(std::move(record))) {}

  bool present() const { return r_ != nullptr; }
  codes::Code Code() const;
  std::string Message() const;
  // A copy of the record; nothing for an absent status.
  std::optional<Record> Proto() const;
  // No error for code OK; otherwise a status error holding this status.
  utils::Error Err() const;
  // A new status with the details appended in order. Fails with "no error details for status
  // with code OK" on an OK status, or with the packing error of a detail.
  utils::Expected<Status> WithDetails(const std::vector<const google::protobuf::Message*>& details) const;
  template <class... M>
  utils::Expected<Status> WithDetails(const M&... details) const {
    return WithDetails(std::vector<const google::protobuf::Message*>{&details...});
  }
  // Each detail unpacked into a (dynamic) message of its type in the process's descriptor
  // pool; details of unknown types or that do not decode are left out.
  std::vector<std::unique_ptr<google::protobuf::Message>> Details() const;
  // "rpc error: code = %s desc = %s".
  std::string String() const;

 private:
  std::shared_ptr<const Record> r_;
};

// A status with the code and the message and no details.
Status New(codes::Code code, std::string message);
// The error form of New(code, message): no error for OK.
utils::Error Error(codes::Code code, std::string message);

}  // namespace dravon::status
