/*
 * Serves the simulated device over HTTPS with cpp-httplib. Start reads the profile's answer files
 * into a path table, makes a localhost certificate, binds with a larger backlog and runs the
 * server on a thread of its own. Each GET is logged and then answered from the first source that
 * applies: the overrides set by tests, a 401 when the bearer token differs, the defaults table, or
 * a 404. Both tables and the log share one mutex. Answers are shared, immutable Responses, so a
 * request keeps its answer after the lock is released even if a test replaces it. The file also
 * generates large policy tables, either in a fixed compact layout or built from the captured full
 * policy record and written in the device's own JSON layout.
 */
#include "tools/fortios-sim/sim.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "providers-sdk/v1/plugin/serving/serving.h"
#include "utils/sync.h"

namespace fortios_sim {
namespace {

// cpp-httplib's own pool has a fixed number of threads (eight here), and a connection held open
// between requests keeps its thread until it has been idle for five seconds: a ninth client
// waited that long. This pool grows with the connections, up to kMaxThreads, and its threads
// stay for the next connections.
constexpr size_t kMaxThreads = 128;
// Room for many clients connecting at once (cpp-httplib's own backlog is 5: the rest of a burst
// of connects waits a second or more for the client's retry).
constexpr int kBacklog = 256;

// A thread starts only when queued jobs outnumber idle threads and the cap still allows one;
// otherwise the job waits for a busy thread to come free. Threads are kept until shutdown rather
// than retired when idle.
class GrowingPool final : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t max_threads) : max_threads_(max_threads) {}

  void enqueue(std::function<void()> fn) SYNC_EXCLUDES(mu_) override {
    {
      utils::MutexLock lock(mu_);
      jobs_.push_back(std::move(fn));
      // With 2 threads idle and a third job queued, a new thread starts; with 3 idle, none does.
      if (jobs_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { Work(); });
    }
    cv_.notify_one();
  }

  // Runs what is queued, then waits for every thread.
  void shutdown() SYNC_EXCLUDES(mu_) override {
    std::vector<std::thread> threads;
    {
      utils::MutexLock lock(mu_);
      // After this, workers still take jobs until the queue is empty and only then return, which
      // is how queued jobs run before the joins finish.
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  // A worker counts itself idle only while it waits. It runs each job outside the lock, and it
  // exits only once stopping_ is set and it finds the queue empty.
  void Work() SYNC_EXCLUDES(mu_) {
    for (;;) {
      std::function<void()> fn;
      {
        utils::UniqueLock lock(mu_);
        ++idle_;
        while (!stopping_ && jobs_.empty()) cv_.wait(lock.Native());
        --idle_;
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  const size_t max_threads_;
  utils::Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_ SYNC_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ SYNC_GUARDED_BY(mu_);
  // Threads now waiting in Work; enqueue compares the queue length with it.
  size_t idle_ SYNC_GUARDED_BY(mu_) = 0;
  bool stopping_ SYNC_GUARDED_BY(mu_) = false;
};

// *ok tells only whether the file opened. The contents are returned either way, empty when it did
// not open.
std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Starts from the v7 answer files and, for the older profiles, swaps in other files for the paths
// whose answers differ. The names are relative to the fixtures folder, which Start puts in front
// of them.
std::map<std::string, std::string> DefaultFixtures(Profile profile) {
  std::map<std::string, std::string> m = {
      {"/api/v2/monitor/system/status", "monitor-system-status-v745-synth.json"},
      {"/api/v2/monitor/system/firmware", "monitor-system-firmware-v745-synth.json"},
      {"/api/v2/cmdb/system/global", "cmdb-system-global-v602.json"},
      {"/api/v2/cmdb/system/ha", "cmdb-system-ha-v644.json"},
      {"/api/v2/cmdb/system/dns", "cmdb-system-dns-v745-synth.json"},
      {"/api/v2/cmdb/system/ntp", "cmdb-system-ntp-v745-synth.json"},
      {"/api/v2/cmdb/log.syslogd/setting", "cmdb-log.syslogd-setting-v745-synth.json"},
      {"/api/v2/cmdb/log.fortianalyzer/setting", "cmdb-log.fortianalyzer-setting-v745-synth.json"},
      {"/api/v2/cmdb/router/static", "cmdb-router-static-v745-synth.json"},
      {"/api/v2/cmdb/firewall/address", "cmdb-firewall-address-v600.json"},
      {"/api/v2/cmdb/firewall/addrgrp", "cmdb-firewall-addrgrp-v600.json"},
      {"/api/v2/cmdb/firewall/policy", "cmdb-firewall-policy-v624.json"},
      {"/api/v2/cmdb/firewall.service/custom", "cmdb-firewall.service-custom-v745-synth.json"},
      {"/api/v2/cmdb/system/interface", "cmdb-system-interface-v600-vlan-loopback-synth.json"},
  };
  switch (profile) {
    case Profile::V600:
      m["/api/v2/monitor/system/status"] = "monitor-system-status-v600.json";
      m["/api/v2/monitor/system/firmware"] = "monitor-system-firmware-v600.json";
      m["/api/v2/cmdb/firewall/policy"] = "cmdb-firewall-policy-v600.json";
      m["/api/v2/cmdb/system/interface"] = "cmdb-system-interface-v600.json";
      break;
    case Profile::V624:
      m["/api/v2/monitor/system/status"] = "monitor-system-status-v624.json";
      m["/api/v2/monitor/system/firmware"] = "monitor-system-firmware-v624-synth.json";
      m["/api/v2/cmdb/system/dns"] = "cmdb-system-dns-v644-synth.json";
      break;
    case Profile::V7:
      break;
  }
  return m;
}

// Tries, in order, the data folder relative to the executable, then the one relative to its
// installed tool folder, then tests/fixtures/fortios under the working directory. When none
// exists, it returns the executable-relative path if one could be formed. If /proc/self/exe cannot
// be read, only the working-directory path is used.
std::string FindFixturesDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path beside = ec ? fs::path() : (exe.parent_path() / FORTIOS_SIM_DATA_FROM_BIN).lexically_normal();
  if (!beside.empty() && fs::is_directory(beside, ec)) return beside.string();
  // Installed, the program sits with the other test programs, not in bin/.
  if (!beside.empty()) {
    const fs::path installed = (exe.parent_path() / FORTIOS_SIM_DATA_FROM_TOOLDIR).lexically_normal();
    if (fs::is_directory(installed, ec)) return installed.string();
  }
  if (fs::is_directory("tests/fixtures/fortios", ec)) return "tests/fixtures/fortios";
  return beside.empty() ? "tests/fixtures/fortios" : beside.string();
}

// Answers are shared, not copied, between the tables and the requests serving them: a generated
// table can be many megabytes, and copying it per request would add to every read timed
// against this device.
using Answer = std::shared_ptr<const Response>;

// defaults holds the profile's files and whatever SetFixture or SetBody put there. overrides,
// filled by SetResponse, are checked before the token, so a test can return any answer to a client
// that has no token. requests logs every GET in the order received.
struct Simulator::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  mutable utils::Mutex mu;
  std::map<std::string, Answer> defaults SYNC_GUARDED_BY(mu);
  std::map<std::string, Answer> overrides SYNC_GUARDED_BY(mu);
  std::vector<Request> requests SYNC_GUARDED_BY(mu);
  Answer unauthorized SYNC_GUARDED_BY(mu);
  Answer not_found SYNC_GUARDED_BY(mu);
};

Simulator::~Simulator() { Stop(); }

std::string Simulator::address() const { return opts_.host + ":" + std::to_string(port_); }

utils::Expected<std::unique_ptr<Simulator>> Simulator::Start(const Options& opts) {
  std::unique_ptr<Simulator> sim(new Simulator());
  sim->opts_ = opts;
  sim->impl_ = std::make_unique<Impl>();
  Impl& im = *sim->impl_;

  {
    utils::MutexLock lock(im.mu);
    // Every file is read before the server binds. A missing one fails Start with its full path, so
    // a wrong fixtures folder stops the device before it listens.
    for (const auto& [path, file] : DefaultFixtures(opts.profile)) {
      bool ok = false;
      Response r;
      r.body = ReadFile(opts.fixtures_dir + "/" + file, &ok);
      if (!ok) {
        return utils::Error::New("missing fixture " + opts.fixtures_dir + "/" + file +
                                 "; give the folder of the device's answers with --fixtures DIR");
      }
      im.defaults[path] = std::make_shared<const Response>(std::move(r));
    }
    bool ok = false;
    Response unauthorized;
    unauthorized.status = 401;
    unauthorized.content_type = "text/html";
    unauthorized.body = ReadFile(opts.fixtures_dir + "/error-401-v740.html", &ok);
    im.unauthorized = std::make_shared<const Response>(std::move(unauthorized));
    Response not_found;
    not_found.status = 404;
    not_found.body = ReadFile(opts.fixtures_dir + "/error-404-cmdb-object-v623.json", &ok);
    im.not_found = std::make_shared<const Response>(std::move(not_found));
  }

  auto cert = plugin::serving::MakeLocalhostCertificate();
  if (!cert) return cert.error();
  sim->cert_pem_ = cert->cert_pem;
  BIO* cb = BIO_new_mem_buf(cert->cert_pem.data(), static_cast<int>(cert->cert_pem.size()));
  X509* x509 = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(cert->key_pem.data(), static_cast<int>(cert->key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  im.server = std::make_unique<httplib::SSLServer>(x509, key);
  X509_free(x509);
  EVP_PKEY_free(key);
  // is_valid is false when the certificate or key could not be parsed or the TLS context could not
  // be set up.
  if (!im.server->is_valid()) return utils::Error::New("cannot start the TLS server");

  // The handler keeps the raw Simulator pointer. Stop, which the destructor calls, joins the
  // server thread before the Simulator is gone.
  Simulator* self = sim.get();
  im.server->Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
    Impl& state = *self->impl_;
    Request rec;
    rec.method = req.method;
    rec.path = req.path;
    // Parameters are joined back as k=v with '&' in the order of req.params, which need not be the
    // order the client sent.
    for (const auto& [k, v] : req.params) {
      if (!rec.query.empty()) rec.query += "&";
      rec.query += k + "=" + v;
    }
    // A missing header gives an empty string. With token "abc", only the exact value "Bearer abc"
    // passes the check below.
    rec.authorization = req.get_header_value("Authorization");
    rec.content_type = req.get_header_value("Content-Type");
    Answer answer;
    {
      utils::MutexLock lock(state.mu);
      state.requests.push_back(rec);
      if (auto it = state.overrides.find(req.path); it != state.overrides.end()) {
        answer = it->second;
      } else if (rec.authorization != "Bearer " + self->opts_.token) {
        answer = state.unauthorized;
      } else if (auto d = state.defaults.find(req.path); d != state.defaults.end()) {
        answer = d->second;
      } else {
        answer = state.not_found;
      }
    }
    // The delay runs after the lock is released, so it holds up only this request's thread.
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
    res.status = answer->status;
    if (answer->drop) {
      // Promise more than is sent: the client sees the connection close mid-answer.
      res.set_content_provider(
          answer->body.size() + 1024, answer->content_type,
          [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    // An empty body is set directly, without a content provider.
    if (answer->body.empty()) {
      res.set_content(std::string(), answer->content_type);
      return;
    }
    // The body is written straight from the shared answer, a slice at a time.
    res.set_content_provider(answer->body.size(), answer->content_type,
                             [answer](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The lambda holds its own reference to the answer, so the body
                               // stays alive while it streams even if a table entry is replaced.
                               // Each call writes at most 1 MiB from offset, and httplib calls
                               // again for the rest.
                               constexpr size_t kSlice = 1 << 20;
                               return sink.write(answer->body.data() + offset, std::min(length, kSlice));
                             });
  });
  // Answers go out as soon as they are written, as a device's web server sends them; with
  // Nagle's algorithm on, a short answer can wait for the client's delayed acknowledgement.
  im.server->set_tcp_nodelay(true);
  // httplib calls this to make its worker pool, so the GrowingPool takes the place of the fixed
  // pool.
  im.server->new_task_queue = [] { return new GrowingPool(kMaxThreads); };
  int listen_fd = -1;
  // httplib applies this callback to the listening socket it creates during bind, which is how the
  // descriptor is captured. The callback is reset below so that the reference to this local
  // variable is not used after Start returns.
  im.server->set_socket_options([&listen_fd](socket_t fd) {
    httplib::default_socket_options(fd);
    listen_fd = fd;
  });

  int port = opts.port;
  // With port 0 the kernel picks the port. bind_to_any_port returns it, or a value the check below
  // rejects.
  if (port == 0) {
    port = im.server->bind_to_any_port(opts.host);
  } else if (!im.server->bind_to_port(opts.host, port)) {
    port = -1;
  }
  if (port <= 0) return utils::Error::New("cannot bind the simulator");
  if (listen_fd >= 0) ::listen(listen_fd, kBacklog);  // a listening socket takes a new backlog
  im.server->set_socket_options(httplib::default_socket_options);
  sim->port_ = port;
  // Start waits until the server is running before it returns, so the address a caller prints can
  // be connected to at once.
  im.thread = std::thread([self] { self->impl_->server->listen_after_bind(); });
  while (!im.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return sim;
}

// An override stays until ClearOverrides and is served even to requests without the right token.
void Simulator::SetResponse(const std::string& path, Response r) {
  utils::MutexLock lock(impl_->mu);
  impl_->overrides[path] = std::make_shared<const Response>(std::move(r));
}

// The file is read before the lock is taken. If it is missing, the defaults stay unchanged.
utils::Error Simulator::SetFixture(const std::string& path, const std::string& file) {
  bool ok = false;
  Response r;
  r.body = ReadFile(opts_.fixtures_dir + "/" + file, &ok);
  if (!ok) return utils::Error::New("missing fixture " + file);
  utils::MutexLock lock(impl_->mu);
  impl_->defaults[path] = std::make_shared<const Response>(std::move(r));
  return {};
}

// The Response's other fields keep their defaults. An override for the same path still takes
// precedence.
void Simulator::SetBody(const std::string& path, std::string body) {
  Response r;
  r.body = std::move(body);
  utils::MutexLock lock(impl_->mu);
  impl_->defaults[path] = std::make_shared<const Response>(std::move(r));
}

void Simulator::ClearOverrides() {
  utils::MutexLock lock(impl_->mu);
  impl_->overrides.clear();
}

std::vector<Request> Simulator::Requests() const {
  utils::MutexLock lock(impl_->mu);
  return impl_->requests;
}

size_t Simulator::RequestCount(const std::string& path) const {
  utils::MutexLock lock(impl_->mu);
  size_t n = 0;
  for (const auto& r : impl_->requests) n += r.path == path;
  return n;
}

void Simulator::ClearRequests() {
  utils::MutexLock lock(impl_->mu);
  impl_->requests.clear();
}

// server is reset at the end, so a second call returns at once. stop makes listen_after_bind
// return, and its thread is then joined.
void Simulator::Stop() {
  if (!impl_ || !impl_->server) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

// Builds the text directly in the device's layout, with no JSON value holding the table. Records
// are numbered from 1 and differ by the policy number modulo small constants. For example, policy
// 5 gets srcintf port6, dstintf port1, srcaddr net-5, service HTTPS (5 % 3 = 2), action deny (5 %
// 5 = 0) and nat enable. A count of 0 gives an empty results list.
std::string GeneratePolicies(size_t count) {
  std::string out = "{\n  \"http_method\":\"GET\",\n  \"revision\":\"3ce5c3e9336e5a96fdff64dffa88aecd\",\n  \"results\":[\n";
  auto ref_list = [](const char* key, const std::string& name) {
    return std::string("      \"") + key + "\":[\n        {\n          \"name\":\"" + name +
           "\",\n          \"q_origin_key\":\"" + name + "\"\n        }\n      ],\n";
  };
  for (size_t i = 1; i <= count; ++i) {
    std::string id = std::to_string(i);
    out += "    {\n";
    out += "      \"policyid\":" + id + ",\n      \"q_origin_key\":" + id + ",\n";
    out += "      \"name\":\"policy-" + id + "\",\n";
    // Pads the number with zeros to fill the last group: id 42 gives 000000000042.
    out += "      \"uuid\":\"078f184c-9e9d-51ea-9fbb-" + std::string(12 - std::min<size_t>(12, id.size()), '0') + id + "\",\n";
    out += ref_list("srcintf", "port" + std::to_string(i % 8 + 1));
    out += ref_list("dstintf", "port" + std::to_string((i + 3) % 8 + 1));
    out += ref_list("srcaddr", "net-" + std::to_string(i % 97));
    out += ref_list("dstaddr", "all");
    out += ref_list("service", i % 3 ? "HTTPS" : "ALL");
    out += "      \"action\":\"" + std::string(i % 5 ? "accept" : "deny") + "\",\n";
    out += "      \"status\":\"enable\",\n      \"schedule\":\"always\",\n";
    out += "      \"nat\":\"" + std::string(i % 2 ? "enable" : "disable") + "\",\n";
    out += "      \"logtraffic\":\"utm\",\n      \"logtraffic-start\":\"disable\",\n";
    out += "      \"ips-sensor\":\"default\",\n      \"av-profile\":\"default\",\n";
    out += "      \"webfilter-profile\":\"\",\n      \"ssl-ssh-profile\":\"certificate-inspection\",\n";
    out += "      \"inspection-mode\":\"flow\",\n      \"session-ttl\":\"0\",\n";
    out += "      \"comments\":\"generated rule " + id + " for load tests\",\n";
    out += "      \"groups\":[\n      ],\n      \"users\":[\n      ],\n";
    out += "      \"internet-service\":\"disable\",\n      \"vlan-cos-fwd\":255,\n      \"vlan-cos-rev\":255\n";
    // The last record has no trailing comma, which keeps the list valid JSON.
    out += i == count ? "    }\n" : "    },\n";
  }
  out += "  ],\n  \"vdom\":\"root\",\n  \"path\":\"firewall\",\n  \"name\":\"policy\",\n  \"status\":\"success\",\n";
  out += "  \"http_status\":200,\n  \"serial\":\"FGVM02TM24000001\",\n  \"version\":\"v7.4.5\",\n  \"build\":2702\n}\n";
  return out;
}

namespace {

// Writes a JSON value the way the device pretty-prints: two spaces per level, no space after
// the colon, empty lists as "[\n<indent>]".
void WriteDeviceJson(const nlohmann::ordered_json& v, int indent, std::string* out) {
  auto pad = [&](int n) { out->append(static_cast<size_t>(n), ' '); };
  // An empty object comes out as "{\n<indent>}", just like the empty list.
  if (v.is_object()) {
    *out += "{\n";
    size_t i = 0;
    // Keys keep ordered_json's insertion order, so a record follows the template's key order; each
    // key goes through dump, which escapes it.
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      pad(indent + 2);
      *out += nlohmann::ordered_json(it.key()).dump();
      *out += ':';
      WriteDeviceJson(it.value(), indent + 2, out);
      *out += i + 1 < v.size() ? ",\n" : "\n";
    }
    pad(indent);
    *out += '}';
  } else if (v.is_array()) {
    *out += "[\n";
    for (size_t i = 0; i < v.size(); ++i) {
      pad(indent + 2);
      WriteDeviceJson(v[i], indent + 2, out);
      *out += i + 1 < v.size() ? ",\n" : "\n";
    }
    pad(indent);
    *out += ']';
  } else {
    *out += v.dump();
  }
}

// Each name becomes an object with name and q_origin_key both set to that name.
nlohmann::ordered_json RefList(const std::vector<std::string>& names) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& n : names) list.push_back({{"name", n}, {"q_origin_key", n}});
  return list;
}

}  // namespace

// Reads the captured table, takes its widest record as the template and stamps out count copies
// with values for each policy. Keys the loop does not set keep their captured values. It fails
// when the file cannot be read, is not JSON, has no results array, or that array has no object.
utils::Expected<std::string> GenerateCapturedPolicies(size_t count, const std::string& fixtures_dir) {
  bool ok = false;
  const std::string path = fixtures_dir + "/" + kCapturedPolicyFixture;
  std::string text = ReadFile(path, &ok);
  if (!ok) return utils::Error::New("cannot read " + path);
  // Parsing without exceptions marks bad JSON as discarded instead of throwing.
  nlohmann::ordered_json capture = nlohmann::ordered_json::parse(text, nullptr, false);
  if (capture.is_discarded() || !capture.contains("results") || !capture["results"].is_array()) {
    return utils::Error::New(path + " is not a policy table");
  }
  // The record with the most keys is the template (every record of the capture has them all).
  nlohmann::ordered_json tmpl;
  for (const auto& r : capture["results"]) {
    // Only a record with strictly more keys replaces tmpl, so among records of equal size the
    // first one wins.
    if (r.is_object() && r.size() > tmpl.size()) tmpl = r;
  }
  if (tmpl.empty()) return utils::Error::New(path + " holds no policy record");

  std::string out = "{\n  \"http_method\":\"GET\",\n  \"revision\":\"3ce5c3e9336e5a96fdff64dffa88aecd\",\n";
  out += "  \"results\":[\n";
  char uuid[40];
  for (size_t i = 1; i <= count; ++i) {
    // Assigning a key the template has keeps its position. A key it lacks is appended at the end.
    nlohmann::ordered_json r = tmpl;
    const std::string id = std::to_string(i);
    r["policyid"] = i;
    r["q_origin_key"] = i;
    // Policy 4 is named "policy-4-dmz-services" (4 % 4 = 0) and policy 5 "policy-5-lan-to-wan".
    r["name"] = "policy-" + id + (i % 4 ? "-lan-to-wan" : "-dmz-services");
    // Every group is written in hex from i, so each policy's uuid differs. snprintf keeps the
    // write within the buffer.
    std::snprintf(uuid, sizeof uuid, "%08zx-9e9d-51ea-%04zx-%012zx", 0x2da4250eu + i * 7919, i % 0xffff,
                  static_cast<size_t>(0x53712c6f5bb6ull) + i);
    r["uuid"] = uuid;
    r["srcintf"] = RefList({"port" + std::to_string(i % 8 + 1), "vlan" + std::to_string(100 + i % 50)});
    r["dstintf"] = RefList({"port" + std::to_string((i + 3) % 8 + 1), "wan" + std::to_string(i % 2 + 1)});
    r["srcaddr"] = RefList({"net-" + std::to_string(i % 97) + ".corp.example", "host-" + std::to_string(i % 251),
                            "grp-" + std::to_string(i % 13) + "-clients"});
    // Every third policy gets a server address instead of "all": policy 3 gets srv-3.dmz.example.
    r["dstaddr"] = RefList({i % 3 ? "all" : "srv-" + std::to_string(i % 61) + ".dmz.example"});
    r["service"] = RefList(i % 3 ? std::vector<std::string>{"HTTPS", "HTTP", "DNS"} : std::vector<std::string>{"ALL"});
    r["action"] = i % 5 ? "accept" : "deny";
    // Every eleventh policy is disabled.
    r["status"] = i % 11 ? "enable" : "disable";
    r["nat"] = i % 2 ? "enable" : "disable";
    r["comments"] = "rule " + id + " generated for load tests from the captured policy record";
    out += "    ";
    // The four spaces above plus indent 4 place each record and its closing brace where the device
    // puts them inside results.
    WriteDeviceJson(r, 4, &out);
    out += i == count ? "\n" : ",\n";
  }
  out += "  ],\n  \"vdom\":\"root\",\n  \"path\":\"firewall\",\n  \"name\":\"policy\",\n  \"status\":\"success\",\n";
  out += "  \"http_status\":200,\n  \"serial\":\"FGVM02TM24000001\",\n  \"version\":\"v7.4.5\",\n  \"build\":2702\n}\n";
  return out;
}

}  // namespace fortios_sim
