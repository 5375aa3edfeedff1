// Field reads through a real provider process over its Unix socket, beside a bare unary gRPC
// call (the health check) on the same channel, in one run; and the time from process start to
// the handshake line.
//   roundtrip [provider-binary] [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "llx/convert.h"
#include "tools/testhost/host.h"
#include "tools/testhost/provider_client.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = brastel::providers::v1;

// Sorts a copy and takes the element at size / 2, the upper middle for an even count: {4, 1, 3, 2}
// sorts to {1, 2, 3, 4} and gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Positional arguments: the provider binary (DEFAULT_PROVIDER when absent) and the number of timed
// call pairs (3000 when absent).
int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : DEFAULT_PROVIDER;
  int calls = argc > 2 ? std::atoi(argv[2]) : 3000;

  // Start-up: process start to handshake line.
  std::vector<double> startup;
  // Ten starts, each timed from just before Start until it returns; each provider is shut down and
  // waited for before the next starts, so no two starts overlap.
  for (int i = 0; i < 10; ++i) {
    testhost::LaunchOptions o;
    o.binary = binary;
    auto t0 = Clock::now();
    auto p = testhost::PluginProcess::Start(o);
    if (!p) {
      std::fprintf(stderr, "start failed: %s\n", p.error().Message().c_str());
      return 1;
    }
    startup.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    (void)(*p)->Shutdown();
    (*p)->Wait(std::chrono::seconds(10));
  }

  testhost::LaunchOptions o;
  o.binary = binary;
  auto p = testhost::PluginProcess::Start(o);
  if (!p) return 1;
  testhost::RecordingCallback cb;
  // The callback server's id goes into the Connect request below, so it must be served before
  // connecting.
  auto cb_id = (*p)->ServeCallback(&cb);
  testhost::ProviderClient client((*p)->channel());

  pb::ParseCLIReq parse;
  parse.Flags["host"] = llx::StringData("bench")->Result().Data;
  parse.Flags["hostname"] = llx::StringData("bench")->Result().Data;
  pb::ParseCLIRes parsed;
  client.ParseCLI(parse, &parsed);
  pb::ConnectReq creq;
  // The asset from ParseCLI is what Connect receives.
  creq.Asset = parsed.Asset;
  creq.CallbackServer = *cb_id;
  pb::ConnectRes cres;
  auto st = client.Connect(creq, &cres);
  if (!st.ok()) {
    std::fprintf(stderr, "connect failed: %s\n", st.error_message().c_str());
    return 1;
  }
  // Its id argument "a" is the ResourceId that every timed read below asks for.
  pb::DataReq create;
  create.Connection = cres.Id;
  create.Resource = "test.thing";
  create.Args["id"] = llx::StringData("a")->Result().Data;
  create.Args["name"] = llx::StringData("alpha")->Result().Data;
  pb::DataRes made;
  client.GetData(create, &made);

  pb::DataReq read;
  read.Connection = cres.Id;
  read.Resource = "test.thing";
  read.ResourceId = "a";
  read.Field = "name";

  grpc::GenericStub generic((*p)->channel());
  std::string health_req("\x0a\x06plugin", 8);
  std::string raw;

  std::vector<double> field_us, bare_us;
  for (int i = 0; i < calls; ++i) {
    // Interleaved so both see the same machine state.
    auto t0 = Clock::now();
    pb::DataRes res;
    client.GetData(read, &res);
    auto t1 = Clock::now();
    client.RawCall("/grpc.health.v1.Health/Check", health_req, &raw);
    auto t2 = Clock::now();
    // With the default 3000 calls, the first 300 pairs are dropped and each vector keeps 2700
    // samples.
    if (i >= calls / 10) {  // warm-up excluded
      field_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      bare_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  (void)(*p)->Shutdown();
  (*p)->Wait(std::chrono::seconds(10));

  // Above 1 the ratio shows what a field read costs beyond a bare unary call on the same channel.
  double f = Median(field_us), b = Median(bare_us);
  std::printf("provider: %s\n", binary.c_str());
  // The start-up samples are in microseconds, so they are divided by 1000 to print milliseconds.
  std::printf("start to handshake line: median %.1f ms\n", Median(startup) / 1000.0);
  std::printf("GetData field read:      median %.1f us\n", f);
  std::printf("bare unary call:         median %.1f us\n", b);
  std::printf("ratio (field / bare):    %.2f\n", f / b);
  return 0;
}
