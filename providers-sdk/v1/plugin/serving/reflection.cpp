/*
 * Serves gRPC server reflection (v1alpha) on the server's synchronous threads. Answers come from
 * the generated descriptor pool, so only types compiled into the binary are found. The list of
 * services is captured when the builder finishes, before serving begins. An optional callback runs
 * exactly once, before the first stream is answered.
 */
#include "providers-sdk/v1/plugin/serving/reflection.h"

#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>

#include "src/proto/grpc/reflection/v1alpha/reflection.grpc.pb.h"

namespace plugin::serving {
namespace {

namespace pb = google::protobuf;
namespace rpb = grpc::reflection::v1alpha;

class ReflectionService final : public rpb::ServerReflection::Service {
 public:
  explicit ReflectionService(std::function<void()> before_first_answer)
      : before_first_answer_(std::move(before_first_answer)) {}

  // The server's service names, known once the server is built (before it serves).
  void SetServices(const std::vector<std::string>& names) { services_ = names; }

  grpc::Status ServerReflectionInfo(
      grpc::ServerContext*, grpc::ServerReaderWriter<rpb::ServerReflectionResponse, rpb::ServerReflectionRequest>* stream)
      override {
    rpb::ServerReflectionRequest req;
    // Concurrent first streams all wait at call_once until the callback has finished; an empty
    // callback is skipped.
    if (before_first_answer_) std::call_once(prepared_, before_first_answer_);
    // Each request gets one response that echoes the host and the request. The loop ends when the
    // client half-closes, or when a write fails because the client is gone.
    while (stream->Read(&req)) {
      rpb::ServerReflectionResponse res;
      Answer(req, &res);
      res.set_valid_host(req.host());
      *res.mutable_original_request() = req;
      if (!stream->Write(res)) break;
    }
    return grpc::Status::OK;
  }

 private:
  void Answer(const rpb::ServerReflectionRequest& req, rpb::ServerReflectionResponse* res) const {
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    grpc::Status st;
    switch (req.message_request_case()) {
      case rpb::ServerReflectionRequest::kFileByFilename:
        st = Files(pool->FindFileByName(req.file_by_filename()), "File not found.", res);
        break;
      case rpb::ServerReflectionRequest::kFileContainingSymbol:
        st = Files(pool->FindFileContainingSymbol(req.file_containing_symbol()), "Symbol not found.", res);
        break;
      case rpb::ServerReflectionRequest::kFileContainingExtension: {
        const auto& ext = req.file_containing_extension();
        // The containing type is looked up first, so a missing type reports "Type not found."
        // rather than a missing extension.
        const pb::Descriptor* type = pool->FindMessageTypeByName(ext.containing_type());
        if (!type) {
          st = NotFound("Type not found.");
          break;
        }
        const pb::FieldDescriptor* field = pool->FindExtensionByNumber(type, ext.extension_number());
        st = Files(field ? field->file() : nullptr, "Extension not found.", res);
        break;
      }
      case rpb::ServerReflectionRequest::kAllExtensionNumbersOfType: {
        const pb::Descriptor* type = pool->FindMessageTypeByName(req.all_extension_numbers_of_type());
        if (!type) {
          st = NotFound("Type not found.");
          break;
        }
        std::vector<const pb::FieldDescriptor*> exts;
        pool->FindAllExtensions(type, &exts);
        auto* out = res->mutable_all_extension_numbers_response();
        out->set_base_type_name(type->full_name());
        for (const auto* f : exts) out->add_extension_number(f->number());
        break;
      }
      case rpb::ServerReflectionRequest::kListServices: {
        auto* out = res->mutable_list_services_response();
        // services_ is empty until Finish fills it.
        for (const auto& name : services_) out->add_service()->set_name(name);
        break;
      }
      default:
        // Request kinds not handled above get UNIMPLEMENTED.
        st = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    }
    // Errors go into the response's error field, so the stream stays open for further requests.
    if (!st.ok()) {
      auto* err = res->mutable_error_response();
      err->set_error_code(st.error_code());
      err->set_error_message(st.error_message());
    }
  }

  static grpc::Status NotFound(const char* what) { return grpc::Status(grpc::StatusCode::NOT_FOUND, what); }

  // The file and every file it imports, each once, the file first.
  static grpc::Status Files(const pb::FileDescriptor* file, const char* missing, rpb::ServerReflectionResponse* res) {
    if (!file) return NotFound(missing);
    std::unordered_set<std::string> seen;
    AddFile(file, res->mutable_file_descriptor_response(), &seen);
    return grpc::Status::OK;
  }

  static void AddFile(const pb::FileDescriptor* file, rpb::FileDescriptorResponse* out,
                      std::unordered_set<std::string>* seen) {
    // The seen set sends a shared import once: if A imports B and C and both import D, the order
    // is A, B, D, C.
    if (!seen->insert(file->name()).second) return;
    pb::FileDescriptorProto proto;
    file->CopyTo(&proto);
    proto.SerializeToString(out->add_file_descriptor_proto());
    for (int i = 0; i < file->dependency_count(); ++i) AddFile(file->dependency(i), out, seen);
  }

  std::vector<std::string> services_;
  std::function<void()> before_first_answer_;
  std::once_flag prepared_;
};

class ReflectionPlugin final : public grpc::ServerBuilderPlugin {
 public:
  explicit ReflectionPlugin(std::function<void()> before_first_answer)
      : service_(std::make_shared<ReflectionService>(std::move(before_first_answer))) {}
  std::string name() override { return "plugin_reflection"; }
  void InitServer(grpc::ServerInitializer* si) override { si->RegisterService(service_); }
  // Finish runs after every service is registered, so the list is complete.
  void Finish(grpc::ServerInitializer* si) override { service_->SetServices(*si->GetServiceList()); }
  void ChangeArguments(const std::string&, void*) override {}
  bool has_sync_methods() const override { return true; }

 private:
  std::shared_ptr<ReflectionService> service_;
};

class ReflectionBuilderOption final : public grpc::ServerBuilderOption {
 public:
  explicit ReflectionBuilderOption(std::function<void()> before_first_answer)
      : before_first_answer_(std::move(before_first_answer)) {}
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    // The callback is moved into the plugin, and the option keeps none afterwards.
    plugins->push_back(std::make_unique<ReflectionPlugin>(std::move(before_first_answer_)));
  }

 private:
  std::function<void()> before_first_answer_;
};

}  // namespace

std::unique_ptr<grpc::ServerBuilderOption> ReflectionOption(std::function<void()> before_first_answer) {
  return std::make_unique<ReflectionBuilderOption>(std::move(before_first_answer));
}

}  // namespace plugin::serving
