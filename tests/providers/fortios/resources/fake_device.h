// Test doubles for the resource layer: a FortiOS REST client that serves bodies from memory or
// from the captured answers in tests/fixtures/fortios/ and counts requests per path, a host
// callback that replays recordings, and a runtime wired to the registry.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "llx/convert.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers/fortios/connection/connection.h"
#include "providers/fortios/resources/registry.h"

namespace fortios::resources::testing {

namespace pb = ::brastel::providers::v1;

// Same read as the decode test's, but a missing file throws with its name instead of yielding an
// empty body.
inline std::string ReadFixture(const std::string& name) {
  std::ifstream in("tests/fixtures/fortios/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// All state lives behind mu_, so one instance can be shared by the threads of the concurrency
// tests.
class FakeRestClient final : public fortios::RestClient {
 public:
  // Answers `body` for GET path (whatever the virtual domain).
  void Serve(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[path] = std::move(body);
    // Serving a body clears a failure set earlier by Fail, so the path answers again; a status set
    // by ServeStatus is not cleared and still applies.
    failures_.erase(path);
  }
  void ServeFixture(const std::string& path, const std::string& fixture) { Serve(path, ReadFixture(fixture)); }
  // Answers `body` with an error status for GET path.
  void ServeStatus(const std::string& path, long status, std::string status_text, std::string body) {
    // Serve takes the lock itself, so the status is stored under a second lock scope; the mutex is
    // not recursive.
    Serve(path, std::move(body));
    std::lock_guard<std::mutex> lock(mu_);
    statuses_[path] = {status, std::move(status_text)};
  }
  // Makes requests for path fail as a transport failure would.
  void Fail(const std::string& path, std::string message) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_[path] = std::move(message);
  }
  // Streamed reads announce their length and hand the body over in pieces of `piece` bytes, with
  // a pause after each, as a device's transfer arrives (by default: whole at once).
  void StreamInPieces(size_t piece, std::chrono::microseconds pause) {
    std::lock_guard<std::mutex> lock(mu_);
    piece_ = piece;
    pause_ = pause;
  }

  void StreamJsonRequest(const std::string& method, const std::string& path, const std::string& vdom,
                         fortios::BodyStream& stream) override {
    // The stream settings are copied under the lock and the lock is released before streaming, so
    // the pauses never hold mu_ against other threads' requests.
    size_t piece = 0;
    std::chrono::microseconds pause{};
    {
      std::lock_guard<std::mutex> lock(mu_);
      piece = piece_;
      pause = pause_;
    }
    if (piece == 0) return fortios::RestClient::StreamJsonRequest(method, path, vdom, stream);
    // JsonResponse counts the request and applies any status override. A transport failure goes
    // straight to Finish with nothing appended.
    auto res = JsonResponse(method, path, vdom);
    if (!res) return stream.Finish(res.error());
    stream.SetStatus(res->status, res->status_text);
    stream.Expect(res->body.size(), 64);
    // Cuts the body into `piece`-byte slices with a shorter last one; a 10-byte body with piece 4
    // arrives as 4, 4 and 2 bytes. A false return from Append stops delivery early, and Finish is
    // still called with no error.
    for (size_t at = 0; at < res->body.size(); at += piece) {
      if (!stream.Append(res->body.data() + at, std::min(piece, res->body.size() - at))) break;
      std::this_thread::sleep_for(pause);
    }
    stream.Finish(utils::Error());
  }

  // Counts every request for the path, including failed and unserved ones, since JsonRequest
  // increments before looking anything up; a path never requested gives 0.
  int Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  int TotalRequests() const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [p, c] : counts_) n += c;
    return n;
  }
  // The virtual domain of the most recent request, whatever its path.
  std::string LastVdom() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_vdom_;
  }

  // Always reports 200 "200 OK"; statuses from ServeStatus apply only through JsonResponse.
  utils::Expected<fortios::HttpResponse> Send(const std::string& method, const std::string& path,
                                              const std::string& vdom) override {
    auto body = JsonRequest(method, path, vdom);
    if (!body) return body.error();
    fortios::HttpResponse res;
    res.status = 200;
    res.status_text = "200 OK";
    res.body = *body;
    return res;
  }
  utils::Expected<fortios::HttpResponse> JsonResponse(const std::string& method, const std::string& path,
                                                      const std::string& vdom) override {
    auto body = JsonRequest(method, path, vdom);
    if (!body) return body.error();
    fortios::HttpResponse res;
    res.status = 200;
    res.status_text = "200 OK";
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = statuses_.find(path); it != statuses_.end()) std::tie(res.status, res.status_text) = it->second;
    res.body = std::move(*body);
    return res;
  }
  // The method is ignored. A path with no body is not a transport error: it answers success with a
  // JSON error document carrying http_status 404.
  utils::Expected<std::string> JsonRequest(const std::string&, const std::string& path,
                                           const std::string& vdom) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++counts_[path];
    last_vdom_ = vdom;
    if (auto f = failures_.find(path); f != failures_.end()) return utils::Error::New(f->second);
    auto it = bodies_.find(path);
    if (it == bodies_.end()) return std::string(R"({"status":"error","http_status":404})");
    return it->second;
  }

 private:
  // Mutable so that the const counters can lock it.
  mutable std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::pair<long, std::string>> statuses_;
  std::map<std::string, int> counts_;
  std::string last_vdom_;
  size_t piece_ = 0;
  std::chrono::microseconds pause_{};
};

// Recordings by (resource, id): the recorded fields of each instance.
class FakeCallback final : public plugin::ProviderCallback {
 public:
  // The first field recorded for a (resource, id) pair creates the recording with its name and id;
  // recording the same field again replaces the stored result.
  void Record(const std::string& resource, const std::string& id, const std::string& field,
              const ::llx::RawData& value) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& rec = recordings_[{resource, id}];
    if (!rec) {
      rec.emplace();
      rec->Name = resource;
      rec->Id = id;
    }
    rec->Fields[field] = vt::Ptr<::vesk::llx::Result>(value.Result());
  }
  // A non-empty message makes every later GetRecording fail.
  void FailWith(std::string message) { fail_ = std::move(message); }
  int Calls() const { return calls_; }

  // Collect accepts everything and GetData always fails, so the resource layer can only get host
  // data through recordings.
  utils::Error Collect(const pb::DataRes&) override { return {}; }
  utils::Expected<pb::DataRes> GetData(const pb::DataReq&) override {
    return utils::Error::New("not served by the fake host");
  }
  utils::Expected<vt::Ptr<pb::ResourceData>> GetRecording(const pb::DataReq& req) override {
    // Counted before the failure check, so failed and missed lookups are included in Calls.
    ++calls_;
    if (!fail_.empty()) return utils::Error::New(fail_);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = recordings_.find({req.Resource, req.ResourceId});
    // An unknown pair gives success with an empty pointer, which keeps "no recording" apart from a
    // failed lookup.
    if (it == recordings_.end()) return vt::Ptr<pb::ResourceData>();
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, vt::Ptr<pb::ResourceData>> recordings_;
  std::string fail_;
  std::atomic<int> calls_{0};
};

// One asset with a single "fortios" config, wired through the fake client and callback into a
// runtime that uses the registry's four resource functions.
struct Device {
  std::shared_ptr<FakeRestClient> client = std::make_shared<FakeRestClient>();
  std::shared_ptr<FakeCallback> callback = std::make_shared<FakeCallback>();
  std::shared_ptr<pb::Asset> asset = std::make_shared<pb::Asset>();
  std::shared_ptr<plugin::Runtime> runtime;

  explicit Device(bool has_recording = false) {
    // emplace_back adds an empty slot and emplace() fills it; the connection receives both the
    // asset and a pointer to this first config.
    asset->Connections.emplace_back().emplace();
    pb::Config* conf = asset->Connections.front().get();
    conf->Type = "fortios";
    conf->Host = "fw.example";
    plugin::RuntimeOptions o;
    o.connection =
        std::make_shared<fortios::FortiosConnection>(plugin::BasicConnection(1, 0), asset, conf, client);
    o.callback = callback;
    o.has_recording = has_recording;
    o.create_resource = CreateResource;
    o.new_resource = NewResource;
    o.get_data = GetData;
    o.set_data = SetData;
    runtime = plugin::NewRuntime(std::move(o));
  }

  // Creates a resource as the host does (init, then create).
  plugin::ResourcePtr New(const std::string& name, const plugin::Args& args = {}) {
    auto r = NewResource(*runtime, name, args);
    // Throws with the registry's own message, so a failed creation stops the test with the
    // resource name.
    if (!r) throw std::runtime_error("creating " + name + ": " + r.error().Message());
    return *r;
  }
};

// The value of a field answer, read back from its wire form.
inline ::llx::RawDataPtr Value(const pb::DataRes& res) { return ::llx::RawDataOf(res.Data.get()); }

// Reads a field with empty arguments.
inline pb::DataRes Field(const plugin::ResourcePtr& r, const std::string& field) { return GetData(r, field, {}); }

// Throws when the field has no value or holds something other than text, naming the field, so a
// wrong kind fails loudly instead of comparing as empty.
inline std::string Text(const plugin::ResourcePtr& r, const std::string& field) {
  auto v = Value(Field(r, field));
  auto s = v ? std::get_if<std::string>(&v->Value) : nullptr;
  if (!s) throw std::runtime_error("field " + field + " holds no text");
  return *s;
}

// Same as Text, but for integer fields.
inline int64_t Int(const plugin::ResourcePtr& r, const std::string& field) {
  auto v = Value(Field(r, field));
  auto i = v ? std::get_if<int64_t>(&v->Value) : nullptr;
  if (!i) throw std::runtime_error("field " + field + " holds no integer");
  return *i;
}

// The elements of a list field: texts, or the ids of resource references.
inline std::vector<std::string> Items(const pb::DataRes& res) {
  std::vector<std::string> out;
  if (!res.Data) return out;
  // No data gives an empty list, and a null element becomes an empty string, so its position is
  // kept.
  for (const auto& el : res.Data->Array) out.push_back(el ? el->Value.str() : std::string());
  return out;
}

}  // namespace fortios::resources::testing
