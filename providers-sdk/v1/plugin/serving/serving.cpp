#include "providers-sdk/v1/plugin/serving/serving.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "providers-sdk/v1/plugin/serving/health.h"
#include "providers-sdk/v1/plugin/serving/reflection.h"
#include "utils/sync.h"

namespace plugin::serving {
namespace {

constexpr size_t kMaxUnixPath = 107;
// Output kept while no host reads the standard-I/O stream; older output is dropped beyond it.
constexpr size_t kMaxPendingOutput = 4 << 20;

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The process that started this one, taken when the program is loaded: by the time serving
// begins, a host that died meanwhile would already have been replaced by a reaper.
const pid_t kStartParent = ::getppid();

// One line on the standard error the process started with, for a start-up that cannot go on.
void StartupProblem(const std::string& line) { WriteAll(2, line + "\n"); }

void SilenceLibraries() {
  gpr_set_log_function([](gpr_log_func_args*) {});
  google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
}

// Quotes a text for a message about the environment, escaping anything unprintable.
std::string QuoteForMessage(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += '"';
  return out;
}

// Reports unparsable entries of the host's version list; version 1 is served whatever it holds.
void CheckProtocolVersions() {
  std::string list = Getenv("PLUGIN_PROTOCOL_VERSIONS");
  if (list.empty()) return;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string_view item(list.data() + start, end - start);
    bool ok = !item.empty() && item.size() < 10 &&
              std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok) {
      WriteAll(2, "server sent invalid plugin version " + QuoteForMessage(item) + "\n");
    }
    start = end + 1;
  }
}

// ---- mutual TLS ----------------------------------------------------------------------------

struct TlsMaterial {
  std::string client_cert_pem;  // the host's certificate, the only accepted client
  std::string server_cert_pem;
  std::string server_key_pem;
  std::string server_cert_der_b64;  // for the handshake line
};

// The host's certificate must parse; the server's own is made fresh for this process.
utils::Expected<TlsMaterial> MakeTlsMaterial(const std::string& client_pem) {
  if (!HoldsPemCertificate(client_pem)) {
    return utils::Error::New(
        "PLUGIN_CLIENT_CERT holds no PEM certificate; the host must pass its client certificate in PEM form");
  }
  auto cert = MakeLocalhostCertificate();
  if (!cert) return cert.error();
  TlsMaterial m;
  m.client_cert_pem = client_pem;
  m.server_cert_pem = cert->cert_pem;
  m.server_key_pem = cert->key_pem;
  m.server_cert_der_b64 = Base64NoPadding(cert->cert_der);
  return m;
}

// ---- broker ----------------------------------------------------------------------------------

class BrokerImpl final : public Broker, public ::plugin::GRPCBroker::Service {
 public:
  explicit BrokerImpl(const TlsMaterial* tls) : tls_(tls) {}

  grpc::Status StartStream(grpc::ServerContext* ctx,
                           grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) override {
    ::plugin::ConnInfo info;
    while (!ctx->IsCancelled() && stream->Read(&info)) {
      if (info.has_knock() && info.knock().knock()) {
        // Knocks belong to multiplexed connections, which are not offered: refuse them.
        ::plugin::ConnInfo reply;
        reply.set_service_id(info.service_id());
        reply.mutable_knock()->set_ack(false);
        reply.mutable_knock()->set_error("connection multiplexing is not supported");
        stream->Write(reply);
        continue;
      }
      utils::MutexLock lock(mu_);
      known_[info.service_id()] = info;
      cv_.notify_all();
    }
    return grpc::Status::OK;
  }

  utils::Expected<std::shared_ptr<grpc::Channel>> Dial(uint32_t id, std::chrono::milliseconds timeout) override {
    ::plugin::ConnInfo info;
    {
      utils::UniqueLock lock(mu_);
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!closed_ && known_.count(id) == 0) {
        if (cv_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
      }
      if (closed_) return utils::Error::New("broker closed");
      auto it = known_.find(id);
      if (it == known_.end()) return utils::Error::New("timeout waiting for connection info");
      info = it->second;
    }
    std::string target;
    if (info.network() == "unix") {
      target = "unix:" + info.address();
    } else if (info.network() == "tcp") {
      target = info.address();
    } else {
      return utils::Error::New("unknown address type: " + info.address());
    }
    std::shared_ptr<grpc::ChannelCredentials> creds;
    grpc::ChannelArguments args;
    if (tls_) {
      grpc::SslCredentialsOptions o;
      o.pem_root_certs = tls_->client_cert_pem;
      o.pem_private_key = tls_->server_key_pem;
      o.pem_cert_chain = tls_->server_cert_pem;
      creds = grpc::SslCredentials(o);
      args.SetSslTargetNameOverride("localhost");
    } else {
      creds = grpc::InsecureChannelCredentials();
    }
    args.SetMaxReceiveMessageSize(-1);
    return grpc::CreateCustomChannel(target, creds, args);
  }

  void Close() {
    utils::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  const TlsMaterial* tls_;
  utils::Mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, ::plugin::ConnInfo> known_ SYNC_GUARDED_BY(mu_);
  bool closed_ SYNC_GUARDED_BY(mu_) = false;
};

// ---- controller --------------------------------------------------------------------------------

class StopSignal {
 public:
  void Raise() {
    utils::MutexLock lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Wait() {
    utils::UniqueLock lock(mu_);
    while (!stopped_) cv_.wait(lock.Native());
  }
  // False when `d` passed first.
  bool WaitFor(std::chrono::milliseconds d) {
    utils::UniqueLock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (!stopped_) {
      if (cv_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) return stopped_;
    }
    return true;
  }

 private:
  utils::Mutex mu_;
  std::condition_variable cv_;
  bool stopped_ SYNC_GUARDED_BY(mu_) = false;
};

class ControllerImpl final : public ::plugin::GRPCController::Service {
 public:
  explicit ControllerImpl(StopSignal* stop) : stop_(stop) {}
  // Stopping the server from inside a call would wait for this very call: only signal here.
  grpc::Status Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override {
    stop_->Raise();
    return grpc::Status::OK;
  }

 private:
  StopSignal* stop_;
};

// ---- standard I/O --------------------------------------------------------------------------------

class StdioImpl final : public ::plugin::GRPCStdio::Service {
 public:
  void Push(::plugin::StdioData::Channel ch, std::string data) {
    utils::MutexLock lock(mu_);
    pending_bytes_ += data.size();
    pending_.push_back({ch, std::move(data)});
    while (pending_bytes_ > kMaxPendingOutput && pending_.size() > 1) {
      pending_bytes_ -= pending_.front().second.size();
      pending_.pop_front();
    }
    cv_.notify_all();
  }

  void Close() {
    utils::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<::plugin::StdioData>* writer) override {
    for (;;) {
      std::pair<::plugin::StdioData::Channel, std::string> item;
      {
        utils::UniqueLock lock(mu_);
        while (pending_.empty()) {
          if (closed_ || ctx->IsCancelled()) return grpc::Status::OK;
          cv_.wait_for(lock.Native(), std::chrono::milliseconds(100));
        }
        item = std::move(pending_.front());
        pending_.pop_front();
        pending_bytes_ -= item.second.size();
      }
      ::plugin::StdioData msg;
      msg.set_channel(item.first);
      msg.set_data(std::move(item.second));
      if (!writer->Write(msg)) return grpc::Status::OK;
    }
  }

 private:
  utils::Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<::plugin::StdioData::Channel, std::string>> pending_ SYNC_GUARDED_BY(mu_);
  size_t pending_bytes_ SYNC_GUARDED_BY(mu_) = 0;
  bool closed_ SYNC_GUARDED_BY(mu_) = false;
};

// Copies one pipe into the standard-I/O stream until the pipe closes.
void Forward(int fd, ::plugin::StdioData::Channel ch, std::shared_ptr<StdioImpl> stdio) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stdio->Push(ch, std::string(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
}

// ---- socket ----------------------------------------------------------------------------------------

// Fails with a message that names the setting to change.
utils::Expected<std::string> SocketPath() {
  const char* setting = "PLUGIN_UNIX_SOCKET_DIR";
  std::string dir = Getenv(setting);
  if (dir.empty()) {
    setting = "TMPDIR";
    dir = Getenv(setting);
  }
  if (dir.empty()) {
    setting = nullptr;
    dir = "/tmp";
  }
  const std::string to_set = setting ? setting : "PLUGIN_UNIX_SOCKET_DIR";
  const std::string fix = "; set " + to_set + " to an existing folder this user can write to";
  std::string tmpl = dir + "/pluginXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    return utils::Error::New("cannot create the plugin socket in " + QuoteForMessage(dir) +
                             (setting ? std::string(" (") + setting + ")" : std::string()) + ": " +
                             std::strerror(errno) + fix);
  }
  ::close(fd);
  std::string path(buf.data());
  ::unlink(path.c_str());
  if (path.size() > kMaxUnixPath) {
    return utils::Error::New("the folder " + QuoteForMessage(dir) +
                             (setting ? std::string(" (") + setting + ")" : std::string()) +
                             " is too long for a plugin socket: its path would be " + std::to_string(path.size()) +
                             " bytes, more than the " + std::to_string(kMaxUnixPath) +
                             " a Unix socket allows; set " + to_set + " to a shorter folder");
  }
  return path;
}

// The group named by PLUGIN_UNIX_SOCKET_GROUP (a name or a number), or none when it is empty.
utils::Expected<std::optional<gid_t>> SocketGroup() {
  std::string group = Getenv("PLUGIN_UNIX_SOCKET_GROUP");
  if (group.empty()) return std::optional<gid_t>();
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(group.c_str(), &end, 10);
  if (errno == 0 && end && *end == '\0' && n <= 0xffffffffUL) return std::optional<gid_t>(static_cast<gid_t>(n));
  struct group gr, *res = nullptr;
  std::vector<char> buf(16384);
  if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &res) != 0 || !res) {
    return utils::Error::New("unknown group " + QuoteForMessage(group) +
                             " in PLUGIN_UNIX_SOCKET_GROUP; give an existing group name or number");
  }
  return std::optional<gid_t>(res->gr_gid);
}

utils::Error ApplySocketGroup(const std::string& path, gid_t gid) {
  if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    return utils::Error::New("cannot give the plugin socket the group " + std::to_string(gid) +
                             " (PLUGIN_UNIX_SOCKET_GROUP): " + std::strerror(errno));
  }
  if (::chmod(path.c_str(), 0660) != 0) {
    return utils::Error::New(std::string("cannot set the plugin socket's permissions: ") + std::strerror(errno));
  }
  return {};
}

// ---- lifecycle ---------------------------------------------------------------------------------

// Waits, for at most about 20 ms, until the reader of the pipe `fd` has taken everything
// written to it; returns at once when `fd` is not a pipe.
void WaitUntilRead(int fd) {
  for (int i = 0; i < 200; ++i) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0) return;
    ::usleep(100);
  }
}

// The socket path for the termination handler: the socket must not outlive the process.
char g_socket_path[kMaxUnixPath + 1];

void RemoveSocketAndDie(int sig) {
  if (g_socket_path[0] != '\0') ::unlink(g_socket_path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A termination request still ends the process by that signal, after removing the socket. A
// disposition of "ignore" inherited from the host is kept.
void RemoveSocketOnTerminate(const std::string& path) {
  std::memcpy(g_socket_path, path.c_str(), path.size() + 1);
  struct sigaction old {};
  if (::sigaction(SIGTERM, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = RemoveSocketAndDie;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void ForgetSocket() {
  struct sigaction cur {};
  if (::sigaction(SIGTERM, nullptr, &cur) == 0 && cur.sa_handler == RemoveSocketAndDie) ::signal(SIGTERM, SIG_DFL);
  g_socket_path[0] = '\0';
}

// Raises `stop` once the process that started this one has ended: a host killed without a
// chance to stop its plugins must not leave them running. Watches the parent through a process
// descriptor, or by polling the parent id where the kernel offers none.
void StopWhenParentEnds(std::shared_ptr<StopSignal> stop) {
  std::thread([stop = std::move(stop)] {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, kStartParent, 0));
    if (fd >= 0) {
      // Opened after the parent may have gone: only a parent still ours is watched.
      if (::getppid() == kStartParent) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
      }
      ::close(fd);
    } else {
      while (::getppid() == kStartParent) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    stop->Raise();
  }).detach();
}

}  // namespace

void LeaveOutLockOrderChecks() {
#ifdef NDEBUG
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif
}

void Serve(const ServeOptions& opts) {
  SilenceLibraries();

  // 1. Cookie.
  const char* cookie = std::getenv(opts.handshake.cookie_key.c_str());
  if (!cookie || opts.handshake.cookie_value != cookie) {
    WriteAll(2, kNotAPluginNotice);
    _exit(1);
  }
  // 2. Version.
  CheckProtocolVersions();

  // 3. Socket. A socket that cannot be set up ends serving with no handshake line; the reason
  // goes to standard error.
  auto group = SocketGroup();
  if (!group) {
    StartupProblem(group.error().Message());
    return;
  }
  auto path = SocketPath();
  if (!path) {
    StartupProblem(path.error().Message());
    return;
  }

  // 4. Mutual TLS. A certificate the host passed but that cannot be used is a failed start.
  std::unique_ptr<TlsMaterial> tls;
  std::string client_cert = Getenv("PLUGIN_CLIENT_CERT");
  if (!client_cert.empty()) {
    auto m = MakeTlsMaterial(client_cert);
    if (!m) {
      StartupProblem(m.error().Message());
      _exit(1);
    }
    tls = std::make_unique<TlsMaterial>(std::move(*m));
  }

  // 5. Pipes for standard output and error.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    WriteAll(2, std::string("Error preparing plugin: ") + std::strerror(errno) + "\n");
    _exit(1);
  }

  // 6. Multiplexing is not offered; the handshake line still announces the host's request.
  bool multiplex_requested = !Getenv("PLUGIN_MULTIPLEX_GRPC").empty();

  // 7. The server.
  auto stop = std::make_shared<StopSignal>();
  BrokerImpl broker(tls.get());
  ControllerImpl controller(stop.get());
  // The forwarding threads run until the process ends, past the return of Serve: they share it.
  auto stdio = std::make_shared<StdioImpl>();
  Health health;
  grpc::ServerBuilder builder;
  builder.SetOption(ReflectionOption(opts.register_descriptors));
  builder.SetOption(health.Option());
  std::shared_ptr<grpc::ServerCredentials> creds;
  if (tls) {
    grpc::SslServerCredentialsOptions o(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    o.pem_root_certs = tls->client_cert_pem;
    o.pem_key_cert_pairs.push_back({tls->server_key_pem, tls->server_cert_pem});
    creds = grpc::SslServerCredentials(o);
  } else {
    creds = grpc::InsecureServerCredentials();
  }
  builder.AddListeningPort("unix:" + *path, creds);
  builder.SetMaxReceiveMessageSize(-1);
  builder.RegisterService(&broker);
  builder.RegisterService(&controller);
  builder.RegisterService(stdio.get());
  if (opts.register_plugin) opts.register_plugin(builder, broker);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    ::unlink(path->c_str());
    StartupProblem("cannot listen on the plugin socket " + QuoteForMessage(*path) +
                   "; set PLUGIN_UNIX_SOCKET_DIR to an existing folder this user can write to");
    return;
  }
  RemoveSocketOnTerminate(*path);
  if (auto err = *group ? ApplySocketGroup(*path, **group) : utils::Error()) {
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    ::unlink(path->c_str());
    ForgetSocket();
    StartupProblem(err.Message());
    return;
  }
  health.SetServing("plugin", true);

  // 8. Handshake line.
  std::string line = std::to_string(1) + "|" + std::to_string(opts.handshake.protocol_version) + "|unix|" +
                     *path + "|grpc|" + (tls ? tls->server_cert_der_b64 : std::string());
  if (multiplex_requested) line += "|true";
  line += "\n";
  std::fflush(stdout);
  WriteAll(1, line);
  ::fsync(1);

  // 9. Interrupts belong to the host.
  ::signal(SIGINT, SIG_IGN);
  // The host is waiting on the line: where both share a processor, let it read the line before
  // the work that follows (a yield alone does not always hand the processor over).
  WaitUntilRead(1);
  // The watcher's thread starts after the line, off the host's wait; the parent it watches is
  // the one taken at load, so a host that ended meanwhile is still seen.
  StopWhenParentEnds(stop);
  if (opts.after_handshake) opts.after_handshake();

  // 10. Standard output and error go to the host from now on.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out_pipe[1], 1);
  ::dup2(err_pipe[1], 2);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::thread(Forward, out_pipe[0], ::plugin::StdioData::STDOUT, stdio).detach();
  std::thread(Forward, err_pipe[0], ::plugin::StdioData::STDERR, stdio).detach();

  // 11. Serve until the controller says stop; calls in flight are cut off. The server waits for
  // the handlers of those calls to return, so it stops on a thread of its own, and a handler
  // that does not return within the grace does not keep the process alive.
  stop->Wait();
  if (opts.on_stop) opts.on_stop();
  broker.Close();
  stdio->Close();
  health.Shutdown();
  auto stopped = std::make_shared<StopSignal>();
  std::thread stopper([&server, stopped] {
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    stopped->Raise();
  });
  if (!stopped->WaitFor(opts.stop_grace)) {
    ::unlink(path->c_str());
    if (opts.exit_now) opts.exit_now();
    _exit(0);
  }
  stopper.join();
  ::unlink(path->c_str());
  ForgetSocket();
}

}  // namespace plugin::serving
