// Encode and decode speed of our generated codec beside protoc's own classes for the same
// schemas (decoding both onto the heap and onto a fresh google::protobuf::Arena per decode, the
// way protobuf users decode large messages, its first block sized for the whole message), on two
// payloads the provider really sends and receives:
//   DataRes    - a list of 10,000 resource references (the answer to a list field),
//   ConnectReq - a connect request carrying a fully filled Asset and platform-link settings.
// Both sides run in one process, one after the other; after the usual table the program prints
// the ratios protoc time / our time (above 1 means ours is faster), for decoding also the ratio
// to protoc on an arena.
#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "pbref/plugin.pb.h"
#include "plugin.vt.h"

namespace {

namespace pv = brastel::providers::v1;
namespace ref = pbref::brastel::providers::v1;

constexpr char kResource[] = "fortios.firewall.policy";

// A DataRes whose data is a list (type 0x19 0x1b + name) of 10,000 references, each of type
// 0x1b + name with the instance id as its value: the answer for a table of 10,000 firewall
// policies, whose ids are their policy numbers, 1 upwards.
ref::DataRes MakeReferenceList() {
  ref::DataRes res;
  auto* data = res.mutable_data();
  data->set_type(std::string("\x19\x1b") + kResource);
  for (int i = 0; i < 10000; ++i) {
    auto* e = data->add_array();
    e->set_type(std::string("\x1b") + kResource);
    e->set_value(std::to_string(i + 1));
  }
  return res;
}

void FillCredential(pbref::brastel::providers::v1::Credential* c) {
  c->set_secret_id("//secrets/space/7Hq2p/fw-edge-01-token");
  c->set_type(pbref::brastel::providers::v1::bearer);
  c->set_user("api-admin");
  c->set_secret("Hq3kZ8sR0t1d4wPn6yCvB2xLmG9fJ5aE");
  c->set_password("correct horse battery staple");
  c->set_private_key(
      "-----BEGIN OPENSSH PRIVATE KEY-----\nYgSGYuC60H+UH6UsrVBtw4ZjMI/Pacf6p/h5CdCh4MfkV+F7aFCq4uWyhoQng81a\n"
      "swRV8G2yqeqgELufRHn4QTxfNwukfHZT3si8qssrerFQgNLnAZ3lhkKNnUtoQ/tN\n"
      "-----END OPENSSH PRIVATE KEY-----\n");
  c->set_private_key_path("/home/ops/.ssh/id_ed25519");
  c->set_env("FORTIOS_TOKEN");
}

void FillPlatform(pbref::brastel::providers::v1::Platform* p) {
  p->set_name("fortios");
  p->set_arch("x86_64");
  p->set_title("FortiOS");
  p->add_family("fortios");
  p->add_family("network-os");
  p->set_build("1575");
  p->set_version("7.2.5");
  p->set_kind("network-device");
  p->add_technology_url_segments("network");
  p->add_technology_url_segments("fortios");
  p->add_technology_url_segments("7.2.5");
  p->set_runtime("fortios");
  (*p->mutable_labels())["serial"] = "FGT60FTK21000123";
  (*p->mutable_labels())["model"] = "FortiGate-60F";
  (*p->mutable_metadata())["vdom"] = "root";
  (*p->mutable_metadata())["ha-mode"] = "a-p";
}

void FillConfig(pbref::brastel::providers::v1::Config* c) {
  c->set_backend(pbref::brastel::providers::v1::HOST);
  c->set_host("10.20.30.1");
  c->set_port(443);
  c->set_path("/api/v2");
  c->set_id(2);
  c->set_parent_connection_id(1);
  c->set_type("fortios");
  FillCredential(c->add_credentials());
  c->set_insecure(true);
  auto* sudo = c->mutable_sudo();
  sudo->set_active(true);
  sudo->set_user("root");
  sudo->set_shell("/bin/sh");
  sudo->set_executable("sudo");
  c->set_record(true);
  (*c->mutable_options())["insecure"] = "true";
  (*c->mutable_options())["enable-forti-sdk-logs"] = "false";
  (*c->mutable_options())["vdom"] = "root";
  auto* discover = c->mutable_discover();
  discover->add_targets("auto");
  discover->add_targets("vdoms");
  (*discover->mutable_filter())["vdom"] = "root";
  c->set_runtime("fortios");
  c->set_platform_id("//ids.example/fortios/serial/FGT60FTK21000123");
  c->add_capabilities("api");
  c->add_capabilities("network");
  c->set_delay_discovery(true);
}

void FillAsset(pbref::brastel::providers::v1::Asset* a, bool related) {
  a->set_id("fortios");
  a->set_qrid("//assets.example/spaces/prod-net/assets/2Tq9JmWb3xR7kLp0sVn4");
  a->set_name("fw-edge-01.corp.example.net");
  a->add_platform_ids("//ids.example/fortios/serial/FGT60FTK21000123");
  a->add_platform_ids("//ids.example/fortios/hostname/fw-edge-01");
  a->set_state(pbref::brastel::providers::v1::STATE_ONLINE);
  FillPlatform(a->mutable_platform());
  FillConfig(a->add_connections());
  (*a->mutable_labels())["site"] = "fra-1";
  (*a->mutable_labels())["env"] = "production";
  (*a->mutable_annotations())["owner"] = "netops@corp.example.net";
  (*a->mutable_options())["scan"] = "daily";
  a->add_id_detector("hostname");
  a->add_id_detector("serial");
  a->set_category(pbref::brastel::providers::v1::CATEGORY_CICD);
  if (related) {
    auto* r = a->add_related_assets();
    r->set_id("fortios-ha-peer");
    r->set_name("fw-edge-02.corp.example.net");
    r->add_platform_ids("//ids.example/fortios/serial/FGT60FTK21000456");
    r->set_state(pbref::brastel::providers::v1::STATE_ONLINE);
  }
  a->set_managed_by("netops-automation");
  a->set_url("/network/fortios/fra-1/fw-edge-01");
  a->set_kind_string("network-device");
  a->set_fqdn("fw-edge-01.corp.example.net");
  a->set_trace_id("4bf92f3577b34da6a3ce929d0e0e4736");
}

ref::ConnectReq MakeConnect() {
  ref::ConnectReq req;
  req.set_features(std::string("\x01\x02\x03\x05\x08\x0d\x15\x22", 8));
  FillAsset(req.mutable_asset(), true);
  req.set_has_recording(true);
  req.set_callback_server(3);
  auto* up = req.mutable_upstream();
  up->set_asset_qrid("//assets.example/spaces/prod-net/assets/2Tq9JmWb3xR7kLp0sVn4");
  up->set_space_qrid("//hub.example/spaces/prod-net");
  up->set_api_endpoint("https://us.api.example.net");
  up->set_incognito(true);
  auto* creds = up->mutable_creds();
  creds->set_qrid("//agents.example/spaces/prod-net/serviceaccounts/2Tq9JmWb3xR7kLp0sVn5");
  creds->set_parent_qrid("//hub.example/spaces/prod-net");
  creds->set_private_key(
      "-----BEGIN PRIVATE KEY-----\nmGr5hdlwNzfuEU9kYnW0NI9OkyNdJvTm+xnl9E3hHsq9GjKOi4kGyYOaG0Ip/JQc\n"
      "Z5kQEUebVMrnfAbK7CepBd+rGmg7LGB3hdOyv7iuxPvxEZ/ImUqonWRu6oHOiCMy\n"
      "-----END PRIVATE KEY-----\n");
  creds->set_certificate(
      "-----BEGIN CERTIFICATE-----\nVoPGn6jiuCU6YNJr2YLB6O0+m6j4+ZqmxQUNxJwfrW/15e/lF3hXdoGKu73zzWHW\n"
      "GwpW2EmvPNGioyZ/InG84z+98fMWHZkZMMPdEDwbKEjWz1Fr1W9rA+z86YJfMIqG\n"
      "-----END CERTIFICATE-----\n");
  creds->set_api_endpoint("https://us.api.example.net");
  creds->set_scope_qrid("//hub.example/spaces/prod-net");
  up->set_api_proxy("http://proxy.corp.example.net:3128");
  return req;
}

std::string Deterministic(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::io::StringOutputStream sos(&out);
  google::protobuf::io::CodedOutputStream cos(&sos);
  cos.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&cos);
  return out;
}

// One payload, held both ways: protoc's message, our record decoded from protoc's bytes, and
// the bytes both decoders read.
template <class O, class R>
struct Payload {
  R ref;
  O ours;
  std::string bytes;

  explicit Payload(R r) : ref(std::move(r)), bytes(ref.SerializeAsString()) {
    utils::Error err = ours.UnmarshalVT(bytes);
    if (err) {
      std::fprintf(stderr, "payload does not decode: %s\n", err.Message().c_str());
      std::abort();
    }
    if (ours.MarshalVT() != Deterministic(ref)) {
      std::fprintf(stderr, "our encoding differs from protoc's for %s\n",
                   std::string(O::kFullName).c_str());
      std::abort();
    }
  }
};

Payload<pv::DataRes, ref::DataRes>& ReferenceList() {
  static auto* p = new Payload<pv::DataRes, ref::DataRes>(MakeReferenceList());
  return *p;
}
Payload<pv::ConnectReq, ref::ConnectReq>& Connect() {
  static auto* p = new Payload<pv::ConnectReq, ref::ConnectReq>(MakeConnect());
  return *p;
}

template <class P>
void EncodeOurs(benchmark::State& state, P& (*payload)()) {
  const auto& p = payload();
  for (auto _ : state) {
    std::string out = p.ours.MarshalVT();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

template <class P>
void EncodeProtoc(benchmark::State& state, P& (*payload)()) {
  const auto& p = payload();
  for (auto _ : state) {
    std::string out = p.ref.SerializeAsString();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

template <class P>
void DecodeOurs(benchmark::State& state, P& (*payload)()) {
  const auto& p = payload();
  for (auto _ : state) {
    decltype(p.ours) m;
    utils::Error err = m.UnmarshalVT(p.bytes);
    benchmark::DoNotOptimize(&m);
    if (err) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
  // The records this thread keeps for reuse go back to the heap, so the decoders measured next
  // start from the heap as they would alone.
  vt::internal::ReleaseRecordCache();
}

template <class P>
void DecodeProtoc(benchmark::State& state, P& (*payload)()) {
  const auto& p = payload();
  for (auto _ : state) {
    decltype(p.ref) m;
    bool ok = m.ParseFromString(p.bytes);
    benchmark::DoNotOptimize(&m);
    if (!ok) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

// Arena options that hold the whole decoded message in the arena's first block: the room one
// decode on a default arena took, rounded up to whole pages.
template <class P>
google::protobuf::ArenaOptions SizedArena(P& (*payload)()) {
  using R = std::remove_cvref_t<decltype(payload().ref)>;
  size_t used;
  {
    google::protobuf::Arena arena;
    R* m = google::protobuf::Arena::CreateMessage<R>(&arena);
    if (!m->ParseFromString(payload().bytes)) std::abort();
    used = static_cast<size_t>(arena.SpaceAllocated());
  }
  google::protobuf::ArenaOptions options;
  options.start_block_size = (used + 4095) / 4096 * 4096;
  options.max_block_size = options.start_block_size;
  return options;
}

// protoc's classes on an arena: a fresh arena per decode, the message made on it, the arena (and
// with it the message) freed at the end of the round, as the other decoders free theirs.
template <class P>
void DecodeArena(benchmark::State& state, P& (*payload)()) {
  using R = std::remove_cvref_t<decltype(payload().ref)>;
  const auto& p = payload();
  const google::protobuf::ArenaOptions options = SizedArena(payload);
  for (auto _ : state) {
    google::protobuf::Arena arena(options);
    R* m = google::protobuf::Arena::CreateMessage<R>(&arena);
    bool ok = m->ParseFromString(p.bytes);
    benchmark::DoNotOptimize(m);
    if (!ok) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

// Benchmark names are "<payload>/<encode|decode>/<ours|protoc>"; ours first, protoc beside it.
BENCHMARK_CAPTURE(EncodeOurs, DataRes/encode/ours, &ReferenceList);
BENCHMARK_CAPTURE(EncodeProtoc, DataRes/encode/protoc, &ReferenceList);
BENCHMARK_CAPTURE(DecodeOurs, DataRes/decode/ours, &ReferenceList);
BENCHMARK_CAPTURE(DecodeProtoc, DataRes/decode/protoc, &ReferenceList);
BENCHMARK_CAPTURE(DecodeArena, DataRes/decode/arena, &ReferenceList);
BENCHMARK_CAPTURE(EncodeOurs, ConnectReq/encode/ours, &Connect);
BENCHMARK_CAPTURE(EncodeProtoc, ConnectReq/encode/protoc, &Connect);
BENCHMARK_CAPTURE(DecodeOurs, ConnectReq/decode/ours, &Connect);
BENCHMARK_CAPTURE(DecodeProtoc, ConnectReq/decode/protoc, &Connect);
BENCHMARK_CAPTURE(DecodeArena, ConnectReq/decode/arena, &Connect);

// Keeps the CPU time per iteration of every run (all repetitions) beside the usual output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      // "EncodeOurs/DataRes/encode/ours" is kept under "DataRes/encode/ours"
      const std::string& name = r.run_name.function_name;
      times[name.substr(name.find('/') + 1)].push_back(r.cpu_accumulated_time /
                                                       static_cast<double>(r.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nprotoc time / our time (median CPU time per operation; above 1: ours faster)\n");
  for (const char* payload : {"DataRes", "ConnectReq"}) {
    for (const char* op : {"encode", "decode"}) {
      const std::string key = std::string(payload) + "/" + op + "/";
      auto ours = reporter.times.find(key + "ours");
      auto theirs = reporter.times.find(key + "protoc");
      if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
      const double o = Median(ours->second), t = Median(theirs->second);
      std::printf("  %-10s %-6s  ours %10.1f us  protoc %10.1f us  ratio %5.2f", payload, op,
                  o * 1e6, t * 1e6, t / o);
      auto arena = reporter.times.find(key + "arena");
      if (arena != reporter.times.end()) {
        const double a = Median(arena->second);
        std::printf("  protoc on an arena %10.1f us  ratio %5.2f", a * 1e6, a / o);
        // The goal: 10,000 references decoded at least 4 times as fast as protoc on an arena.
        if (key == "DataRes/decode/") std::printf("  (goal: at least 4.00)");
      }
      std::printf("\n");
    }
  }
  return 0;
}
