// gRPC glue: the codec traits of the records, and the services' stubs and bases.
#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {
namespace {

void EmitServiceDecl(Writer& w, const ServiceDescriptor* s) {
  w("class $n$ final {\n"
    " public:\n"
    "  static constexpr char const* service_full_name() { return $fn$; }\n\n",
    {{"n", SafeIdent(s->name())}, {"fn", Quote(s->full_name())}});
  w.In();
  // Stub.
  w("// Client calls. Unary answers are decoded with our codec; a decode failure is INTERNAL\n"
    "// \"grpc: failed to unmarshal the received message: <codec error>\".\n"
    "class Stub {\n"
    " public:\n"
    "  explicit Stub(const std::shared_ptr<::grpc::ChannelInterface>& channel);\n");
  w.In();
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    if (!md->client_streaming() && !md->server_streaming()) {
      w("::grpc::Status $m$(::grpc::ClientContext* context, const $req$& request, $res$* response);\n", v);
    } else if (!md->client_streaming()) {
      w("std::unique_ptr<::grpc::ClientReader<$res$>> $m$(::grpc::ClientContext* context, const $req$& request);\n",
        v);
    } else if (!md->server_streaming()) {
      w("std::unique_ptr<::grpc::ClientWriter<$req$>> $m$(::grpc::ClientContext* context, $res$* response);\n", v);
    } else {
      w("std::unique_ptr<::grpc::ClientReaderWriter<$req$, $res$>> $m$(::grpc::ClientContext* context);\n", v);
    }
  }
  w.Out();
  w("\n private:\n"
    "  std::shared_ptr<::grpc::ChannelInterface> channel_;\n");
  for (int i = 0; i < s->method_count(); ++i)
    w("  const ::grpc::internal::RpcMethod rpcmethod_$m$_;\n", {{"m", s->method(i)->name()}});
  w("};\n"
    "static std::unique_ptr<Stub> NewStub(const std::shared_ptr<::grpc::ChannelInterface>& channel);\n\n");
  // Service.
  w("// Server side: override the methods. A request that does not decode fails with INTERNAL\n"
    "// \"grpc: error unmarshalling request: <codec error>\" before the method is called.\n"
    "class Service : public ::grpc::Service {\n"
    " public:\n"
    "  Service();\n"
    "  ~Service() override;\n");
  w.In();
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    if (!md->client_streaming() && !md->server_streaming()) {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, const $req$* request, $res$* response);\n", v);
    } else if (!md->client_streaming()) {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, const $req$* request, "
        "::grpc::ServerWriter<$res$>* writer);\n",
        v);
    } else if (!md->server_streaming()) {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, ::grpc::ServerReader<$req$>* reader, "
        "$res$* response);\n",
        v);
    } else {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, "
        "::grpc::ServerReaderWriter<$res$, $req$>* stream);\n",
        v);
    }
  }
  w.Out();
  w("};\n");
  w.Out();
  w("};\n\n");
}

void EmitServiceImpl(Writer& w, const ServiceDescriptor* s) {
  std::string n = SafeIdent(s->name());
  Vars sv = {{"n", n}};
  w("static const char* const $n$_method_names[] = {\n", sv);
  for (int i = 0; i < s->method_count(); ++i)
    w("  \"/$s$/$m$\",\n", {{"s", s->full_name()}, {"m", s->method(i)->name()}});
  w("};\n\n");
  auto rpcType = [](const pb::MethodDescriptor* md) -> std::string {
    if (!md->client_streaming() && !md->server_streaming()) return "NORMAL_RPC";
    if (!md->client_streaming()) return "SERVER_STREAMING";
    if (!md->server_streaming()) return "CLIENT_STREAMING";
    return "BIDI_STREAMING";
  };
  w("$n$::Stub::Stub(const std::shared_ptr<::grpc::ChannelInterface>& channel)\n"
    "    : channel_(channel)",
    sv);
  for (int i = 0; i < s->method_count(); ++i) {
    w(",\n      rpcmethod_$m$_($n$_method_names[$i$], ::grpc::internal::RpcMethod::$t$, channel)",
      {{"m", s->method(i)->name()}, {"n", n}, {"i", std::to_string(i)}, {"t", rpcType(s->method(i))}});
  }
  w(" {}\n\n"
    "std::unique_ptr<$n$::Stub> $n$::NewStub(const std::shared_ptr<::grpc::ChannelInterface>& channel) {\n"
    "  return std::make_unique<Stub>(channel);\n"
    "}\n\n",
    sv);
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"n", n}, {"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    if (!md->client_streaming() && !md->server_streaming()) {
      w("::grpc::Status $n$::Stub::$m$(::grpc::ClientContext* context, const $req$& request, $res$* response) {\n"
        "  return ::vt::grpcglue::BlockingUnary(channel_.get(), rpcmethod_$m$_, context, request, response);\n"
        "}\n\n",
        v);
    } else if (!md->client_streaming()) {
      w("std::unique_ptr<::grpc::ClientReader<$res$>> $n$::Stub::$m$(::grpc::ClientContext* context, "
        "const $req$& request) {\n"
        "  return std::unique_ptr<::grpc::ClientReader<$res$>>(::grpc::internal::ClientReaderFactory<$res$>::Create(\n"
        "      channel_.get(), rpcmethod_$m$_, context, request));\n"
        "}\n\n",
        v);
    } else if (!md->server_streaming()) {
      w("std::unique_ptr<::grpc::ClientWriter<$req$>> $n$::Stub::$m$(::grpc::ClientContext* context, "
        "$res$* response) {\n"
        "  return std::unique_ptr<::grpc::ClientWriter<$req$>>(::grpc::internal::ClientWriterFactory<$req$>::Create(\n"
        "      channel_.get(), rpcmethod_$m$_, context, response));\n"
        "}\n\n",
        v);
    } else {
      w("std::unique_ptr<::grpc::ClientReaderWriter<$req$, $res$>> $n$::Stub::$m$(::grpc::ClientContext* context) {\n"
        "  return std::unique_ptr<::grpc::ClientReaderWriter<$req$, $res$>>(\n"
        "      ::grpc::internal::ClientReaderWriterFactory<$req$, $res$>::Create(channel_.get(), rpcmethod_$m$_, "
        "context));\n"
        "}\n\n",
        v);
    }
  }
  w("$n$::Service::Service() {\n", sv);
  w.In();
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"n", n},
              {"m", md->name()},
              {"i", std::to_string(i)},
              {"t", rpcType(md)},
              {"req", QualName(md->input_type())},
              {"res", QualName(md->output_type())}};
    std::string handler;
    if (!md->client_streaming() && !md->server_streaming()) {
      handler = "::vt::grpcglue::UnaryHandler(&$n$::Service::$m$, this)";
    } else if (!md->client_streaming()) {
      handler = "::vt::grpcglue::ServerStreamingHandler(&$n$::Service::$m$, this)";
    } else if (!md->server_streaming()) {
      handler =
          "new ::grpc::internal::ClientStreamingHandler<$n$::Service, $req$, $res$>(\n"
          "        [](Service* s, ::grpc::ServerContext* ctx, ::grpc::ServerReader<$req$>* r, $res$* res) {\n"
          "          return s->$m$(ctx, r, res);\n"
          "        },\n"
          "        this)";
    } else {
      handler =
          "new ::grpc::internal::BidiStreamingHandler<$n$::Service, $req$, $res$>(\n"
          "        [](Service* s, ::grpc::ServerContext* ctx, ::grpc::ServerReaderWriter<$res$, $req$>* st) {\n"
          "          return s->$m$(ctx, st);\n"
          "        },\n"
          "        this)";
    }
    w("AddMethod(new ::grpc::internal::RpcServiceMethod(\n"
      "    $n$_method_names[$i$], ::grpc::internal::RpcMethod::$t$,\n"
      "    " +
          handler + "));\n",
      v);
  }
  w.Out();
  w("}\n\n"
    "$n$::Service::~Service() = default;\n\n",
    sv);
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"n", n}, {"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    std::string params;
    if (!md->client_streaming() && !md->server_streaming()) {
      params = "::grpc::ServerContext*, const $req$*, $res$*";
    } else if (!md->client_streaming()) {
      params = "::grpc::ServerContext*, const $req$*, ::grpc::ServerWriter<$res$>*";
    } else if (!md->server_streaming()) {
      params = "::grpc::ServerContext*, ::grpc::ServerReader<$req$>*, $res$*";
    } else {
      params = "::grpc::ServerContext*, ::grpc::ServerReaderWriter<$res$, $req$>*";
    }
    w("::grpc::Status $n$::Service::$m$(" + params +
          ") {\n"
          "  return ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, \"method $m$ not implemented\");\n"
          "}\n\n",
      v);
  }
}

}  // namespace

// The gRPC side of a file, kept out of the records' header so that code using only the records
// does not compile gRPC's headers: the codec traits of its records and its services' stubs and
// bases. It includes the gRPC headers of its imports, whose records its methods may carry.
std::string GenerateGrpcHeader(const FileDescriptor* file, const std::vector<Message>& msgs) {
  Writer w;
  w("// Generated by protoc-gen-vt from $f$. Do not edit.\n"
    "#pragma once\n"
    "\n"
    "#include <memory>\n"
    "\n"
    "#include \"$h$.vt.h\"\n"
    "#include \"proto/runtime/vt_grpc.h\"\n",
    {{"f", file->name()}, {"h", FileStem(file->name())}});
  for (int i = 0; i < file->dependency_count(); ++i) {
    const FileDescriptor* dep = file->dependency(i);
    if (IsWellKnown(dep)) continue;
    w("#include \"$h$.vt.grpc.h\"\n", {{"h", FileStem(dep->name())}});
  }
  w("\n");
  std::string ns = Namespace(file);
  if (file->service_count() > 0) {
    if (!ns.empty()) w("namespace $ns$ {\n\n", {{"ns", ns}});
    for (int i = 0; i < file->service_count(); ++i) EmitServiceDecl(w, file->service(i));
    if (!ns.empty()) w("}  // namespace $ns$\n\n", {{"ns", ns}});
  }
  if (!msgs.empty()) {
    w("namespace grpc {\n");
    for (const Message& m : msgs) {
      w("template <>\n"
        "class SerializationTraits<$q$, void> : public ::vt::grpcglue::Traits<$q$> {};\n",
        {{"q", m.qual}});
    }
    w("}  // namespace grpc\n");
  }
  return w.str();
}

// The services' stubs and bases; a file without services gets a source with nothing to compile.
std::string GenerateGrpcSource(const FileDescriptor* file) {
  Writer w;
  std::string stem = FileStem(file->name());
  w("// Generated by protoc-gen-vt from $f$. Do not edit.\n", {{"f", file->name()}});
  if (file->service_count() == 0) {
    w("// $f$ declares no service.\n", {{"f", file->name()}});
    return w.str();
  }
  w("#include \"$h$.vt.grpc.h\"\n\n", {{"h", stem}});
  std::string ns = Namespace(file);
  if (!ns.empty()) w("namespace $ns$ {\n\n", {{"ns", ns}});
  for (int i = 0; i < file->service_count(); ++i) EmitServiceImpl(w, file->service(i));
  if (!ns.empty()) w("}  // namespace $ns$\n", {{"ns", ns}});
  return w.str();
}

}  // namespace vtgen
