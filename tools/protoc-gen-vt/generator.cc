/*
 * Generate turns one proto3 file into four outputs: the records' header and source, and their gRPC
 * header and source. It first runs Check, which sets *error and stops at the first group field, or
 * at the first message type from a well-known file used as a field, a map value or an RPC input or
 * output. The file's messages and enums are then gathered, each message is built into a Message in
 * Ordered order, and WriteFile streams each text to the context.
 */
#include "tools/protoc-gen-vt/generator.h"

#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {
namespace {

bool Check(const FileDescriptor* file, std::string* error) {
  std::vector<const Descriptor*> msgs;
  std::vector<const EnumDescriptor*> enums;
  for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), &msgs, &enums);
  auto foreign = [&](const Descriptor* t) -> bool {
    if (IsWellKnown(t->file())) {
      *error = "protoc-gen-vt: " + file->name() + ": message type " + t->full_name() +
               " from a well-known file cannot be held by a generated record";
      return false;
    }
    return true;
  };
  for (const Descriptor* d : msgs) {
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->type() == FieldDescriptor::TYPE_GROUP) {
        *error = "protoc-gen-vt: " + f->full_name() + ": groups are not supported";
        return false;
      }
      // For a map only the value type is checked, because a map key cannot be a message type.
      if (f->is_map()) {
        const FieldDescriptor* v = f->message_type()->map_value();
        if (IsMessage(v) && !foreign(v->message_type())) return false;
      } else if (IsMessage(f) && !foreign(f->message_type())) {
        return false;
      }
    }
  }
  for (int i = 0; i < file->service_count(); ++i) {
    for (int j = 0; j < file->service(i)->method_count(); ++j) {
      const pb::MethodDescriptor* md = file->service(i)->method(j);
      if (!foreign(md->input_type()) || !foreign(md->output_type())) return false;
    }
  }
  return true;
}

// Content is copied into whatever buffers the stream hands out, and the unused tail of the last
// one is handed back with BackUp. For example, 10 bytes into 8-byte buffers gives a full copy of
// 8, then a copy of 2 with 6 backed up. Empty content opens the file and writes nothing.
bool WriteFile(pb::compiler::GeneratorContext* ctx, const std::string& name, const std::string& content) {
  std::unique_ptr<pb::io::ZeroCopyOutputStream> out(ctx->Open(name));
  const char* p = content.data();
  size_t left = content.size();
  while (left) {
    void* buf;
    int n;
    if (!out->Next(&buf, &n)) return false;
    size_t k = std::min(left, static_cast<size_t>(n));
    memcpy(buf, p, k);
    p += k;
    left -= k;
    if (k < static_cast<size_t>(n)) out->BackUp(n - static_cast<int>(k));
  }
  return true;
}


// Parameters: comma-separated; "map_presence=a.proto:b.proto" makes the maps of those files
// vt::Map (absent or present) with a missing entry value decoded as an empty record.
bool ListedIn(const std::string& parameter, const std::string& key, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> opts;
  pb::compiler::ParseGeneratorParameter(parameter, &opts);
  for (const auto& [k, v] : opts) {
    if (k != key) continue;
    size_t start = 0;
    // Each colon-separated segment is compared exactly with the file name. With "a.proto:b.proto"
    // and "b.proto", the first segment fails, start moves to 8, and the rest matches. A key given
    // more than once has each of its values searched.
    while (start <= v.size()) {
      size_t colon = v.find(':', start);
      if (v.substr(start, colon == std::string::npos ? std::string::npos : colon - start) == file) return true;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return false;
}

}  // namespace

bool Generator::Generate(const FileDescriptor* file, const std::string& parameter,
                         pb::compiler::GeneratorContext* context, std::string* error) const {
  if (file->syntax() != FileDescriptor::SYNTAX_PROTO3) {
    *error = "protoc-gen-vt: " + file->name() + ": only proto3 files are supported";
    return false;
  }
  if (!Check(file, error)) return false;
  std::vector<const Descriptor*> all;
  std::vector<const EnumDescriptor*> enums;
  // Top-level enums go in first; Collect then appends the enums it finds inside messages.
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
  for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), &all, &enums);
  std::vector<Message> msgs;
  msgs.reserve(all.size());  // Oneof keeps pointers into each Message's fields
  const bool map_presence = ListedIn(parameter, "map_presence", file->name());
  for (const Descriptor* d : Ordered(all)) msgs.push_back(BuildMessage(d, map_presence));
  std::string stem = FileStem(file->name());
  // The writes short-circuit, so after a failed write the later files are not written, and every
  // failure gets the same message.
  if (!WriteFile(context, stem + ".vt.h", GenerateHeader(file, msgs, enums)) ||
      !WriteFile(context, stem + ".vt.cc", GenerateSource(file, msgs)) ||
      !WriteFile(context, stem + ".vt.grpc.h", GenerateGrpcHeader(file, msgs)) ||
      !WriteFile(context, stem + ".vt.grpc.cc", GenerateGrpcSource(file))) {
    *error = "protoc-gen-vt: cannot write output";
    return false;
  }
  return true;
}

}  // namespace vtgen
