// The generator's parts and what they share: the text writer, names, field kinds and the
// per-message model. Each part writes one job of the output: records (records.cc), codec and the
// records' methods (codec.cc), descriptor registration (registration.cc), gRPC glue (grpc.cc).
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtgen {

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;
using pb::ServiceDescriptor;

using Vars = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------------------------
// Text output with indentation and $var$ substitution.

class Writer {
 public:
  void In() { indent_ += 2; }
  void Out() { indent_ -= 2; }

  // Appends `tmpl` line by line at the current indentation, replacing $name$ by vars[name].
  void operator()(std::string_view tmpl, const Vars& vars = {}) {
    std::string text;
    for (size_t i = 0; i < tmpl.size(); ++i) {
      if (tmpl[i] != '$') {
        text += tmpl[i];
        continue;
      }
      size_t j = tmpl.find('$', i + 1);
      std::string name(tmpl.substr(i + 1, j - i - 1));
      auto it = vars.find(name);
      if (it == vars.end()) {
        fprintf(stderr, "protoc-gen-vt: template variable $%s$ not set\n", name.c_str());
        abort();
      }
      text += it->second;
      i = j;
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
      if (!line.empty()) out_.append(indent_, ' ');
      out_ += line;
      out_ += '\n';
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }

  const std::string& str() const { return out_; }

 private:
  std::string out_;
  int indent_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Names.

std::string CamelCase(const std::string& s);
const std::set<std::string>& CppReserved();
std::string SafeIdent(const std::string& s);
std::string Namespace(const FileDescriptor* f);
std::string ErrName(const Descriptor* d);
std::string FileStem(const std::string& path);
std::string Mangle(const std::string& path);
std::string RegisterFn(const FileDescriptor* f);
bool IsWellKnown(const FileDescriptor* f);
std::string Quote(const std::string& s);

// Name at namespace scope: nested types joined with '_' (Chunk.Call -> Chunk_Call).
template <class D>
std::string LocalName(const D* d) {
  std::string n = d->name();
  for (const Descriptor* p = d->containing_type(); p; p = p->containing_type()) n = p->name() + "_" + n;
  return SafeIdent(n);
}

template <class D>
std::string QualName(const D* d) {
  std::string ns = Namespace(d->file());
  return ns.empty() ? "::" + LocalName(d) : "::" + ns + "::" + LocalName(d);
}

// ---------------------------------------------------------------------------------------------
// Field kinds.

int WireType(const FieldDescriptor* f);
bool IsFixed(const FieldDescriptor* f);
bool IsMessage(const FieldDescriptor* f);
bool IsLenScalar(const FieldDescriptor* f);
std::string ValueType(const FieldDescriptor* f);
std::vector<std::string> TagBytes(int number, int wt);
std::string TagSize(int number, int wt);
std::string WriteTag(int number, int wt);
std::string PayloadSize(const FieldDescriptor* f, const std::string& v);
std::string WritePayload(const FieldDescriptor* f, const std::string& v);
std::string IsSet(const FieldDescriptor* f, const std::string& v);
std::string FromVarint(const FieldDescriptor* f);
std::string EmitReadNumber(Writer& w, const FieldDescriptor* f, const std::string& bound);
void EmitReadLength(Writer& w, const std::string& bound);
void EmitParseNested(Writer& w, const std::string& rec);

// ---------------------------------------------------------------------------------------------
// Per-message information.

struct Field {
  const FieldDescriptor* d;
  std::string member;  // C++ member name
  std::string camel;   // name in error texts
  bool optional = false;  // proto3 optional scalar (std::optional, or vt::Bytes presence)
  bool map_presence = false;  // map held as vt::Map (absent/present); a missing value is an empty record
  const OneofDescriptor* oneof = nullptr;  // real oneof
};

struct Oneof {
  const OneofDescriptor* d;
  std::string case_enum;    // e.g. ValueCase
  std::string case_member;  // e.g. value_case_
  std::string accessor;     // e.g. value_case
  std::vector<const Field*> fields;
};

struct Message {
  const Descriptor* d;
  std::string name;  // local C++ name
  std::string qual;  // qualified C++ name
  std::vector<Field> fields;  // declaration order
  std::vector<Oneof> oneofs;
};

const std::set<std::string>& MethodNames();
Message BuildMessage(const Descriptor* d, bool map_presence);
const Oneof* OneofOf(const Message& m, const Field& f);
void Collect(const Descriptor* d, std::vector<const Descriptor*>* msgs, std::vector<const EnumDescriptor*>* enums);
std::vector<const Descriptor*> Ordered(const std::vector<const Descriptor*>& msgs);
std::string MemberType(const Field& f);
std::string DefaultInit(const Field& f);
bool ByValue(const Field& f);
// The record's singular string and bytes fields (not proto3 optional strings), whose blocks a
// decoded record hands back to the runtime's string cache (vt_dispose).
std::vector<const Field*> CachedStrings(const Message& m);

// ---------------------------------------------------------------------------------------------
// The parts' entry points.

// records.cc
std::string GenerateHeader(const FileDescriptor* file, const std::vector<Message>& msgs,
                           const std::vector<const EnumDescriptor*>& enums);
// codec.cc
void EmitSize(Writer& w, const Message& m);
void EmitWrite(Writer& w, const Message& m);
void EmitParse(Writer& w, const Message& m);
void EmitMethods(Writer& w, const Message& m, const FileDescriptor* file);
// registration.cc: the records' source, with the embedded descriptor and its registration.
std::string GenerateSource(const FileDescriptor* file, const std::vector<Message>& msgs);
// grpc.cc
std::string GenerateGrpcHeader(const FileDescriptor* file, const std::vector<Message>& msgs);
std::string GenerateGrpcSource(const FileDescriptor* file);

}  // namespace vtgen
