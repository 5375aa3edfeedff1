// The generated gRPC glue over a real loopback connection (a Unix socket in a temporary
// directory): requests that our codec cannot decode fail with INTERNAL and the codec's own text
// without reaching the handler, valid requests round-trip through the generated service and stub,
// and a method without an implementation answers UNIMPLEMENTED.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "plugin.vt.grpc.h"

namespace {

namespace pv = brastel::providers::v1;
namespace llx = vesk::llx;

constexpr char kGetData[] = "/brastel.providers.v1.ProviderPlugin/GetData";

// Answers GetData with the request's first argument as data, its resource as error and its
// resource id as id, so that a round trip shows every part arrived; counts the calls.
class EchoProvider : public pv::ProviderPlugin::Service {
 public:
  grpc::Status GetData(grpc::ServerContext*, const pv::DataReq* req, pv::DataRes* res) override {
    ++calls;
    if (!req->Args.empty()) res->Data = req->Args.begin()->second;
    res->Error = req->Resource;
    res->Id = req->ResourceId;
    return grpc::Status::OK;
  }
  std::atomic<int> calls{0};
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wiretest-grpc-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    const std::string address = "unix:" + dir_ + "/plugin.sock";
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(nullptr, server_);
    channel_ = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    std::filesystem::remove_all(dir_);
  }

  static std::chrono::system_clock::time_point Deadline() {
    return std::chrono::system_clock::now() + std::chrono::seconds(30);
  }

  // One unary call with raw request bytes through the generic stub.
  grpc::Status RawCall(const std::string& method, std::string_view request, std::string* response) {
    grpc::GenericStub stub(channel_);
    grpc::ClientContext ctx;
    ctx.set_deadline(Deadline());
    grpc::Slice slice(request.data(), request.size());
    grpc::ByteBuffer req(&slice, 1), res;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&ctx, method, grpc::StubOptions(), &req, &res,
                   [&](grpc::Status s) { done.set_value(std::move(s)); });
    grpc::Status status = done.get_future().get();
    if (status.ok() && response) {
      std::vector<grpc::Slice> slices;
      EXPECT_TRUE(res.Dump(&slices).ok());
      response->clear();
      for (const auto& s : slices) response->append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    return status;
  }

  std::string dir_;
  EchoProvider service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

std::string Raw(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST_F(Loopback, MalformedRequestsFailWithTheCodecText) {
  struct Case {
    const char* method;
    std::string request;
    std::string codec_text;
  };
  const std::string p = "/brastel.providers.v1.ProviderPlugin/";
  const Case cases[] = {
      // resource (3) claims five bytes, one follows
      {"GetData", Raw({0x1a, 0x05, 0x61}), "unexpected EOF"},
      // connection (1) is a number, not length-delimited
      {"GetData", Raw({0x0a, 0x05, 0x61}), "proto: wrong wireType = 2 for field Connection"},
      {"GetData", Raw({0x00}), "proto: DataReq: illegal tag 0 (wire type 0)"},
      {"GetData", Raw({0x0c}), "proto: DataReq: wiretype end group for non-group"},
      // an unknown field 2 whose length is 2^31
      {"GetData", Raw({0x12, 0x80, 0x80, 0x80, 0x80, 0x08}),
       "proto: negative length found during unmarshaling"},
      // an args value whose Primitive has its type as a varint: the nested text unchanged
      {"GetData", Raw({0x32, 0x04, 0x12, 0x02, 0x08, 0x00}),
       "proto: wrong wireType = 0 for field Type"},
      // an args key running one byte past its entry
      {"GetData", Raw({0x32, 0x03, 0x0a, 0x02, 0x61, 0x08, 0x05}), "unexpected EOF"},
      {"Heartbeat",
       Raw({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       "proto: integer overflow"},
      // an asset whose id (1) arrives as a varint
      {"Connect", Raw({0x1a, 0x02, 0x08, 0x00}), "proto: wrong wireType = 0 for field Id"},
      {"StoreData", Raw({0x12, 0x01, 0x0c}),
       "proto: ResourceData: wiretype end group for non-group"},
      {"Disconnect", Raw({0x4e}), "proto: illegal wireType 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + ": " + c.codec_text);
    grpc::Status st = RawCall(p + c.method, c.request, nullptr);
    EXPECT_EQ(grpc::StatusCode::INTERNAL, st.error_code());
    EXPECT_EQ("grpc: error unmarshalling request: " + c.codec_text, st.error_message());
  }
  EXPECT_EQ(0, service_.calls.load()) << "a request that did not decode reached the handler";
}

// tag, varint length, payload
std::string Framed(char tag, const std::string& payload) {
  std::string out(1, tag);
  for (size_t n = payload.size();; n >>= 7) {
    if (n < 0x80) {
      out.push_back(static_cast<char>(n));
      break;
    }
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
  }
  return out + payload;
}

TEST_F(Loopback, DeeplyNestedRequestFailsWithTheDepthError) {
  // args {"": a Primitive nested 5000 levels deep through its array}
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested = Framed('\x1a', nested);
  const std::string req = Framed('\x32', Framed('\x12', nested));
  grpc::Status st = RawCall(kGetData, req, nullptr);
  EXPECT_EQ(grpc::StatusCode::INTERNAL, st.error_code());
  EXPECT_EQ("grpc: error unmarshalling request: proto: exceeded maximum recursion depth",
            st.error_message());
  EXPECT_EQ(0, service_.calls.load());
}

pv::DataReq SampleRequest() {
  pv::DataReq req;
  req.Connection = 7;
  req.Resource = "fortios.firewall.policy";
  req.ResourceId = "1234";
  req.Field = "name";
  llx::Primitive arg;
  arg.Type = std::string("\x07", 1);
  arg.Value = std::string("allow-\xff", 7);  // bytes, not text: any byte travels
  req.Args["id"] = vt::Ptr<llx::Primitive>(std::move(arg));
  return req;
}

void ExpectEcho(const pv::DataRes& res) {
  ASSERT_TRUE(res.Data);
  EXPECT_EQ(std::string("\x07", 1), res.Data->Type);
  EXPECT_EQ(std::string("allow-\xff", 7), res.Data->Value.str());
  EXPECT_EQ("fortios.firewall.policy", res.Error);
  EXPECT_EQ("1234", res.Id);
}

TEST_F(Loopback, ValidRequestRoundTripsAsRawBytes) {
  std::string response;
  grpc::Status st = RawCall(kGetData, SampleRequest().MarshalVT(), &response);
  ASSERT_TRUE(st.ok()) << st.error_message();
  pv::DataRes res;
  ASSERT_FALSE(res.UnmarshalVT(response));
  ExpectEcho(res);
  EXPECT_EQ(1, service_.calls.load());
}

TEST_F(Loopback, ValidRequestRoundTripsThroughTheGeneratedStub) {
  pv::ProviderPlugin::Stub stub(channel_);
  grpc::ClientContext ctx;
  ctx.set_deadline(Deadline());
  pv::DataRes res;
  grpc::Status st = stub.GetData(&ctx, SampleRequest(), &res);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ExpectEcho(res);
  EXPECT_EQ(1, service_.calls.load());
}

TEST_F(Loopback, EmptyRequestIsValid) {
  std::string response = "not touched";
  grpc::Status st = RawCall(kGetData, "", &response);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ("", response);  // empty request: empty answer, nothing set
  EXPECT_EQ(1, service_.calls.load());
}

TEST_F(Loopback, MethodsWithoutImplementationAnswerUnimplemented) {
  for (const char* method : {"Heartbeat", "ParseCLI", "Connect", "Disconnect", "MockConnect",
                             "Shutdown", "StoreData"}) {
    SCOPED_TRACE(method);
    grpc::Status st =
        RawCall(std::string("/brastel.providers.v1.ProviderPlugin/") + method, "", nullptr);
    EXPECT_EQ(grpc::StatusCode::UNIMPLEMENTED, st.error_code());
    EXPECT_EQ(std::string("method ") + method + " not implemented", st.error_message());
  }
}

}  // namespace
