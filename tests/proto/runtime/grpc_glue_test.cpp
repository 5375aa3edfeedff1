// The gRPC glue of the generated records: the codec traits, and a generated service and stub
// over a loopback Unix socket, with the error texts of requests and answers that do not decode.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/proto/runtime/hex.h"
#include "vttest.vt.grpc.h"

namespace {

using vttest::Echo;
using vttest::Node;
using vttest::Req;
using vttest::Res;
using vttest_util::Hex;

// Encodes a Res through the gRPC codec traits, checks that the buffer holds exactly SizeVT bytes
// with own set, then decodes it back and compares.
TEST(Traits, RoundTripAndErrors) {
  Res res;
  res.Text = "hello";
  res.Node.mut().Name = "n";
  grpc::ByteBuffer bb;
  bool own = false;
  ASSERT_TRUE(grpc::SerializationTraits<Res>::Serialize(res, &bb, &own).ok());
  EXPECT_TRUE(own);
  EXPECT_EQ(bb.Length(), res.SizeVT());
  Res back;
  ASSERT_TRUE(grpc::SerializationTraits<Res>::Deserialize(&bb, &back).ok());
  EXPECT_EQ(back, res);
  EXPECT_FALSE(bb.Valid());  // the buffer is released, as the stock codec does

  // Several slices decode like one.
  std::string bytes = res.MarshalVT();
  // Cuts the same bytes into slices of 2, 3 and the rest, so fields straddle slice boundaries and
  // Deserialize has to join them.
  grpc::Slice parts[3] = {grpc::Slice(bytes.substr(0, 2)), grpc::Slice(bytes.substr(2, 3)), grpc::Slice(bytes.substr(5))};
  grpc::ByteBuffer split(parts, 3);
  Res fromSplit;
  ASSERT_TRUE(grpc::SerializationTraits<Res>::Deserialize(&split, &fromSplit).ok());
  EXPECT_EQ(fromSplit, res);

  // Tag 0A announces a field with length 5, but only one byte follows, so the decoder runs out;
  // the traits report INTERNAL with the decoder's own text and no prefix.
  grpc::Slice bad(Hex("0A 05 61"));
  grpc::ByteBuffer badBuffer(&bad, 1);
  Res failed;
  grpc::Status st = grpc::SerializationTraits<Res>::Deserialize(&badBuffer, &failed);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(st.error_message(), "unexpected EOF");

  // An empty record is one empty slice.
  grpc::ByteBuffer empty;
  // Serializing an empty Req still succeeds, and the buffer has length zero.
  ASSERT_TRUE(grpc::SerializationTraits<Req>::Serialize(Req(), &empty, &own).ok());
  EXPECT_EQ(empty.Length(), 0u);
}

// Service behind echo.sock: Say prefixes "echo " to the text and Many streams two answers; Nothing
// is left to the generated base.
class EchoImpl final : public Echo::Service {
 public:
  grpc::Status Say(grpc::ServerContext*, const Req* req, Res* res) override {
    res->Text = "echo " + req->Text;
    // Copying unknown_fields lets UnaryRoundTrip check that they survive decoding on the server
    // and encoding of the answer.
    res->unknown_fields = req->unknown_fields;
    return grpc::Status::OK;
  }
  grpc::Status Many(grpc::ServerContext*, const Req* req, grpc::ServerWriter<Res>* writer) override {
    // Writes the request text followed by 0, then 1, so "n" gives "n0" and "n1"; the results of
    // Write are not checked.
    for (int i = 0; i < 2; ++i) {
      Res r;
      r.Text = req->Text + std::to_string(i);
      writer->Write(r);
    }
    return grpc::Status::OK;
  }
};

// Answers every call of /vttest.Echo/Say with bytes that are no Res.
class BadAnswers final : public grpc::Service {
 public:
  // Registers a raw ByteBuffer handler under the Say path of Echo, so no Res codec runs on the
  // server and the client stub has to decode whatever bytes come back.
  BadAnswers() {
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/vttest.Echo/Say", grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<BadAnswers, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](BadAnswers*, grpc::ServerContext*, const grpc::ByteBuffer*, grpc::ByteBuffer* res) {
              // A single zero byte is tag 0, which the Res decoder rejects as an illegal tag.
              grpc::Slice s(std::string(1, '\0'));
              *res = grpc::ByteBuffer(&s, 1);
              return grpc::Status::OK;
            },
            this)));
  }
};

// Fixture that starts two servers in a fresh temporary directory, each on its own Unix socket:
// EchoImpl on echo.sock and BadAnswers on bad.sock.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so dir holds the created path afterwards.
    char dir[] = "/tmp/vtgrpcXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    good_ = Start(&echo_, "echo.sock");
    bad_ = Start(&bad_answers_, "bad.sock");
  }
  // Skips a server that did not start, then removes both socket files before the directory,
  // because rmdir fails on a directory that is not empty.
  void TearDown() override {
    for (auto* s : {good_.get(), bad_.get()})
      if (s) s->Shutdown();
    unlink((dir_ + "/echo.sock").c_str());
    unlink((dir_ + "/bad.sock").c_str());
    rmdir(dir_.c_str());
  }
  std::unique_ptr<grpc::Server> Start(grpc::Service* service, const std::string& name) {
    grpc::ServerBuilder builder;
    // The unix: scheme with an absolute path binds a filesystem socket, so tests need no free TCP
    // port.
    builder.AddListeningPort("unix:" + dir_ + "/" + name, grpc::InsecureServerCredentials());
    builder.RegisterService(service);
    return builder.BuildAndStart();
  }
  std::shared_ptr<grpc::Channel> Channel(const std::string& name) {
    return grpc::CreateChannel("unix:" + dir_ + "/" + name, grpc::InsecureChannelCredentials());
  }

  std::string dir_;
  // The services are declared before the servers, so they are destroyed after them, because a
  // registered service has to outlive its server.
  EchoImpl echo_;
  BadAnswers bad_answers_;
  std::unique_ptr<grpc::Server> good_, bad_;
};

TEST_F(Loopback, UnaryRoundTrip) {
  auto stub = Echo::NewStub(Channel("echo.sock"));
  Req req;
  req.Text = "hi";
  // These bytes are not fields that Req declares, so they are kept verbatim as unknown fields and
  // must come back identical.
  req.unknown_fields = Hex("A0 06 01");
  Res res;
  grpc::ClientContext ctx;
  grpc::Status st = stub->Say(&ctx, req, &res);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(res.Text, "echo hi");
  EXPECT_EQ(res.unknown_fields, Hex("A0 06 01"));  // unknown fields travel both ways
}

TEST_F(Loopback, UnimplementedMethod) {
  auto stub = Echo::NewStub(Channel("echo.sock"));
  vttest::Empty out;
  grpc::ClientContext ctx;
  // EchoImpl does not override Nothing, so the generated base answers it with this status and
  // text.
  grpc::Status st = stub->Nothing(&ctx, Req(), &out);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "method Nothing not implemented");
}

TEST_F(Loopback, ServerStreaming) {
  auto stub = Echo::NewStub(Channel("echo.sock"));
  Req req;
  req.Text = "n";
  grpc::ClientContext ctx;
  auto reader = stub->Many(&ctx, req);
  Res r;
  std::vector<std::string> got;
  while (reader->Read(&r)) got.push_back(r.Text);
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(got, (std::vector<std::string>{"n0", "n1"}));
}

// Sends raw bytes to Say through a ByteBuffer call, so the client encodes no Req and the server's
// Req decoder sees the broken bytes; the server prefixes its decoder text as shown.
TEST_F(Loopback, RequestThatDoesNotDecode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // 00 is tag 0; 0A 05 61 claims five bytes but carries one; 08 01 sends field 1, the Text field,
  // as a varint instead of length-delimited.
  const std::vector<Case> cases = {
      {"illegal tag", Hex("00"), "grpc: error unmarshalling request: proto: Req: illegal tag 0 (wire type 0)"},
      {"cut text", Hex("0A 05 61"), "grpc: error unmarshalling request: unexpected EOF"},
      {"wrong wire type", Hex("08 01"), "grpc: error unmarshalling request: proto: wrong wireType = 0 for field Text"},
  };
  auto channel = Channel("echo.sock");
  grpc::internal::RpcMethod method("/vttest.Echo/Say", grpc::internal::RpcMethod::NORMAL_RPC);
  for (const auto& c : cases) {
    grpc::Slice s(c.bytes);
    grpc::ByteBuffer req(&s, 1);
    grpc::ByteBuffer res;
    // A fresh ClientContext for each call, because a context serves a single RPC.
    grpc::ClientContext ctx;
    grpc::Status st =
        grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(channel.get(), method, &ctx, req, &res);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL) << c.name;
    EXPECT_EQ(st.error_message(), c.text) << c.name;
  }
}

// The client decodes the one zero byte from bad.sock, and the decode error comes back under a
// client-side prefix.
TEST_F(Loopback, AnswerThatDoesNotDecode) {
  auto stub = Echo::NewStub(Channel("bad.sock"));
  Res res;
  grpc::ClientContext ctx;
  grpc::Status st = stub->Say(&ctx, Req(), &res);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(st.error_message(), "grpc: failed to unmarshal the received message: proto: Res: illegal tag 0 (wire type 0)");
}

}  // namespace
