/*
 * Implements Status over a shared, read-only Record. An absent record reads as code OK with an
 * empty message, and each accessor checks for that before touching it. WithDetails copies the
 * record, packs each message into an Any and returns a new Status, so existing copies never
 * change. Details reverses this through a dynamic factory over the generated pool, dropping
 * details it cannot resolve or parse.
 */
#include "dravon-rpc/status/status.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>

#include "dravon-rpc/internal/status/error.h"

namespace dravon::status {
namespace {

// Details are unpacked as dynamic messages of the pool's types. The compiled-class factory
// cannot be asked: for a type whose descriptor was added to the pool without a compiled class
// (our own records register theirs that way) it aborts instead of answering "none".
google::protobuf::DynamicMessageFactory& dynamicFactory() {
  // Allocated once and never deleted by this code, so the factory and the prototypes it hands out
  // stay valid for the rest of the process.
  static auto* f = new google::protobuf::DynamicMessageFactory(google::protobuf::DescriptorPool::generated_pool());
  return *f;
}

// Returns null at the first failure: a type URL with no type name, a name the pool lacks, no
// prototype, or bytes that do not parse. Details relies on null to skip the detail.
std::unique_ptr<google::protobuf::Message> unpack(const google::protobuf::Any& any) {
  std::string type_name;
  if (!google::protobuf::Any::ParseAnyTypeUrl(std::string(any.type_url()), &type_name)) return nullptr;
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(type_name);
  if (desc == nullptr) return nullptr;
  const google::protobuf::Message* proto = dynamicFactory().GetPrototype(desc);
  if (proto == nullptr) return nullptr;
  std::unique_ptr<google::protobuf::Message> m(proto->New());
  if (!m->ParseFromString(any.value())) return nullptr;
  return m;
}

}  // namespace

bool operator==(const Record& a, const Record& b) {
  // Comparing sizes first lets the loop index b.details within a's bounds.
  if (a.code != b.code || a.message != b.message || a.details.size() != b.details.size()) return false;
  for (size_t i = 0; i < a.details.size(); ++i) {
    if (a.details[i].type_url() != b.details[i].type_url() || a.details[i].value() != b.details[i].value()) {
      return false;
    }
  }
  return true;
}

codes::Code Status::Code() const {
  // The uint32_t step mirrors the casts in New, so the stored int32 maps back to the code it came
  // from.
  return r_ ? static_cast<codes::Code>(static_cast<uint32_t>(r_->code)) : codes::Code::OK;
}

std::string Status::Message() const { return r_ ? r_->message : std::string(); }

std::optional<Record> Status::Proto() const {
  if (!r_) return std::nullopt;
  return *r_;
}

utils::Error Status::Err() const {
  // A present record with code OK still yields no error.
  if (Code() == codes::Code::OK) return {};
  return utils::Error(std::make_shared<const internal::status::Error>(*this));
}

utils::Expected<Status> Status::WithDetails(const std::vector<const google::protobuf::Message*>& details) const {
  if (Code() == codes::Code::OK) return utils::Error::New("no error details for status with code OK");
  // Dereferencing r_ is valid here, since an absent status reports OK and has returned above.
  // Working on a copy leaves this status unchanged.
  Record r = *r_;
  for (const auto* m : details) {
    google::protobuf::Any any;
    // A null pointer is refused before PackFrom and named "<nil>"; one bad detail discards all
    // packed before it.
    if (m == nullptr || !any.PackFrom(*m)) {
      const std::string name = m ? m->GetTypeName() : std::string("<nil>");
      return utils::Error::New("proto: failed to marshal " + name + " into a detail");
    }
    r.details.push_back(std::move(any));
  }
  return Status(std::move(r));
}

std::vector<std::unique_ptr<google::protobuf::Message>> Status::Details() const {
  std::vector<std::unique_ptr<google::protobuf::Message>> out;
  if (!r_) return out;
  for (const auto& any : r_->details) {
    // Skipped details make the result shorter than the record's detail list.
    if (auto m = unpack(any)) out.push_back(std::move(m));
  }
  return out;
}

std::string Status::String() const {
  return "rpc error: code = " + codes::String(Code()) + " desc = " + Message();
}

Status New(codes::Code code, std::string message) {
  Record r;
  r.code = static_cast<int32_t>(static_cast<uint32_t>(code));
  r.message = std::move(message);
  return Status(std::move(r));
}

utils::Error Error(codes::Code code, std::string message) { return New(code, std::move(message)).Err(); }

}  // namespace dravon::status
