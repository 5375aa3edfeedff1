#include "providers-sdk/v1/plugin/host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <sstream>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <openssl/evp.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "providers-sdk/v1/plugin/host/cleanup.h"
#include "providers-sdk/v1/plugin/serving/serving.h"
#include "utils/strconv.h"
#include "utils/sync.h"
#include "utils/thread.h"

extern char** environ;

namespace plugin::host {
namespace {

std::vector<std::string> BuildEnv(const LaunchOptions& opts, const std::string& client_cert_pem) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env.erase(kCookieKey);
  if (opts.with_cookie) env[kCookieKey] = kCookieValue;
  if (!client_cert_pem.empty()) env["PLUGIN_CLIENT_CERT"] = client_cert_pem;
  for (const auto& [k, v] : opts.env) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

struct Spawned {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  int exec_errno = 0;  // why the binary could not be run; 0 when it runs
};

// With a clean-up handle, the child is known to the clean-up from its first moment.
utils::Expected<Spawned> Spawn(const LaunchOptions& opts, const std::string& client_cert_pem,
                               const std::string& socket_dir = {}, int cleanup_handle = 0) {
  int out[2], err[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    return utils::Error::New(std::string("pipe: ") + std::strerror(errno));
  }
  LaunchOptions o = opts;
  if (!socket_dir.empty()) o.env["PLUGIN_UNIX_SOCKET_DIR"] = socket_dir;
  std::vector<std::string> env = BuildEnv(o, client_cert_pem);
  std::vector<std::string> args;
  args.push_back(opts.binary);
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t parent = ::getpid();
  pid_t pid = cleanup_handle ? ForkProvider(cleanup_handle) : ::fork();
  if (pid < 0) return utils::Error::New(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The host may block its stop signals for its clean-up thread; the provider starts with none
    // blocked, and ends when the host's starting thread does.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (opts.die_with_host) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) _exit(127);
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(opts.binary.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);
  Spawned sp{pid, out[0], err[0], 0};
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) sp.exec_errno = e;
  return sp;
}

// Why a provider binary cannot be run, and what to do about it.
std::string ExecFailure(const std::string& binary, int e) {
  switch (e) {
    case ENOENT:
      return "provider program " + binary + " not found; give the path of the provider binary (for example "
             "build/bin/fortios, built by `cmake --build build --target fortios`)";
    case EACCES:
      return "provider program " + binary + " cannot be run (permission denied); give the path of an executable "
             "provider binary, or make it executable";
    case ENOEXEC:
      return "provider program " + binary + " is not a program this system can run; give the path of the "
             "provider binary built for this machine";
    default:
      return "cannot run the provider program " + binary + ": " + std::strerror(e);
  }
}

int DecodeStatus(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits for the channel to be ready, against a deadline of our own. The waiting thread polls a
// completion queue of its own in steps it bounds itself, which also carries the connection
// forward: gRPC's own wait ends at its deadline only through gRPC's timer thread, which is
// missing when threads could not start.
bool WaitUntilReady(grpc::Channel& channel, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  constexpr auto kStep = std::chrono::milliseconds(50);
  auto cq = std::make_unique<grpc::CompletionQueue>();
  const auto watch_until = system_clock::now() + (deadline - steady_clock::now());
  grpc_connectivity_state state = channel.GetState(true);
  bool watching = false;
  void* tag = nullptr;
  bool ok = false;
  while (state != GRPC_CHANNEL_READY && state != GRPC_CHANNEL_SHUTDOWN && steady_clock::now() < deadline) {
    if (!watching) {
      channel.NotifyOnStateChange(state, watch_until, cq.get(), nullptr);
      watching = true;
    }
    auto r = cq->AsyncNext(&tag, &ok, system_clock::now() + std::min<steady_clock::duration>(kStep, deadline - steady_clock::now()));
    if (r == grpc::CompletionQueue::GOT_EVENT) {
      watching = false;
      state = channel.GetState(true);
    }
  }
  cq->Shutdown();
  // The queue goes once the watch has come back: at once on a change, else at its deadline, which
  // is ours. Without gRPC's timer it may never come: the queue is then kept for the rest of the
  // process (never destroyed, not even at exit, as a queue with a watch on it must not be). The
  // grace is short, so that a failed connect ends soon after the deadline it was given.
  const auto grace = steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    auto r = cq->AsyncNext(&tag, &ok, system_clock::now() + kStep);
    if (r == grpc::CompletionQueue::SHUTDOWN) break;
    if (r == grpc::CompletionQueue::TIMEOUT && steady_clock::now() >= grace) {
      static utils::Mutex kept_mu;
      static auto* kept = new std::vector<std::unique_ptr<grpc::CompletionQueue>>();
      utils::MutexLock lock(kept_mu);
      kept->push_back(std::move(cq));
      break;
    }
  }
  return state == GRPC_CHANNEL_READY;
}

std::optional<int> WaitPid(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int ws = 0;
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) return DecodeStatus(ws);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What a collector does with the lines it reads: `watch` runs on the reading thread, `deliver`
// on a thread of its own behind a bounded backlog.
struct LineHooks {
  std::function<void(std::string_view)> watch;
  std::function<void(std::string_view)> deliver;
  explicit operator bool() const { return watch || deliver; }
};

// Collects what a file descriptor delivers, on a thread of its own: the latest `keep` bytes, and
// line by line to the hooks.
class Collector {
 public:
  // The collector owns `fd` from here on; it is closed also when a thread cannot start.
  static utils::Expected<std::unique_ptr<Collector>> Start(int fd, size_t keep = std::string::npos,
                                                           LineHooks hooks = {}) {
    std::unique_ptr<Collector> c(new Collector(fd, keep, std::move(hooks)));
    if (c->hooks_.deliver) {
      auto t = utils::StartThread([raw = c.get()] { raw->Deliver(); });
      if (!t) {
        ::close(fd);
        return t.error();
      }
      c->deliverer_ = std::move(*t);
    }
    auto t = utils::StartThread([raw = c.get()] { raw->Run(); });
    if (!t) {
      ::close(fd);
      c->EndQueue();  // the deliverer ends with nothing to deliver
      return t.error();
    }
    c->thread_ = std::move(*t);
    return c;
  }
  ~Collector() { Join(); }
  std::string Text() const {
    utils::MutexLock lock(mu_);
    return text_;
  }
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    utils::UniqueLock lock(mu_);
    while (text_.find(needle) == std::string::npos && !done_) {
      if (cv_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
    }
    return text_.find(needle) != std::string::npos;
  }
  // Waits for the first line; nullopt when the stream ends or the time runs out first.
  std::optional<std::string> FirstLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    utils::UniqueLock lock(mu_);
    while (text_.find('\n') == std::string::npos && !done_) {
      if (cv_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
    }
    auto nl = text_.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    return text_.substr(0, nl);
  }
  // Waits for the end of the stream and for every line to be delivered.
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (deliverer_.joinable()) deliverer_.join();
  }

 private:
  Collector(int fd, size_t keep, LineHooks hooks) : fd_(fd), keep_(keep), hooks_(std::move(hooks)) {}

  void Run() {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      {
        utils::MutexLock lock(mu_);
        text_.append(buf, static_cast<size_t>(n));
        if (text_.size() > keep_) {
          // Whole lines go where they can, so that the kept text starts at a line.
          size_t cut = text_.size() - keep_;
          size_t nl = text_.find('\n', cut);
          text_.erase(0, nl != std::string::npos && nl - cut < 4096 ? nl + 1 : cut);
        }
        cv_.notify_all();
      }
      if (hooks_) Split(std::string_view(buf, static_cast<size_t>(n)));
    }
    ::close(fd_);
    if (hooks_ && (!partial_.empty() || cut_)) Line(partial_);
    {
      utils::MutexLock lock(mu_);
      done_ = true;
      cv_.notify_all();
    }
    EndQueue();
  }

  void EndQueue() {
    utils::MutexLock lock(queue_mu_);
    queue_done_ = true;
    queue_cv_.notify_all();
  }

  void Split(std::string_view data) {
    while (!data.empty()) {
      auto nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      if (!cut_) {
        size_t room = kMaxLogLine - partial_.size();
        if (piece.size() > room) {
          partial_.append(piece.substr(0, room));
          cut_ = true;
        } else {
          partial_.append(piece);
        }
      }
      if (nl == std::string_view::npos) return;
      Line(partial_);
      partial_.clear();
      cut_ = false;
      data.remove_prefix(nl + 1);
    }
  }

  void Line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (cut_) line += " [line cut at " + std::to_string(kMaxLogLine) + " bytes]";
    if (!hooks_.deliver) {
      if (hooks_.watch) hooks_.watch(line);
      return;
    }
    utils::MutexLock lock(queue_mu_);
    // The watcher sees the line before it can be delivered: the deliverer waits for this lock.
    if (hooks_.watch) hooks_.watch(line);
    queue_.push_back(std::move(line));
    if (queue_.size() > kLogBacklog) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_cv_.notify_all();
  }

  void Deliver() {
    for (;;) {
      std::string line;
      size_t dropped = 0;
      {
        utils::UniqueLock lock(queue_mu_);
        while (queue_.empty() && !queue_done_) queue_cv_.wait(lock.Native());
        if (queue_.empty()) return;
        dropped = std::exchange(dropped_, 0);
        line = std::move(queue_.front());
        queue_.pop_front();
      }
      if (dropped) {
        hooks_.deliver("[" + std::to_string(dropped) + " lines of the provider's log left out: the log fell behind]");
      }
      hooks_.deliver(line);
    }
  }

  int fd_;
  const size_t keep_;
  const LineHooks hooks_;
  mutable utils::Mutex mu_;
  std::condition_variable cv_;
  std::string text_ SYNC_GUARDED_BY(mu_);
  bool done_ SYNC_GUARDED_BY(mu_) = false;
  // The line being read (reading thread only), and whether it was cut.
  std::string partial_;
  bool cut_ = false;
  utils::Mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_ SYNC_GUARDED_BY(queue_mu_);
  size_t dropped_ SYNC_GUARDED_BY(queue_mu_) = 0;
  bool queue_done_ SYNC_GUARDED_BY(queue_mu_) = false;
  std::thread deliverer_;
  std::thread thread_;
};

std::string DerBase64ToPem(const std::string& b64) {
  std::string padded = b64;
  while (padded.size() % 4) padded += '=';
  std::string der(padded.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (n < 0) return {};
  size_t pad = padded.size() - b64.size();
  der.resize(static_cast<size_t>(n) - pad);
  std::string body(4 * ((der.size() + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(body.data()),
                          reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  body.resize(static_cast<size_t>(m));
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  pem += "-----END CERTIFICATE-----\n";
  return pem;
}

}  // namespace

namespace {

// A whole decimal number; nothing else passes ("1x" and " 1" do not).
std::optional<int> WholeNumber(const std::string& text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// A handshake line in an error: quoted, and short (the certificate field is long).
std::string LineForError(const std::string& line) {
  constexpr size_t kShown = 160;
  return utils::Quote(line.size() > kShown ? line.substr(0, kShown) + "..." : line);
}

}  // namespace

utils::Expected<Handshake> ParseHandshake(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, '|')) parts.push_back(item);
  if (!line.empty() && line.back() == '|') parts.push_back("");
  if (parts.size() < 6) return utils::Error::New("malformed handshake line: " + line);
  Handshake h;
  h.line = line;
  auto core = WholeNumber(parts[0]);
  auto app = WholeNumber(parts[1]);
  if (!core || !app) return utils::Error::New("malformed handshake versions: " + line);
  h.core_version = *core;
  h.protocol_version = *app;
  h.network = parts[2];
  h.address = parts[3];
  h.protocol = parts[4];
  h.server_cert = parts[5];
  h.extra.assign(parts.begin() + 6, parts.end());
  return h;
}

utils::Error CheckHandshake(const Handshake& h, int protocol_version) {
  auto mismatch = [&](const std::string& what, const std::string& got, const std::string& want) {
    return utils::Error::New("the provider's handshake does not fit this host: its " + what + " is " + got +
                             ", expected " + want + " (handshake line " + LineForError(h.line) + ")");
  };
  if (h.core_version != 1) return mismatch("core protocol version", std::to_string(h.core_version), "1");
  if (h.protocol_version != protocol_version) {
    return mismatch("protocol version", std::to_string(h.protocol_version), std::to_string(protocol_version));
  }
  if (h.network != "unix" && h.network != "tcp") {
    return mismatch("network type", utils::Quote(h.network), "\"unix\" or \"tcp\"");
  }
  if (h.protocol != "grpc") return mismatch("protocol", utils::Quote(h.protocol), "\"grpc\"");
  return {};
}

ExitResult RunToExit(const LaunchOptions& opts, std::chrono::milliseconds timeout) {
  ExitResult r;
  auto sp = Spawn(opts, "");
  if (!sp) {
    r.err = sp.error().Message();
    return r;
  }
  auto out = Collector::Start(sp->out_fd);
  if (!out) ::close(sp->err_fd);
  auto err = out ? Collector::Start(sp->err_fd) : utils::Expected<std::unique_ptr<Collector>>(out.error());
  if (!err) {
    // Nothing would read what it writes: it goes now.
    ::kill(sp->pid, SIGKILL);
    (void)WaitPid(sp->pid, std::chrono::seconds(5));
    r.err = err.error().Message();
    return r;
  }
  if (sp->exec_errno) r.err = ExecFailure(opts.binary, sp->exec_errno) + "\n";
  auto st = WaitPid(sp->pid, timeout);
  if (!st) {
    ::kill(sp->pid, SIGKILL);
    st = WaitPid(sp->pid, std::chrono::seconds(5));
  }
  (*out)->Join();
  (*err)->Join();
  r.status = st.value_or(-1);
  r.out = (*out)->Text();
  r.err = (*err)->Text();
  return r;
}

struct PluginProcess::Impl {
  std::unique_ptr<Collector> out;
  std::unique_ptr<Collector> err;
  plugin::serving::LocalhostCertificate client_cert;
  bool tls = false;
  std::string server_cert_pem;
  // What the plugin's channel was made with, for more channels to it.
  std::string target;
  std::shared_ptr<grpc::ChannelCredentials> creds;
  grpc::ChannelArguments args;

  // Broker stream to the plugin.
  std::unique_ptr<::plugin::GRPCBroker::Stub> broker_stub;
  grpc::ClientContext broker_ctx;
  std::unique_ptr<grpc::ClientReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>> broker;
  utils::Mutex broker_mu;  // one announcement on the stream at a time
  std::thread broker_reader;
  uint32_t next_id SYNC_GUARDED_BY(broker_mu) = 1;
  std::vector<std::unique_ptr<grpc::Server>> callback_servers SYNC_GUARDED_BY(broker_mu);
  std::vector<std::string> callback_paths SYNC_GUARDED_BY(broker_mu);

  // Standard-I/O stream.
  grpc::ClientContext stdio_ctx;
  std::thread stdio_thread;
  mutable utils::Mutex stdio_mu;
  std::condition_variable stdio_cv;
  std::string stdio_out SYNC_GUARDED_BY(stdio_mu);
  std::string stdio_err SYNC_GUARDED_BY(stdio_mu);
  std::atomic<bool> exited{false};
  std::optional<int> exit_status;

  // The provider's own socket folder (private_socket_dir), and the clean-up's handle.
  std::string socket_dir;
  int cleanup_handle = 0;

  ~Impl() {
    stdio_ctx.TryCancel();
    broker_ctx.TryCancel();
    if (stdio_thread.joinable()) stdio_thread.join();
    if (broker_reader.joinable()) broker_reader.join();
    for (auto& s : callback_servers) s->Shutdown(std::chrono::system_clock::now());
    for (auto& p : callback_paths) ::unlink(p.c_str());
  }
};

PluginProcess::~PluginProcess() {
  if (pid_ > 0 && !(impl_ && impl_->exit_status)) {
    if (!WaitPid(pid_, std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      WaitPid(pid_, std::chrono::seconds(5));
    }
  }
  std::string dir = impl_ ? impl_->socket_dir : std::string();
  int handle = impl_ ? impl_->cleanup_handle : 0;
  impl_.reset();
  // The provider is gone: a socket file it could not remove goes with its folder.
  if (!dir.empty()) RemoveFolder(dir);
  if (handle) UnregisterProvider(handle);
}

utils::Expected<std::unique_ptr<PluginProcess>> PluginProcess::Start(const LaunchOptions& opts,
                                                                     std::function<void(std::string_view)> watch) {
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->impl_ = std::make_unique<Impl>();
  Impl& im = *p->impl_;
  if (opts.mutual_tls) {
    auto c = plugin::serving::MakeLocalhostCertificate();
    if (!c) return c.error();
    im.client_cert = std::move(*c);
    im.tls = true;
  }
  // Known to the clean-up before anything is made for it: a signal at any moment finds the
  // folder and the child as soon as they exist.
  auto handle = ReserveProvider();
  if (!handle) return handle.error();
  im.cleanup_handle = *handle;
  if (opts.private_socket_dir && !opts.env.count("PLUGIN_UNIX_SOCKET_DIR")) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp && std::strlen(tmp) < 60 ? tmp : "/tmp";
    // Folders of hosts that were killed before they could remove theirs go first.
    SweepSocketFolders(base);
    std::string tmpl = base + "/" + SocketFolderPrefix(::getpid()) + "XXXXXX";
    if (int e = MakeProviderFolder(im.cleanup_handle, &tmpl)) {
      return utils::Error::New("cannot make a folder for the provider's socket in " + base + ": " +
                               std::strerror(e) + "; set TMPDIR to a writable folder");
    }
    im.socket_dir = tmpl;
  }
  auto sp = Spawn(opts, im.tls ? im.client_cert.cert_pem : std::string(), im.socket_dir, im.cleanup_handle);
  if (!sp) return sp.error();  // the folder goes with `p`
  p->pid_ = sp->pid;
  // On a failure from here on, `p` ends the provider and joins what started.
  auto out = Collector::Start(sp->out_fd);
  if (!out) {
    ::close(sp->err_fd);
    return out.error();
  }
  im.out = std::move(*out);
  auto log = Collector::Start(sp->err_fd, kKeptProcessErr, LineHooks{std::move(watch), opts.on_log_line});
  if (!log) return log.error();
  im.err = std::move(*log);
  if (sp->exec_errno) {
    p->Wait(std::chrono::seconds(5));
    return utils::Error::New(ExecFailure(opts.binary, sp->exec_errno));
  }
  auto line = im.out->FirstLine(opts.handshake_timeout);
  if (!line) {
    auto status = p->Wait(std::chrono::milliseconds(200));
    im.err->WaitFor("\n", std::chrono::milliseconds(100));
    std::string err = im.err->Text();
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    std::string what =
        status ? "the provider " + opts.binary + " ended (exit status " + std::to_string(*status) + ") before its handshake line"
               : "the provider " + opts.binary + " wrote no handshake line within " +
                     std::to_string(opts.handshake_timeout.count() / 1000) + " s";
    if (err.empty()) {
      what += " and wrote nothing to standard error; check that it is a provider plugin and that its socket folder "
              "(PLUGIN_UNIX_SOCKET_DIR, else TMPDIR or /tmp) exists and is writable";
    } else {
      what += "; its standard error:\n" + err;
    }
    return utils::Error::New(what);
  }
  auto hs = ParseHandshake(*line);
  if (!hs) return hs.error();
  if (auto err = CheckHandshake(*hs, opts.protocol_version)) return err;
  p->handshake_ = *hs;
  if (hs->network == "unix") SetProviderSocket(im.cleanup_handle, hs->address);

  std::string target = (hs->network == "unix" ? "unix:" : "") + hs->address;
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (im.tls) {
    im.server_cert_pem = DerBase64ToPem(hs->server_cert);
    grpc::SslCredentialsOptions o;
    o.pem_root_certs = im.server_cert_pem;
    o.pem_private_key = im.client_cert.key_pem;
    o.pem_cert_chain = im.client_cert.cert_pem;
    creds = grpc::SslCredentials(o);
    args.SetSslTargetNameOverride("localhost");
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  // gRPC runs from here on, and may have failed to start threads of its own: a failure ends the
  // provider and keeps the gRPC objects instead of destroying them.
  const auto abandon = [&p](utils::Error err) {
    p->Kill();
    KeepForever(std::move(p));
    return err;
  };
  p->channel_ = grpc::CreateCustomChannel(target, creds, args);
  im.target = target;
  im.creds = creds;
  im.args = args;
  if (!WaitUntilReady(*p->channel_, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    return abandon(utils::Error::New("cannot connect to the plugin at " + target));
  }

  // Broker stream: announcements go out on it; nothing the plugin sends back is needed here.
  im.broker_stub = ::plugin::GRPCBroker::NewStub(p->channel_);
  im.broker = im.broker_stub->StartStream(&im.broker_ctx);
  auto broker_reader = utils::StartThread([&im] {
    ::plugin::ConnInfo info;
    while (im.broker->Read(&info)) {
    }
  });
  if (!broker_reader) return abandon(broker_reader.error());
  im.broker_reader = std::move(*broker_reader);

  // Standard-I/O stream.
  auto stdio_stub = std::shared_ptr<::plugin::GRPCStdio::Stub>(::plugin::GRPCStdio::NewStub(p->channel_));
  auto stdio_thread = utils::StartThread([&im, stdio_stub] {
    google::protobuf::Empty req;
    auto reader = stdio_stub->StreamStdio(&im.stdio_ctx, req);
    ::plugin::StdioData d;
    while (reader->Read(&d)) {
      utils::MutexLock lock(im.stdio_mu);
      (d.channel() == ::plugin::StdioData::STDERR ? im.stdio_err : im.stdio_out) += d.data();
      im.stdio_cv.notify_all();
    }
    reader->Finish();
  });
  if (!stdio_thread) return abandon(stdio_thread.error());
  im.stdio_thread = std::move(*stdio_thread);
  return p;
}

namespace {

void AbortedStartingServer(int) {
  static constexpr char kWhy[] = "cannot start a thread: gRPC could not start one for the callback server\n";
  (void)!::write(2, kWhy, sizeof kWhy - 1);
  EndAllProviders();
  ::_exit(1);
}

}  // namespace

utils::Expected<uint32_t> PluginProcess::ServeCallback(grpc::Service* service) {
  Impl& im = *impl_;
  std::string tmpl = (im.socket_dir.empty() ? std::string("/tmp") : im.socket_dir) + "/hostcbXXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return utils::Error::New(std::string("cannot make the callback server's socket: ") + std::strerror(errno));
  ::close(fd);
  ::unlink(tmpl.c_str());
  std::string path = tmpl;
  grpc::ServerBuilder b;
  std::shared_ptr<grpc::ServerCredentials> creds;
  if (im.tls) {
    grpc::SslServerCredentialsOptions o(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    o.pem_root_certs = im.server_cert_pem;
    o.pem_key_cert_pairs.push_back({im.client_cert.key_pem, im.client_cert.cert_pem});
    creds = grpc::SslServerCredentials(o);
  } else {
    creds = grpc::InsecureServerCredentials();
  }
  b.AddListeningPort("unix:" + path, creds);
  b.RegisterService(service);
  // gRPC aborts the process when the server's first thread cannot start: the host then ends as
  // on a stop signal, its providers and their folders gone, with status 1 and why.
  struct sigaction onAbort {}, before {};
  onAbort.sa_handler = AbortedStartingServer;
  sigemptyset(&onAbort.sa_mask);
  ::sigaction(SIGABRT, &onAbort, &before);
  auto server = b.BuildAndStart();
  ::sigaction(SIGABRT, &before, nullptr);
  if (!server) return utils::Error::New("cannot start the callback server");
  utils::MutexLock lock(im.broker_mu);
  uint32_t id = im.next_id++;
  ::plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network("unix");
  info.set_address(path);
  if (!im.broker->Write(info)) return utils::Error::New("broker stream closed");
  im.callback_servers.push_back(std::move(server));
  im.callback_paths.push_back(path);
  AddHostSocket(im.cleanup_handle, path);
  return id;
}

std::shared_ptr<grpc::Channel> PluginProcess::NewChannel() const {
  grpc::ChannelArguments args = impl_->args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(impl_->target, impl_->creds, args);
}

std::string PluginProcess::StdioOut() const {
  utils::MutexLock lock(impl_->stdio_mu);
  return impl_->stdio_out;
}

std::string PluginProcess::StdioErr() const {
  utils::MutexLock lock(impl_->stdio_mu);
  return impl_->stdio_err;
}

std::string PluginProcess::ProcessErr() const { return impl_->err->Text(); }

bool PluginProcess::WaitForStdioOut(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  utils::UniqueLock lock(impl_->stdio_mu);
  while (impl_->stdio_out.find(needle) == std::string::npos) {
    if (impl_->stdio_cv.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
  }
  return impl_->stdio_out.find(needle) != std::string::npos;
}

bool PluginProcess::WaitForProcessErr(const std::string& needle, std::chrono::milliseconds timeout) {
  return impl_->err->WaitFor(needle, timeout);
}

namespace {

// Reads one length-delimited field at `pos` of a protobuf encoding: (field number, payload).
bool NextField(const std::string& b, size_t* pos, uint32_t* field, std::string* payload) {
  auto varint = [&](uint64_t* v) {
    *v = 0;
    for (int shift = 0; *pos < b.size() && shift < 64; shift += 7) {
      auto c = static_cast<uint8_t>(b[(*pos)++]);
      *v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) return true;
    }
    return false;
  };
  uint64_t tag = 0, len = 0;
  if (!varint(&tag)) return false;
  *field = static_cast<uint32_t>(tag >> 3);
  switch (tag & 7) {
    case 0: return varint(&len);
    case 2:
      if (!varint(&len) || len > b.size() - *pos) return false;
      *payload = b.substr(*pos, len);
      *pos += len;
      return true;
    default: return false;
  }
}

}  // namespace

utils::Expected<std::vector<std::string>> PluginProcess::ListServices() {
  grpc::GenericStub stub(channel_);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::CompletionQueue cq;
  void* tag;
  bool ok = false;
  auto call = stub.PrepareCall(&ctx, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", &cq);
  auto step = [&](void* want) { return cq.Next(&tag, &ok) && ok && tag == want; };
  std::string response;
  bool good = false;
  call->StartCall(reinterpret_cast<void*>(1));
  if (step(reinterpret_cast<void*>(1))) {
    grpc::Slice req(std::string("\x3a\x00", 2));  // list_services
    call->Write(grpc::ByteBuffer(&req, 1), reinterpret_cast<void*>(2));
    if (step(reinterpret_cast<void*>(2))) {
      grpc::ByteBuffer res;
      call->Read(&res, reinterpret_cast<void*>(3));
      if (step(reinterpret_cast<void*>(3))) {
        std::vector<grpc::Slice> slices;
        res.Dump(&slices);
        for (auto& sl : slices) response.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
        good = true;
      }
    }
  }
  ctx.TryCancel();
  grpc::Status st;
  call->Finish(&st, reinterpret_cast<void*>(4));
  while (cq.Next(&tag, &ok) && tag != reinterpret_cast<void*>(4)) {
  }
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  if (!good) return utils::Error::New("reflection call failed");
  // ServerReflectionResponse.list_services_response (6) -> service (1) -> name (1).
  std::vector<std::string> names;
  size_t pos = 0;
  uint32_t field;
  std::string payload;
  while (pos < response.size() && NextField(response, &pos, &field, &payload)) {
    if (field != 6) continue;
    size_t p2 = 0;
    std::string svc;
    while (p2 < payload.size() && NextField(payload, &p2, &field, &svc)) {
      if (field != 1) continue;
      size_t p3 = 0;
      std::string name;
      while (p3 < svc.size() && NextField(svc, &p3, &field, &name)) {
        if (field == 1) names.push_back(name);
      }
    }
  }
  return names;
}

utils::Error PluginProcess::Shutdown(std::chrono::milliseconds timeout) {
  auto stub = ::plugin::GRPCController::NewStub(channel_);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  ::plugin::Empty req, res;
  grpc::Status st = stub->Shutdown(&ctx, req, &res);
  // The plugin may go away before it answers; that is a successful stop too.
  if (!st.ok() && st.error_code() != grpc::StatusCode::UNAVAILABLE) {
    return utils::Error::New("controller shutdown: " + st.error_message());
  }
  return {};
}

void KeepForever(std::shared_ptr<void> kept) {
  static utils::Mutex mu;
  static auto* all = new std::vector<std::shared_ptr<void>>();
  utils::MutexLock lock(mu);
  all->push_back(std::move(kept));
}

void PluginProcess::Kill() {
  if (pid_ > 0 && !Wait(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    (void)Wait(std::chrono::seconds(5));
  }
  {
    utils::MutexLock lock(impl_->broker_mu);
    for (auto& path : impl_->callback_paths) ::unlink(path.c_str());
  }
  if (!impl_->socket_dir.empty()) RemoveFolder(impl_->socket_dir);
  if (impl_->cleanup_handle) UnregisterProvider(impl_->cleanup_handle);
  impl_->socket_dir.clear();
  impl_->cleanup_handle = 0;
}

std::optional<int> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  if (impl_->exit_status) return impl_->exit_status;
  auto st = WaitPid(pid_, timeout);
  if (st) impl_->exit_status = st;
  return st;
}

}  // namespace plugin::host
