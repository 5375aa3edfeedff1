// The first read of "policies" of "fortios.firewall" for tables of 1,000, 10,000 and 50,000
// policies shaped like a real device's (every key of the captured full policy record, about
// 5.4 KB each), served by the simulated device, through the real provider binary started by the
// test host: from the field request to its answer (device request over HTTPS, body, decoding,
// the child instances, the answer's encoding). Beside each read, in the same run and alternating
// with it:
//   - a bare fetch of the same body from the same device with libcurl and the provider's TLS
//     settings (a fresh handle and connection each time, the body written to memory never
//     touched before, backed by huge pages; nothing decoded), and the same fetch into memory
//     written once before it (the provider keeps only the part of a large body its reading has
//     not passed, and so touches little fresh memory for it): the faster of the two is the
//     transfer floor the read is measured against;
//   - a simdjson On-Demand pass over the same body (compiled for this machine's CPU, see
//     ondemand_pass.h, and checked against the kernel simdjson picks at run time; the parser is
//     made once and reused) that extracts the fields the provider makes of each policy: the floor
//     for decoding;
// and the provider process's peak memory growth and processor time over the read. Every read
// starts a fresh provider process, so that it is a first read and the peak is its own. Each row
// prints its ratios with their goals.
//
// For the sizes named by --connection-counts (10,000 by default), the same first read is also
// made by several connections of one provider process at once (4 by default, as a host reading a
// fleet does: each connection from a thread of its own), from the start signal to the last answer,
// against one connection's read, beside as many bare fetches at once against one fetch (the floor
// the machine and the device leave that row) and the provider's processor time over the reads
// spread over its cores (the floor its core budget leaves it). Each round also prints, on the
// standard error, the processor time and page faults of the provider's and this process's threads
// by name over the one read and over the reads at once.
//
// The device runs as a process of its own (fortios-sim serving the body from a file), so that the
// encryption of every body it sends is not counted against the provider. The processes keep to
// cores of their own: the provider (and the bare fetches and the On-Demand pass, which stand in
// for it) on --provider-cpus, the device on --server-cpus, this process (the host's side: the
// requests and the decoding of the answers) on --host-cpus. By default the first N cores go to the
// provider for N connections and the others to the device and the host together, when the machine
// has at least 2N; "-" leaves a process where the system puts it. --in-process-server
// serves from a thread pool of this process instead (pinned to the server's cores all the same).
//
//   bench_fortios_tables [--provider PATH] [--sim PATH] [--counts 1000,10000,50000] [--rounds N]
//                        [--fixtures DIR] [--connections N] [--connection-counts 10000]
//                        [--provider-cpus LIST] [--server-cpus LIST] [--host-cpus LIST]
//                        [--in-process-server]
#include <curl/curl.h>
#include <fcntl.h>
#include <grpcpp/support/status.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <iterator>
#include <vector>

#include "bench/fortios_tables/ondemand_pass.h"
#include "llx/convert.h"
#include "logger/logger.h"
#include "tools/fortios-sim/sim.h"
#include "tools/testhost/host.h"
#include "tools/testhost/provider_client.h"
#include "utils/huge_pages.h"

namespace {

namespace pb = brastel::providers::v1;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kPolicyPath[] = "/api/v2/cmdb/firewall/policy";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A "Vm..." line of /proc/PID/status, in bytes.
long long StatusBytes(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
      return std::stoll(line.substr(n + 1)) * 1024;
    }
  }
  return -1;
}

// The processor time of a process or thread so far, in milliseconds, and its name.
struct CpuTime {
  std::string name;
  double user_ms = 0, sys_ms = 0;
  double faults = 0;  // minor page faults: first touches of memory
};

// A thread may end while its file is read (the read then fails, where a stream would throw).
CpuTime StatCpu(const std::string& stat_path) {
  CpuTime t;
  std::string stat;
  if (int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0) stat.assign(buf, static_cast<size_t>(n));
  }
  // The fields after the command name, which is in parentheses and may hold blanks.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return t;
  t.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 10) t.faults = std::stod(f);
    if (i == 14) t.user_ms = std::stod(f) * tick_ms;
    if (i == 15) t.sys_ms = std::stod(f) * tick_ms;
  }
  return t;
}

double CpuMs(int pid) {
  CpuTime t = StatCpu("/proc/" + std::to_string(pid) + "/stat");
  return t.user_ms + t.sys_ms;
}

// Every thread of a process with its processor time so far, by thread id.
std::map<int, CpuTime> ThreadCpu(int pid) {
  std::map<int, CpuTime> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    int tid = std::atoi(it->path().filename().c_str());
    if (tid > 0) out[tid] = StatCpu(it->path().string() + "/stat");
  }
  return out;
}

// What the threads of a process used between two samples, summed per thread name, busiest first:
// "name xN user/sys ms, F page faults" (N threads of that name that ran).
std::string ThreadUse(const std::map<int, CpuTime>& before, const std::map<int, CpuTime>& after) {
  struct Use {
    int threads = 0;
    double user = 0, sys = 0, most = 0, faults = 0;
  };
  std::map<std::string, Use> by_name;
  for (const auto& [tid, t] : after) {
    CpuTime b;
    if (auto it = before.find(tid); it != before.end()) b = it->second;
    const double user = t.user_ms - b.user_ms, sys = t.sys_ms - b.sys_ms;
    if (user + sys <= 0) continue;
    Use& u = by_name[t.name];
    ++u.threads;
    u.user += user;
    u.sys += sys;
    u.faults += t.faults - b.faults;
    u.most = std::max(u.most, user + sys);
  }
  std::vector<std::pair<std::string, Use>> list(by_name.begin(), by_name.end());
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.second.user + a.second.sys > b.second.user + b.second.sys; });
  std::string out;
  char buf[160];
  for (const auto& [name, u] : list) {
    std::snprintf(buf, sizeof buf, "%s%s x%d %.0f/%.0f ms (busiest %.0f), %.0f page faults", out.empty() ? "" : ", ",
                  name.c_str(), u.threads, u.user, u.sys, u.most, u.faults);
    out += buf;
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- cores ----

// A list of cores ("0-3,6"); empty means unpinned.
struct Cpus {
  std::vector<int> ids;
  bool empty() const { return ids.empty(); }
  cpu_set_t Set() const {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int id : ids) CPU_SET(id, &set);
    return set;
  }
  std::string Text() const {
    if (ids.empty()) return "unpinned";
    std::string out;
    for (size_t i = 0; i < ids.size();) {
      size_t j = i;
      while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
      if (!out.empty()) out += ',';
      out += std::to_string(ids[i]);
      if (j > i) out += '-' + std::to_string(ids[j]);
      i = j + 1;
    }
    return out;
  }
};

bool ParseCpus(const std::string& text, Cpus* out) {
  out->ids.clear();
  if (text == "-") return true;
  std::stringstream ss(text);
  std::string part;
  const int n = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
  while (std::getline(ss, part, ',')) {
    int lo = 0, hi = 0;
    char dash = 0;
    std::istringstream in(part);
    if (!(in >> lo)) return false;
    hi = lo;
    if (in >> dash && (dash != '-' || !(in >> hi))) return false;
    if (lo < 0 || hi < lo || hi >= n || hi >= CPU_SETSIZE) return false;
    for (int id = lo; id <= hi; ++id) out->ids.push_back(id);
  }
  std::sort(out->ids.begin(), out->ids.end());
  out->ids.erase(std::unique(out->ids.begin(), out->ids.end()), out->ids.end());
  return !out->ids.empty();
}

// Keeps the calling thread on `cpus` while it lives; whatever the thread starts meanwhile
// (threads, forked processes) inherits them and keeps them afterwards.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(const Cpus& cpus) {
    if (cpus.empty()) return;
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    cpu_set_t set = cpus.Set();
    active_ = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
  }
  ~ScopedAffinity() {
    if (active_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
  }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

 private:
  cpu_set_t saved_{};
  bool active_ = false;
};

// ---- the device ----

// Where the policies are served, and the token they are served to.
struct Device {
  std::string address;
  std::string token;
};

// A fortios-sim process serving one body as the policy table, on `cpus`.
class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  bool Start(const std::string& program, const std::string& fixtures, const std::string& body, const Cpus& cpus) {
    // The body goes over in a file that is gone once the device has read it.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-policies-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) return false;
    bool written = true;
    for (size_t off = 0; off < body.size() && written;) {
      ssize_t n = ::write(fd, body.data() + off, body.size() - off);
      written = n > 0;
      if (written) off += static_cast<size_t>(n);
    }
    ::close(fd);
    int out[2];
    if (!written || ::pipe(out) != 0) {
      ::unlink(path.c_str());
      return false;
    }
    const cpu_set_t set = cpus.Set();
    const bool pin = !cpus.empty();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (pin) ::sched_setaffinity(0, sizeof set, &set);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (fixtures.empty()) {
        ::execl(program.c_str(), program.c_str(), "--body", path.c_str(), nullptr);
      } else {
        ::execl(program.c_str(), program.c_str(), "--body", path.c_str(), "--fixtures", fixtures.c_str(), nullptr);
      }
      _exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ::unlink(path.c_str());
    constexpr char kListening[] = "listening on ";
    if (line.rfind(kListening, 0) != 0) return false;
    address_ = line.substr(sizeof kListening - 1);
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// ---- the provider's read ----

struct Read {
  double ms = 0;
  long long growth = 0;
  double cpu_ms = 0;    // the provider's processor time over the read
  std::string threads;       // what its threads used over the read (ThreadUse)
  std::string host_threads;  // what this process's threads used over the read
  std::vector<double> each_ms;  // when each connection had its answer, in order
  size_t children = 0;  // the fewest any connection read
};

// A connection of the provider to the simulated device, with the firewall resource made on it.
struct Connected {
  testhost::RecordingCallback callback;
  pb::DataReq req;
};

// Starts a fresh provider process, connects it `n` times to the device (as a host does with a
// fleet: each connection its own id and callback server) and makes the firewall resource on each;
// then reads the policies of all of them at once, one thread each, from one start signal to the
// last answer. Every read is thus a first read of a fresh process, on the provider's cores.
bool ReadOnce(const std::string& provider, const Cpus& cpus, const Device& dev, size_t n, Read* out) {
  testhost::LaunchOptions o;
  o.binary = provider;
  auto proc = [&] {
    ScopedAffinity on(cpus);
    return testhost::PluginProcess::Start(o);
  }();
  if (!proc) {
    std::fprintf(stderr, "cannot start %s: %s\n", provider.c_str(), proc.error().Message().c_str());
    return false;
  }
  testhost::ProviderClient client((*proc)->channel());
  std::vector<std::unique_ptr<Connected>> conns;
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    auto& c = *conns.emplace_back(std::make_unique<Connected>());
    auto cb = (*proc)->ServeCallback(&c.callback);
    pb::ParseCLIReq parse;
    parse.Connector = "fortios";
    parse.Flags["hostname"] = llx::StringData(dev.address)->Result().Data;
    parse.Flags["token"] = llx::StringData(dev.token)->Result().Data;
    parse.Flags["insecure"] = llx::BoolData(true)->Result().Data;
    pb::ParseCLIRes parsed;
    pb::ConnectReq creq;
    pb::ConnectRes conn;
    ok = cb && client.ParseCLI(parse, &parsed).ok();
    if (ok) {
      creq.Asset = parsed.Asset;
      creq.CallbackServer = *cb;
      auto st = client.Connect(creq, &conn);
      ok = st.ok();
      if (!ok) std::fprintf(stderr, "connect: %s\n", st.error_message().c_str());
    }
    c.req.Connection = conn.Id;
    c.req.Resource = "fortios.firewall";
    pb::DataRes res;
    ok = ok && client.GetData(c.req, &res).ok();
    c.req.ResourceId = "fortios.firewall";
    c.req.Field = "policies";
  }
  if (ok) {
    std::vector<pb::DataRes> answers(n);
    std::vector<grpc::Status> statuses(n);
    std::vector<Clock::time_point> done_at(n);
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> readers;
    for (size_t i = 0; i < n; ++i) {
      readers.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return go; });
        }
        statuses[i] = client.GetData(conns[i]->req, &answers[i]);
        done_at[i] = Clock::now();
      });
    }
    long long rss_before = StatusBytes((*proc)->pid(), "VmRSS");
    double cpu_before = CpuMs((*proc)->pid());
    // Threads that end during the read take their time with them: the last sample of each is kept.
    const int pid = (*proc)->pid();
    auto threads_before = ThreadCpu(pid), threads_after = threads_before;
    auto host_before = ThreadCpu(getpid()), host_after = host_before;
    std::atomic<bool> reading{true};
    std::thread sampler([&] {
      auto merge = [](std::map<int, CpuTime>& into, std::map<int, CpuTime> now) {
        for (auto& [tid, t] : now) into[tid] = std::move(t);
      };
      while (reading.load()) {
        merge(threads_after, ThreadCpu(pid));
        merge(host_after, ThreadCpu(getpid()));
        std::this_thread::sleep_for(2ms);
      }
      merge(threads_after, ThreadCpu(pid));
      merge(host_after, ThreadCpu(getpid()));
    });
    auto t0 = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      go = true;
    }
    cv.notify_all();
    for (auto& t : readers) t.join();
    auto t1 = Clock::now();
    reading = false;
    sampler.join();
    long long hwm_after = StatusBytes((*proc)->pid(), "VmHWM");
    out->cpu_ms = CpuMs((*proc)->pid()) - cpu_before;
    out->threads = ThreadUse(threads_before, threads_after);
    out->host_threads = ThreadUse(host_before, host_after);
    out->ms = Ms(t1 - t0);
    for (auto at : done_at) out->each_ms.push_back(Ms(at - t0));
    std::sort(out->each_ms.begin(), out->each_ms.end());
    out->growth = hwm_after - rss_before;
    out->children = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
      const pb::DataRes& res = answers[i];
      if (!statuses[i].ok() || !res.Data || !res.Error.empty()) {
        std::fprintf(stderr, "read: %s %s\n", statuses[i].error_message().c_str(), res.Error.c_str());
        ok = false;
      }
      out->children = std::min(out->children, res.Data ? res.Data->Array.size() : 0);
    }
  }
  (void)(*proc)->Shutdown();
  (*proc)->Wait(10s);
  return ok;
}

// ---- the bare fetch ----

// Memory for one body that no one has touched yet, backed by huge pages where the system has them,
// as the provider keeps a body whose length is announced: on some machines the first touch of
// 52 MB in small pages costs more than its transfer.
class FreshBody {
 public:
  static constexpr size_t kHuge = size_t{2} << 20;
  explicit FreshBody(size_t capacity) {
    capacity_ = (capacity + kHuge - 1) & ~(kHuge - 1);
    void* p = ::mmap(nullptr, capacity_ + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      capacity_ = 0;
      return;
    }
    map_ = static_cast<char*>(p);
    data_ = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~uintptr_t{kHuge - 1});
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
  }
  ~FreshBody() {
    if (map_) ::munmap(map_, capacity_ + kHuge);
  }
  FreshBody(const FreshBody&) = delete;
  FreshBody& operator=(const FreshBody&) = delete;

  // Writes every page once, so that a fetch into it pays no first touch (see WarmFetch).
  void Touch() {
    if (data_) std::memset(data_, 0, capacity_);
  }

  bool Append(const char* data, size_t n) {
    if (n > capacity_ - size_) return false;
    std::memcpy(data_ + size_, data, n);
    size_ += n;
    return true;
  }
  void Clear() { size_ = 0; }
  std::string_view View() const { return {data_, size_}; }

 private:
  char* map_ = nullptr;
  char* data_ = nullptr;
  size_t capacity_ = 0, size_ = 0;
};

size_t Keep(char* data, size_t size, size_t n, void* user) {
  return static_cast<FreshBody*>(user)->Append(data, size * n) ? size * n : 0;
}

// One GET of the table with libcurl as the provider's client sets it up for an insecure device
// (HTTPS, no certificate check, HTTP/1.1, bearer token), on a fresh handle and connection.
bool FetchOnce(const Device& dev, FreshBody* body, double* ms) {
  body->Clear();
  const std::string url = "https://" + dev.address + kPolicyPath + "?vdom=root";
  const std::string auth = "Authorization: Bearer " + dev.token;
  auto t0 = Clock::now();
  CURL* h = curl_easy_init();
  if (!h) return false;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  *ms = Ms(Clock::now() - t0);
  if (rc != CURLE_OK || status != 200) {
    std::fprintf(stderr, "fetch: %s, status %ld\n", curl_easy_strerror(rc), status);
    return false;
  }
  return true;
}

std::vector<size_t> ParseCounts(const std::string& text) {
  std::vector<size_t> counts;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) counts.push_back(std::stoul(part));
  return counts;
}

struct Row {
  size_t count = 0;
  double body_mb = 0;
  double read = 0, fetch = 0, ondemand = 0, growth = 0, cpu = 0;
  double fleet = 0, fleet_cpu = 0;  // the reads of every connection at once, 0 when not measured
  double fleet_fetch = 0;           // as many bare fetches at once
  double warm_fetch = 0;            // the fetch into memory touched before
};

// The goals: the read against each anchor, and the connections' reads at once against one.
constexpr double kFetchGoal = 1.1;
constexpr double kOnDemandGoal = 1.5;
constexpr double kFleetGoal = 1.3;

const char* Verdict(double ratio, double goal) { return ratio <= goal ? "met" : "MISSED"; }

// The transfer floor: the faster of the fetch into fresh memory and the fetch into memory touched
// before.
double BestFetch(const Row& r) { return r.warm_fetch > 0 ? std::min(r.fetch, r.warm_fetch) : r.fetch; }

// The goals name the first reads of 10,000 and 50,000 policies; smaller tables are shown for scale.
constexpr size_t kGoalFrom = 10000;

// The bare fetch from n threads at once, on the provider's cores, from the first start to the last
// end: with n = 1 the fetch row, with more how far the device and the machine let n transfers of
// this size overlap, the floor of the connections row. Each body goes to fresh memory of its own
// (FreshBody), as a first read of a fresh provider has it.
// The bare fetch into memory written once before (not timed): the transfer without the first touch
// of fresh memory, which a reader that keeps no whole body need not pay. Shown beside the fetch.
bool WarmFetch(const Device& dev, const Cpus& cpus, size_t size, double* ms) {
  bool ok = false;
  std::thread([&] {
    ScopedAffinity on(cpus);
    FreshBody body(size);
    body.Touch();
    ok = FetchOnce(dev, &body, ms);
  }).join();
  return ok;
}

bool FetchTogether(const Device& dev, const Cpus& cpus, size_t n, size_t size, double* ms, std::string* first) {
  std::vector<std::unique_ptr<FreshBody>> bodies(n);
  std::vector<double> each(n);
  std::vector<char> ok(n, 0);
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      ScopedAffinity on(cpus);
      bodies[i] = std::make_unique<FreshBody>(size);
      ok[i] = FetchOnce(dev, bodies[i].get(), &each[i]) ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  *ms = Ms(Clock::now() - t0);
  first->assign(bodies[0]->View());
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace

int main(int argc, char** argv) {
  // This process is the host: it decodes the answers as vq does, into heap room made ready for a
  // large answer (see vt::grpcglue::Deserialize).
  (void)utils::PreferHeapForLargeBlocks();
  std::string provider = DEFAULT_PROVIDER;
  std::vector<size_t> counts = {1000, 10000, 50000};
  int rounds = 3;
  size_t fleet = 4;
  std::vector<size_t> fleet_counts = {10000};
  std::string sim_program = DEFAULT_SIM;
  std::string fixtures;  // empty: the device's own default, and tests/fixtures/fortios here
  std::string cpu_lists[3];  // provider, server, host; empty: the default layout
  bool in_process = false;
  for (int i = 1; i < argc; ++i) {
    std::string f = argv[i];
    if (f == "--in-process-server") {
      in_process = true;
      continue;
    }
    if (f == "--help" || i + 1 >= argc) {
      std::printf("usage: %s [--provider PATH] [--sim PATH] [--counts 1000,10000,50000] [--rounds N] [--fixtures DIR]\n"
                  "       [--connections N] [--connection-counts 10000] [--provider-cpus LIST] [--server-cpus LIST]\n"
                  "       [--host-cpus LIST] [--in-process-server]\n"
                  "LIST: cores as in 0-3,6; \"-\" leaves the process unpinned. See the top of fortios_tables.cpp.\n",
                  argv[0]);
      return f == "--help" ? 0 : 2;
    }
    const std::string v = argv[++i];
    if (f == "--provider") provider = v;
    else if (f == "--sim") sim_program = v;
    else if (f == "--counts") counts = ParseCounts(v);
    else if (f == "--rounds") rounds = std::max(1, std::stoi(v));
    else if (f == "--fixtures") fixtures = v;
    else if (f == "--connections") fleet = std::max<size_t>(2, std::stoul(v));
    else if (f == "--connection-counts") fleet_counts = ParseCounts(v);
    else if (f == "--provider-cpus") cpu_lists[0] = v;
    else if (f == "--server-cpus") cpu_lists[1] = v;
    else if (f == "--host-cpus") cpu_lists[2] = v;
    else {
      std::fprintf(stderr, "unknown option %s (see --help)\n", f.c_str());
      return 2;
    }
  }
  fortios_sim::Options sim_opts;
  if (!fixtures.empty()) sim_opts.fixtures_dir = fixtures;

  // The default layout: a core per connection for the provider, the others for the device and the
  // host together (the device encrypts a body per connection at once), when the machine has as many
  // again.
  Cpus cpus[3];
  {
    const int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    const int p = static_cast<int>(fleet);
    const bool room = n >= 2 * p;
    const std::string rest = room ? std::to_string(p) + "-" + std::to_string(n - 1) : "-";
    const std::string defaults[3] = {room ? "0-" + std::to_string(p - 1) : "-", rest, rest};
    const char* names[3] = {"--provider-cpus", "--server-cpus", "--host-cpus"};
    for (int i = 0; i < 3; ++i) {
      if (!ParseCpus(cpu_lists[i].empty() ? defaults[i] : cpu_lists[i], &cpus[i])) {
        std::fprintf(stderr, "%s: not a list of this machine's cores: %s\n", names[i], cpu_lists[i].c_str());
        return 2;
      }
    }
  }
  const Cpus& provider_cpus = cpus[0];
  const Cpus& server_cpus = cpus[1];
  if (!cpus[2].empty()) {
    // Every thread of this process starts from here, and inherits the host's cores.
    cpu_set_t set = cpus[2].Set();
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  std::printf("cores: provider %s, device %s (%s), host %s\n", provider_cpus.Text().c_str(), server_cpus.Text().c_str(),
              in_process ? "a thread pool of this process" : "a process of its own", cpus[2].Text().c_str());

  logger::SetGlobalLevel(logger::Level::Warn);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<fortios_sim::Simulator> in_process_sim;
  if (in_process) {
    ScopedAffinity on(server_cpus);
    auto sim = fortios_sim::Simulator::Start(sim_opts);
    if (!sim) {
      std::fprintf(stderr, "simulator: %s\n", sim.error().Message().c_str());
      return 1;
    }
    in_process_sim = std::move(*sim);
  }
  OnDemandPass on_demand;
  const std::string best = OnDemandPass::BestImplementation();
  std::printf("simdjson On-Demand built for: %s; the kernel simdjson picks on this CPU: %s\n",
              on_demand.Implementation().c_str(), best.c_str());
  if (on_demand.Implementation() != best) {
    std::printf("warning: the On-Demand pass is not built for this CPU's best kernel; its figures are not the floor\n");
  }

  std::vector<Row> rows;
  for (size_t count : counts) {
    auto table = fortios_sim::GenerateCapturedPolicies(count, sim_opts.fixtures_dir);
    if (!table) {
      std::fprintf(stderr, "policies: %s\n", table.error().Message().c_str());
      return 1;
    }
    const std::string body = std::move(*table);
    Device dev;
    SimProcess sim_process;
    if (in_process_sim) {
      in_process_sim->SetBody(kPolicyPath, body);
      dev = {in_process_sim->address(), in_process_sim->token()};
    } else {
      if (!sim_process.Start(sim_program, fixtures, body, server_cpus)) {
        std::fprintf(stderr, "%s did not start\n", sim_program.c_str());
        return 1;
      }
      dev = {sim_process.address(), sim_opts.token};
    }
    const simdjson::padded_string padded(body);

    const bool with_fleet = std::find(fleet_counts.begin(), fleet_counts.end(), count) != fleet_counts.end();
    std::vector<double> read_ms, fetch_ms, od_ms, growth, fleet_ms, cpu_ms, fleet_cpu_ms, fleet_fetch_ms, warm_ms;
    std::string fetched;
    for (int i = 0; i < rounds; ++i) {
      // Alternating, so that all three see the same machine state.
      Read r;
      if (!ReadOnce(provider, provider_cpus, dev, 1, &r)) return 1;
      if (r.children != count) {
        std::fprintf(stderr, "expected %zu policies, read %zu\n", count, r.children);
        return 1;
      }
      read_ms.push_back(r.ms);
      cpu_ms.push_back(r.cpu_ms);
      growth.push_back(static_cast<double>(r.growth));

      if (with_fleet) {
        Read f;
        if (!ReadOnce(provider, provider_cpus, dev, fleet, &f)) return 1;
        if (f.children != count) {
          std::fprintf(stderr, "expected %zu policies on every connection, one read %zu\n", count, f.children);
          return 1;
        }
        fleet_ms.push_back(f.ms);
        fleet_cpu_ms.push_back(f.cpu_ms);
        // Reads served one after the other would end one read apart.
        std::fprintf(stderr, "%zu connections at once: answers after", fleet);
        for (double ms : f.each_ms) std::fprintf(stderr, " %.0f", ms);
        std::fprintf(stderr, " ms; one connection alone: %.0f ms\n", r.ms);
        std::fprintf(stderr, "  provider threads, user/system CPU, one connection: %s\n", r.threads.c_str());
        std::fprintf(stderr, "  provider threads, user/system CPU, %zu connections: %s\n", fleet, f.threads.c_str());
        std::fprintf(stderr, "  host threads, one connection: %s\n", r.host_threads.c_str());
        std::fprintf(stderr, "  host threads, %zu connections: %s\n", fleet, f.host_threads.c_str());
      }

      double ms = 0;
      if (!FetchTogether(dev, provider_cpus, 1, body.size(), &ms, &fetched)) return 1;
      if (fetched != body) {
        std::fprintf(stderr, "the fetch did not answer the body\n");
        return 1;
      }
      fetch_ms.push_back(ms);
      double warm = 0;
      if (!WarmFetch(dev, provider_cpus, body.size(), &warm)) return 1;
      warm_ms.push_back(warm);
      if (with_fleet) {
        double together = 0;
        if (!FetchTogether(dev, provider_cpus, fleet, body.size(), &together, &fetched)) return 1;
        fleet_fetch_ms.push_back(together);
      }

      Extracted ex;
      bool parsed = false;
      {
        ScopedAffinity on(provider_cpus);
        auto t0 = Clock::now();
        parsed = on_demand.Run(padded, &ex);
        od_ms.push_back(Ms(Clock::now() - t0));
      }
      if (!parsed || ex.records != count || ex.id_sum != static_cast<int64_t>(count * (count + 1) / 2)) {
        std::fprintf(stderr, "the On-Demand pass did not extract %zu policies\n", count);
        return 1;
      }
    }
    Row row;
    row.count = count;
    row.body_mb = static_cast<double>(body.size()) / 1e6;
    row.read = Median(read_ms);
    row.fetch = Median(fetch_ms);
    row.warm_fetch = Median(warm_ms);
    row.ondemand = Median(od_ms);
    row.growth = Median(growth) / static_cast<double>(body.size());
    row.cpu = Median(cpu_ms);
    if (with_fleet) {
      row.fleet = Median(fleet_ms);
      row.fleet_cpu = Median(fleet_cpu_ms);
      row.fleet_fetch = Median(fleet_fetch_ms);
    }
    rows.push_back(row);
    std::fprintf(stderr, "%zu policies done\n", count);
  }
  if (in_process_sim) in_process_sim->Stop();

  std::printf("rounds: %d per size, medians; every read on a fresh provider process\n", rounds);
  std::printf("%9s %9s | %10s | %10s %7s %6s %-6s | %10s %7s %6s %-6s | %12s | %12s\n", "policies", "body MB", "read ms",
              "fetch ms", "ratio", "goal", "", "OnDemand", "ratio", "goal", "", "peak growth", "provider CPU");
  for (const Row& r : rows) {
    double to_fetch = r.read / BestFetch(r), to_od = r.read / r.ondemand;
    std::printf("%9zu %9.1f | %10.1f | %10.1f %6.2fx %5.2fx %-6s | %10.1f %6.2fx %5.2fx %-6s | %10.2fx body | %9.1f ms\n", r.count,
                r.body_mb, r.read, BestFetch(r), to_fetch, kFetchGoal, r.count >= kGoalFrom ? Verdict(to_fetch, kFetchGoal) : "-",
                r.ondemand, to_od, kOnDemandGoal, r.count >= kGoalFrom ? Verdict(to_od, kOnDemandGoal) : "-", r.growth,
                r.cpu);
  }
  // No read can end before its body has arrived: the fetch is the floor of both ratios.
  for (const Row& r : rows) {
    std::printf("%zu policies: the fetch alone is %.2fx On-Demand\n", r.count, BestFetch(r) / r.ondemand);
  }
  // The two fetches apart; the table's fetch is the faster.
  for (const Row& r : rows) {
    std::printf("%zu policies: the fetch into fresh memory %.1f ms, into memory touched before %.1f ms; the read is %.2fx "
                "and %.2fx them\n",
                r.count, r.fetch, r.warm_fetch, r.read / r.fetch, r.read / r.warm_fetch);
  }
  for (const Row& r : rows) {
    if (r.fleet <= 0) continue;
    double ratio = r.fleet / r.read;
    std::printf("%zu connections each reading %zu policies at once: %.1f ms against one connection's read %.1f ms: "
                "%.2fx, goal %.2fx %s (provider CPU %.1f ms against %.1f ms)\n",
                fleet, r.count, r.fleet, r.read, ratio, kFleetGoal, Verdict(ratio, kFleetGoal), r.fleet_cpu, r.cpu);
    std::printf("  the same %zu bare fetches at once: %.1f ms against one fetch %.1f ms: %.2fx\n", fleet, r.fleet_fetch,
                r.fetch, r.fleet_fetch / r.fetch);
    // The reads at once cannot end before their processor time, spread over every core the provider
    // has, is spent: with a core budget too small for it, that floor is above the goal.
    const size_t cores = provider_cpus.empty() ? static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)) : provider_cpus.ids.size();
    const double cpu_floor = r.fleet_cpu / static_cast<double>(cores);
    std::printf("  the provider's processor time at once over its %zu cores: %.1f ms: %.2fx one read (one read keeps "
                "%.1f cores busy)\n",
                cores, cpu_floor, cpu_floor / r.read, r.cpu / r.read);
  }
  std::printf("goals: read at most %.1fx the fetch and at most %.1fx On-Demand from %zu policies up; %zu connections "
              "reading at once at most %.1fx one connection's read\n",
              kFetchGoal, kOnDemandGoal, kGoalFrom, fleet, kFleetGoal);
  curl_global_cleanup();
  return 0;
}
