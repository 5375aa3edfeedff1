// protoc-gen-vt: the code generator behind our records. For each .proto file it writes
// <name>.vt.h / <name>.vt.cc: plain records with their own codec, deep copy, enum name tables,
// gRPC glue and the embedded descriptor that registers the schema at start.
#pragma once

#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace vtgen {

class Generator final : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;
  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace vtgen
