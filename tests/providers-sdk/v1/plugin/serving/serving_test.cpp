// The serving layer as the host sees it, driven through the test host against a plugin
// binary that has no services of its own.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "providers-sdk/v1/plugin/host/cleanup.h"
#include "providers-sdk/v1/plugin/host/session.h"
#include "providers-sdk/v1/plugin/serving/health.h"
#include "src/proto/grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "tools/testhost/host.h"
#include "utils/thread.h"

namespace {

using namespace std::chrono_literals;
using testhost::LaunchOptions;
using testhost::PluginProcess;

LaunchOptions Opts() {
  LaunchOptions o;
  o.binary = TEST_PLUGIN;
  return o;
}

std::string ByteBufferText(const grpc::ByteBuffer& bb) {
  std::vector<grpc::Slice> slices;
  bb.Dump(&slices);
  std::string s;
  for (auto& sl : slices) s.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  return s;
}

grpc::ByteBuffer Buffer(const std::string& s) {
  grpc::Slice slice(s);
  return grpc::ByteBuffer(&slice, 1);
}

// A unary call with hand-encoded bytes, so the test needs no generated stubs.
grpc::Status RawUnary(const std::shared_ptr<grpc::Channel>& ch, const std::string& method,
                      const std::string& req, std::string* res) {
  grpc::GenericStub stub(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  grpc::ByteBuffer in = Buffer(req), out;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &in, &out,
                 [&](grpc::Status s) {
                   std::lock_guard<std::mutex> l(mu);
                   status = s;
                   done = true;
                   cv.notify_all();
                 });
  std::unique_lock<std::mutex> l(mu);
  cv.wait(l, [&] { return done; });
  *res = ByteBufferText(out);
  return status;
}

TEST(ServingStartup, CookieIsRequired) {
  struct Case {
    const char* name;
    bool with_cookie;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"missing", false, {}},
      {"wrong", false, {{testhost::kCookieKey, "not-the-cookie"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Opts();
    o.with_cookie = c.with_cookie;
    o.env = c.env;
    auto r = testhost::RunToExit(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "This binary is a plugin. These are not meant to be executed directly.\n"
              "Please execute the program that consumes these plugins, which will\n"
              "load any plugins automatically\n");
  }
}

// A socket that cannot be set up ends the process with status 0 and no handshake line, and one
// line on standard error says why; a client certificate that cannot be used is a failed start.
TEST(ServingStartup, UnusableSocketOrCertificateIsReported) {
  char tmpl[] = "/tmp/serving-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string file = root + "/a-file";
  std::ofstream(file).close();
  const std::string longDir = root + "/" + std::string(120, 'x');
  ASSERT_EQ(::mkdir(longDir.c_str(), 0700), 0);
  const std::string fix = "; set PLUGIN_UNIX_SOCKET_DIR to an existing folder this user can write to\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {"missing folder",
       {{"PLUGIN_UNIX_SOCKET_DIR", "/nonexistent/dir/for/sockets"}},
       0,
       "cannot create the plugin socket in \"/nonexistent/dir/for/sockets\" (PLUGIN_UNIX_SOCKET_DIR): "
       "No such file or directory" + fix},
      {"a file", {{"PLUGIN_UNIX_SOCKET_DIR", file}}, 0,
       "cannot create the plugin socket in \"" + file + "\" (PLUGIN_UNIX_SOCKET_DIR): Not a directory" + fix},
      {"path too long", {{"PLUGIN_UNIX_SOCKET_DIR", longDir}}, 0,
       "the folder \"" + longDir + "\" (PLUGIN_UNIX_SOCKET_DIR) is too long for a plugin socket: its path would be " +
           std::to_string(longDir.size() + 13) +
           " bytes, more than the 107 a Unix socket allows; set PLUGIN_UNIX_SOCKET_DIR to a shorter folder\n"},
      {"unknown group", {{"PLUGIN_UNIX_SOCKET_GROUP", "no-such-group-4f1e"}}, 0,
       "unknown group \"no-such-group-4f1e\" in PLUGIN_UNIX_SOCKET_GROUP; give an existing group name or number\n"},
      {"junk client certificate", {{"PLUGIN_CLIENT_CERT", "not a certificate"}}, 1,
       "PLUGIN_CLIENT_CERT holds no PEM certificate; the host must pass its client certificate in PEM form\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Opts();
    o.env = c.env;
    auto r = testhost::RunToExit(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing is left behind in the folders tried.
  EXPECT_EQ(::rmdir(longDir.c_str()), 0);
  ::unlink(file.c_str());
  EXPECT_EQ(::rmdir(root.c_str()), 0);
}

TEST(ServingStartup, InvalidProtocolVersionsAreReported) {
  auto o = Opts();
  o.env["PLUGIN_PROTOCOL_VERSIONS"] = "1,x2";
  auto p = PluginProcess::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE((*p)->WaitForProcessErr("server sent invalid plugin version \"x2\"", 5s)) << (*p)->ProcessErr();
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
}

TEST(ServingHandshake, LineForm) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool tls;
    bool multiplex_suffix;
  } cases[] = {
      {"plain", {}, false, false},
      {"multiplex requested as false still announces true", {{"PLUGIN_MULTIPLEX_GRPC", "false"}}, false, true},
      {"mutual TLS", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Opts();
    o.env = c.env;
    o.mutual_tls = c.tls;
    auto p = PluginProcess::Start(o);
    ASSERT_TRUE(p) << p.error().Message();
    const auto& h = (*p)->handshake();
    EXPECT_EQ(h.core_version, 1);
    EXPECT_EQ(h.protocol_version, 1);
    EXPECT_EQ(h.network, "unix");
    EXPECT_EQ(h.protocol, "grpc");
    EXPECT_EQ(h.address.rfind("/tmp/plugin", 0), 0u) << h.address;
    EXPECT_EQ(!h.server_cert.empty(), c.tls);
    EXPECT_EQ(h.server_cert.find('='), std::string::npos);
    if (c.multiplex_suffix) {
      EXPECT_EQ(h.extra, std::vector<std::string>{"true"});
    } else {
      EXPECT_TRUE(h.extra.empty());
    }
    // The connection works (over TLS when asked): health answers.
    std::string res;
    auto st = RawUnary((*p)->channel(), "/grpc.health.v1.Health/Check", std::string("\x0a\x06plugin", 8), &res);
    EXPECT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(res, std::string("\x08\x01", 2));  // SERVING
    ASSERT_FALSE((*p)->Shutdown());
    EXPECT_EQ((*p)->Wait(10s), 0);
  }
}

TEST(ServingServices, StdioIsForwardedAndInterruptsIgnored) {
  auto p = PluginProcess::Start(Opts());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE((*p)->WaitForStdioOut("hello from stdout\n", 10s)) << (*p)->StdioOut();
  ::kill((*p)->pid(), SIGINT);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE((*p)->Wait(0ms).has_value()) << "an interrupt must not end the plugin";
  // Nothing after the handshake line reaches the original standard output or error.
  EXPECT_EQ((*p)->ProcessErr().find("hello from stderr"), std::string::npos);
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
  EXPECT_NE((*p)->StdioErr().find("hello from stderr"), std::string::npos);
}

TEST(ServingServices, ReflectionListsServices) {
  auto p = PluginProcess::Start(Opts());
  ASSERT_TRUE(p) << p.error().Message();
  auto names = (*p)->ListServices();
  ASSERT_TRUE(names) << names.error().Message();
  for (const char* want : {"plugin.GRPCController", "plugin.GRPCStdio", "plugin.GRPCBroker", "grpc.health.v1.Health"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), want), names->end()) << want;
  }
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
}

// The serialized descriptors of `file` and of every file it imports, each once, the file first:
// what a reflection client must receive for it. This process links the same schemas.
void ExpectedFiles(const google::protobuf::FileDescriptor* file, std::set<std::string>* seen,
                   std::vector<std::string>* out) {
  if (!seen->insert(file->name()).second) return;
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  out->push_back(proto.SerializeAsString());
  for (int i = 0; i < file->dependency_count(); ++i) ExpectedFiles(file->dependency(i), seen, out);
}

// Reflection answers each question on one stream on its own: the files of a symbol or a file
// name with their imports (the same bytes as the schemas linked here), and not-found errors.
TEST(ServingServices, ReflectionServesTheSchemas) {
  namespace rpb = grpc::reflection::v1alpha;
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  auto p = PluginProcess::Start(Opts());
  ASSERT_TRUE(p) << p.error().Message();
  auto stub = rpb::ServerReflection::NewStub((*p)->channel());
  grpc::ClientContext ctx;
  auto stream = stub->ServerReflectionInfo(&ctx);
  auto ask = [&](const rpb::ServerReflectionRequest& req) {
    rpb::ServerReflectionResponse res;
    EXPECT_TRUE(stream->Write(req));
    EXPECT_TRUE(stream->Read(&res));
    EXPECT_EQ(res.original_request().SerializeAsString(), req.SerializeAsString());
    return res;
  };

  rpb::ServerReflectionRequest list;
  list.set_list_services("");
  std::vector<std::string> names;
  const auto listed = ask(list);
  for (const auto& s : listed.list_services_response().service()) names.push_back(s.name());
  EXPECT_EQ(names, (std::vector<std::string>{"plugin.GRPCBroker", "plugin.GRPCController", "plugin.GRPCStdio",
                                             "grpc.reflection.v1alpha.ServerReflection", "grpc.health.v1.Health"}));

  struct Case {
    const char* symbol;  // else a file name
    const char* file;
    const char* want_file;  // nullptr: not found
  } cases[] = {
      {"plugin.GRPCBroker", nullptr, "grpc_broker.proto"},
      {"plugin.GRPCStdio", nullptr, "grpc_stdio.proto"},
      {"plugin.GRPCController", nullptr, "grpc_controller.proto"},
      {"grpc.reflection.v1alpha.ServerReflection", nullptr, "src/proto/grpc/reflection/v1alpha/reflection.proto"},
      {"plugin.StdioData.Channel", nullptr, "grpc_stdio.proto"},
      {"plugin.GRPCBroker", nullptr, "grpc_broker.proto"},  // asked again: the same answer
      {nullptr, "grpc_stdio.proto", "grpc_stdio.proto"},
      {nullptr, "google/protobuf/empty.proto", "google/protobuf/empty.proto"},
      {"grpc.health.v1.Health", nullptr, nullptr},
      {"plugin.NoSuchThing", nullptr, nullptr},
      {nullptr, "no_such.proto", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol ? c.symbol : c.file);
    rpb::ServerReflectionRequest req;
    req.set_host("localhost");
    if (c.symbol) {
      req.set_file_containing_symbol(c.symbol);
    } else {
      req.set_file_by_filename(c.file);
    }
    auto res = ask(req);
    EXPECT_EQ(res.valid_host(), "localhost");
    if (!c.want_file) {
      ASSERT_TRUE(res.has_error_response());
      EXPECT_EQ(res.error_response().error_code(), grpc::StatusCode::NOT_FOUND);
      EXPECT_EQ(res.error_response().error_message(), c.symbol ? "Symbol not found." : "File not found.");
      continue;
    }
    const auto* file = pool->FindFileByName(c.want_file);
    ASSERT_NE(file, nullptr);
    std::set<std::string> seen;
    std::vector<std::string> want;
    ExpectedFiles(file, &seen, &want);
    const auto& got = res.file_descriptor_response().file_descriptor_proto();
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want);
  }

  rpb::ServerReflectionRequest bad_type, no_extension, none;
  bad_type.set_all_extension_numbers_of_type("plugin.NoSuchType");
  no_extension.mutable_file_containing_extension()->set_containing_type("plugin.ConnInfo");
  no_extension.mutable_file_containing_extension()->set_extension_number(5);
  EXPECT_EQ(ask(bad_type).error_response().error_message(), "Type not found.");
  EXPECT_EQ(ask(no_extension).error_response().error_message(), "Extension not found.");
  EXPECT_EQ(ask(none).error_response().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  rpb::ServerReflectionRequest numbers;
  numbers.set_all_extension_numbers_of_type("plugin.ConnInfo");
  EXPECT_EQ(ask(numbers).all_extension_numbers_response().base_type_name(), "plugin.ConnInfo");

  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
}

// A plugin ended by SIGTERM still dies by it, but removes its socket first.
TEST(ServingLifecycle, TerminationRemovesTheSocket) {
  auto p = PluginProcess::Start(Opts());
  ASSERT_TRUE(p) << p.error().Message();
  const std::string path = (*p)->handshake().address;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ::kill((*p)->pid(), SIGTERM);
  EXPECT_EQ((*p)->Wait(10s), 128 + SIGTERM);
  EXPECT_NE(::stat(path.c_str(), &st), 0) << path;
}

// A host killed with SIGKILL cannot stop its plugin, and no heartbeat watches it: the plugin ends
// on its own once its parent is gone, and removes its socket. The test process adopts the orphan
// (as a subreaper) so that it can see it end.
TEST(ServingLifecycle, EndsWhenTheHostIsKilled) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string cookie = std::string(testhost::kCookieKey) + "=" + testhost::kCookieValue;
  const char* argv[] = {TEST_PLUGIN, nullptr};
  const char* envp[] = {cookie.c_str(), "PATH=/usr/bin:/bin", nullptr};
  int out[2], pidPipe[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(pidPipe), 0);
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // Only async-signal-safe calls between fork and exec.
    pid_t plugin = ::fork();
    if (plugin == 0) {
      ::dup2(out[1], 1);
      ::execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    (void)!::write(pidPipe[1], &plugin, sizeof plugin);
    for (;;) ::pause();
  }
  ::close(out[1]);
  ::close(pidPipe[1]);
  pid_t plugin = -1;
  // Whatever fails below, neither process outlives the test.
  struct Reap {
    pid_t& host;
    pid_t& plugin;
    ~Reap() {
      for (pid_t* p : {&host, &plugin}) {
        if (*p > 0) {
          ::kill(*p, SIGKILL);
          ::waitpid(*p, nullptr, 0);
        }
      }
    }
  } reap{host, plugin};
  ASSERT_EQ(::read(pidPipe[0], &plugin, sizeof plugin), static_cast<ssize_t>(sizeof plugin));
  ::close(pidPipe[0]);

  std::string line;
  char ch;
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 20000) > 0 && ::read(out[0], &ch, 1) == 1) line += ch;
  ::close(out[0]);
  auto hs = testhost::ParseHandshake(line.substr(0, line.find('\n')));
  ASSERT_TRUE(hs) << line;

  ::kill(host, SIGKILL);
  ASSERT_EQ(::waitpid(host, nullptr, 0), host);
  host = -1;

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 200 && done == 0; ++i) {
    done = ::waitpid(plugin, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(done, 0) << "the plugin outlived its host by 10 s";
  ASSERT_EQ(done, plugin);
  plugin = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  EXPECT_NE(::stat(hs->address.c_str(), &st), 0) << hs->address;
}

// The health service on a server of its own: Check by service name (unknown names and
// unparsable requests refused), Watch from the current status through each change, and every
// service not serving once it shuts down.
TEST(ServingHealth, ChecksAndWatches) {
  plugin::serving::Health health;
  health.SetServing("plugin", true);
  const std::string path = "/tmp/health_test" + std::to_string(::getpid());
  grpc::ServerBuilder builder;
  builder.SetOption(health.Option());
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  auto ch = grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials());
  const std::string kServing("\x08\x01", 2), kNotServing("\x08\x02", 2), kUnknown("\x08\x03", 2);

  struct Case {
    const char* name;
    std::string request;
    grpc::StatusCode code;
    std::string response;
  } cases[] = {
      {"the server as a whole", "", grpc::StatusCode::OK, kServing},
      {"a service set serving", std::string("\x0a\x06plugin", 8), grpc::StatusCode::OK, kServing},
      {"an unknown field first", std::string("\x10\x05\x0a\x06plugin", 10), grpc::StatusCode::OK, kServing},
      {"an unknown service", std::string("\x0a\x05other", 7), grpc::StatusCode::NOT_FOUND, ""},
      {"a cut-off request", std::string("\x0a\x06plu", 5), grpc::StatusCode::INVALID_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string res;
    auto st = RawUnary(ch, "/grpc.health.v1.Health/Check", c.request, &res);
    EXPECT_EQ(st.error_code(), c.code) << st.error_message();
    EXPECT_EQ(res, c.response);
  }

  struct Watcher {
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader;
    std::string Next() {
      grpc::ByteBuffer bb;
      return reader->Read(&bb) ? ByteBufferText(bb) : std::string("(ended)");
    }
  };
  auto watch = [&](const std::string& request) {
    auto w = std::make_unique<Watcher>();
    w->ctx.set_deadline(std::chrono::system_clock::now() + 20s);
    w->reader.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
        ch.get(), grpc::internal::RpcMethod("/grpc.health.v1.Health/Watch", grpc::internal::RpcMethod::SERVER_STREAMING),
        &w->ctx, Buffer(request)));
    return w;
  };
  auto plugin_watch = watch(std::string("\x0a\x06plugin", 8));
  auto other_watch = watch(std::string("\x0a\x05other", 7));
  EXPECT_EQ(plugin_watch->Next(), kServing);
  EXPECT_EQ(other_watch->Next(), kUnknown);
  health.SetServing("plugin", false);
  EXPECT_EQ(plugin_watch->Next(), kNotServing);
  health.SetServing("other", true);
  EXPECT_EQ(other_watch->Next(), kServing);

  health.Shutdown();
  EXPECT_EQ(other_watch->Next(), kNotServing);
  health.SetServing("plugin", true);  // too late: ignored
  std::string res;
  EXPECT_TRUE(RawUnary(ch, "/grpc.health.v1.Health/Check", "", &res).ok());
  EXPECT_EQ(res, kNotServing);
  // Stopping the server ends the watches.
  server->Shutdown(std::chrono::system_clock::now());
  EXPECT_EQ(plugin_watch->Next(), "(ended)");
  EXPECT_EQ(other_watch->Next(), "(ended)");
  server->Wait();
  ::unlink(path.c_str());
}

// ---- the host's side ------------------------------------------------------------------------

// A folder of the test's own, removed with everything in it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/host-side-test-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~ScratchDir() {
    if (!path.empty()) (void)!std::system(("rm -rf '" + path + "'").c_str());
  }
  // A shell script that runs `body`, made executable.
  std::string Script(const std::string& name, const std::string& body) const {
    std::string file = path + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0700);
    return file;
  }
  std::vector<std::string> Entries(const std::string& sub = "") const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir((path + sub).c_str())) {
      while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The host takes only a handshake it can use, and says which value does not fit.
TEST(HostHandshake, MismatchesNameExpectedAndReceived) {
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // empty: accepted
  } cases[] = {
      {"unix", "1|1|unix|/tmp/plugin1|grpc|", ""},
      {"tcp", "1|1|tcp|127.0.0.1:1234|grpc|", ""},
      {"multiplex suffix", "1|1|unix|/tmp/plugin1|grpc||true", ""},
      {"core version", "2|1|unix|/tmp/p|grpc|", "its core protocol version is 2, expected 1"},
      {"app version", "1|5|unix|/tmp/p|grpc|", "its protocol version is 5, expected 1"},
      {"network", "1|1|udp|/tmp/p|grpc|", "its network type is \"udp\", expected \"unix\" or \"tcp\""},
      {"protocol", "1|1|unix|/tmp/p|netrpc|", "its protocol is \"netrpc\", expected \"grpc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hs = testhost::ParseHandshake(c.line);
    ASSERT_TRUE(hs) << hs.error().Message();
    auto err = plugin::host::CheckHandshake(*hs);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "the provider's handshake does not fit this host: " + c.error + " (handshake line \"" +
                                   c.line + "\")");
    }
  }
  // Versions must be whole numbers.
  for (const char* line : {"1x|1|unix|/tmp/p|grpc|", "1| 1|unix|/tmp/p|grpc|", "|1|unix|/tmp/p|grpc|"}) {
    auto hs = testhost::ParseHandshake(line);
    EXPECT_FALSE(hs) << line;
  }
  // A host that speaks another application version refuses the usual line.
  auto hs = testhost::ParseHandshake("1|1|unix|/tmp/p|grpc|");
  ASSERT_TRUE(hs);
  auto err = plugin::host::CheckHandshake(*hs, 2);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("its protocol version is 1, expected 2"), std::string::npos) << err.Message();

  // Start checks the line before it connects, and leaves no process behind.
  ScratchDir dir;
  LaunchOptions o;
  o.binary = dir.Script("provider", "printf '2|1|unix|/tmp/nowhere|grpc|\\n'\nexec sleep 30");
  auto p = PluginProcess::Start(o);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message().rfind("the provider's handshake does not fit this host: its core protocol version is 2",
                                      0),
            0u)
      << p.error().Message();
}

// The provider's log reaches the host line by line while it runs: long lines cut, and a host that
// falls behind told how many lines it missed rather than holding them all.
TEST(HostLog, LinesAreStreamedBounded) {
  ScratchDir dir;
  const size_t kLines = plugin::host::kLogBacklog * 3;
  LaunchOptions o;
  o.binary = dir.Script("provider", "echo first >&2\n"
                                    "head -c 40000 /dev/zero | tr '\\0' x >&2; echo >&2\n"
                                    "seq 1 " + std::to_string(kLines) + " >&2\n"
                                    "printf 'END\\r\\n' >&2\n"
                                    "exit 3");
  std::mutex mu;
  std::condition_variable cv;
  bool all_read = false;
  std::vector<std::string> delivered;
  o.on_log_line = [&](std::string_view line) {
    std::unique_lock<std::mutex> lock(mu);
    // The first delivery waits until the reader has seen every line: the backlog overflows.
    if (delivered.empty()) cv.wait_for(lock, 20s, [&] { return all_read; });
    delivered.emplace_back(line);
  };
  std::vector<std::string> watched;
  auto p = PluginProcess::Start(o, [&](std::string_view line) {
    watched.emplace_back(line);
    if (line == "END") {
      std::lock_guard<std::mutex> lock(mu);
      all_read = true;
      cv.notify_all();
    }
  });
  ASSERT_FALSE(p);

  // The watcher sees every line, cut where it is too long.
  ASSERT_EQ(watched.size(), kLines + 3);
  EXPECT_EQ(watched[0], "first");
  EXPECT_EQ(watched[1], std::string(plugin::host::kMaxLogLine, 'x') + " [line cut at 16384 bytes]");
  EXPECT_EQ(watched[2], "1");
  EXPECT_EQ(watched.back(), "END");
  // The slow hook got one note of the lines left out, and the latest lines in order; together
  // they account for every line.
  ASSERT_LE(delivered.size(), plugin::host::kLogBacklog + 2);
  size_t notes = 0, left_out = 0, note_at = 0;
  for (size_t i = 0; i < delivered.size(); ++i) {
    unsigned long n = 0;
    if (std::sscanf(delivered[i].c_str(), "[%lu lines of the provider's log left out: the log fell behind]", &n) == 1) {
      ++notes;
      left_out = n;
      note_at = i;
    }
  }
  ASSERT_EQ(notes, 1u);
  EXPECT_EQ(left_out + delivered.size() - 1, kLines + 3);
  ASSERT_EQ(delivered.back(), "END");
  for (size_t i = note_at + 1; i + 1 < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i], std::to_string(kLines - (delivered.size() - 2 - i)));
  }
}

// Socket folders left by killed hosts go at the next start; nothing else does.
TEST(HostCleanup, SweepsOnlyStaleFoldersOfOurs) {
  ScratchDir base;
  ScratchDir elsewhere;
  // A process id that is surely gone: a child that ended and was reaped.
  pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = plugin::host::SocketFolderPrefix(gone);

  auto folder = [&](const std::string& name) {
    std::string path = base.path + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    return path;
  };
  // A socket file: served while `listening` stays open, left as a provider killed outright leaves it.
  auto socketFile = [](const std::string& path, bool keep_listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(fd, 1), 0);
    if (keep_listening) return fd;
    ::close(fd);
    return -1;
  };
  std::string stale = folder(dead + "aaaaaa");
  socketFile(stale + "/plugin123456", false);
  socketFile(stale + "/hostcb123456", false);
  std::ofstream(stale + "/hostcbabcdef").close();  // a callback socket's name, never bound
  // Whatever a host does not leave there keeps the whole folder.
  auto holding = [&](const std::string& suffix, const std::string& file, const std::string& text) {
    std::string path = folder(dead + suffix);
    std::ofstream(path + "/" + file) << text;
    return path;
  };
  holding("hhhhhh", "notes.txt", "mine\n");
  holding("iiiiii", "hostcb123456", "not empty");
  holding("jjjjjj", "notes.txt", "");
  std::string fifo = folder(dead + "kkkkkk");
  EXPECT_EQ(::mkfifo((fifo + "/hostcb123456").c_str(), 0600), 0);
  std::string link = folder(dead + "llllll");
  EXPECT_EQ(::symlink((elsewhere.path + "/keep").c_str(), (link + "/hostcb123456").c_str()), 0);
  std::string hard = folder(dead + "mmmmmm");
  std::ofstream(elsewhere.path + "/empty").close();
  EXPECT_EQ(::link((elsewhere.path + "/empty").c_str(), (hard + "/hostcb123456").c_str()), 0);
  std::string served = folder(dead + "bbbbbb");
  int listening = socketFile(served + "/plugin654321", true);
  folder(plugin::host::SocketFolderPrefix(::getppid()) + "cccccc");  // its host is alive
  folder(plugin::host::SocketFolderPrefix(::getpid()) + "dddddd");   // this very host's
  folder("vq-plugin-eeeeee");                                        // not a name of ours
  folder(dead + "toolong1");
  std::string nested = folder(dead + "ffffff");
  folder(dead + "ffffff/inner");  // holds a folder: not one a host made
  std::ofstream(elsewhere.path + "/keep").close();
  ASSERT_EQ(::symlink(elsewhere.path.c_str(), (base.path + "/" + dead + "gggggg").c_str()), 0);

  EXPECT_EQ(plugin::host::SweepSocketFolders(base.path), 1);
  std::vector<std::string> want = {dead + "bbbbbb", dead + "ffffff", dead + "gggggg", dead + "hhhhhh",
                                   dead + "iiiiii", dead + "jjjjjj", dead + "kkkkkk", dead + "llllll",
                                   dead + "mmmmmm", dead + "toolong1",
                                   plugin::host::SocketFolderPrefix(::getpid()) + "dddddd",
                                   plugin::host::SocketFolderPrefix(::getppid()) + "cccccc", "vq-plugin-eeeeee"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(base.Entries(), want);
  EXPECT_EQ(elsewhere.Entries(), (std::vector<std::string>{"empty", "keep"}));
  EXPECT_EQ(base.Entries("/" + dead + "bbbbbb"), std::vector<std::string>{"plugin654321"});
  EXPECT_EQ(base.Entries("/" + dead + "hhhhhh"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(base.Entries("/" + dead + "iiiiii"), std::vector<std::string>{"hostcb123456"});
  ::close(listening);
  // Once nothing serves it, it goes too.
  EXPECT_EQ(plugin::host::SweepSocketFolders(base.path), 1);
}

// The folders of this test process's providers in `dir`.
std::vector<std::string> OwnFolders(const std::string& dir) {
  std::vector<std::string> out;
  const std::string prefix = plugin::host::SocketFolderPrefix(::getpid());
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind(prefix, 0) == 0) out.push_back(dir + "/" + n);
    }
    ::closedir(d);
  }
  return out;
}

// TMPDIR pointed elsewhere for one test.
struct TmpdirIs {
  std::string before;
  bool had = false;
  explicit TmpdirIs(const std::string& dir) {
    if (const char* v = std::getenv("TMPDIR")) before = v, had = true;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirIs() {
    if (had) {
      ::setenv("TMPDIR", before.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
};

// No child of this process is left, ended or not: every one was reaped.
void ExpectNoChildLeft() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

struct ThreadStarts {
  explicit ThreadStarts(long n) { utils::SetThreadStartsLeft(n); }
  ~ThreadStarts() { utils::SetThreadStartsLeft(-1); }
};

constexpr char kNoThread[] = "cannot start a thread: Resource temporarily unavailable";

// A thread that cannot start fails the start with a clear error, whichever it is: the provider is
// ended and reaped, the threads that did start are joined, and its folder is gone.
TEST(HostThreads, StartsThatFailEndCleanly) {
  ScratchDir tmp;
  TmpdirIs tmpdir(tmp.path);
  LaunchOptions o = Opts();
  o.private_socket_dir = true;
  o.on_log_line = [](std::string_view) {};
  // The provider's output reader, its log's deliverer and reader, the broker's and the
  // standard-I/O stream's readers, the heartbeat.
  constexpr long kStarts = 6;
  for (long allowed = 0; allowed < kStarts; ++allowed) {
    SCOPED_TRACE("thread starts allowed: " + std::to_string(allowed));
    {
      ThreadStarts starts(allowed);
      auto p = plugin::host::Provider::Start(o, 3s);
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().Message(), kNoThread);
    }
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
    EXPECT_EQ(plugin::host::RegisteredFolders(), std::vector<std::string>{});
    ExpectNoChildLeft();
  }
  {
    ThreadStarts starts(kStarts);
    auto p = plugin::host::Provider::Start(o, 3s);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_FALSE((*p)->Close());
  }
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
  ExpectNoChildLeft();

  for (long allowed : {0L, 1L}) {
    SCOPED_TRACE("run to its end, thread starts allowed: " + std::to_string(allowed));
    ThreadStarts starts(allowed);
    auto r = testhost::RunToExit(Opts());
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, kNoThread);
    ExpectNoChildLeft();
  }
}

// Runs a program to its end with `env` added, sent SIGTERM after `signal_after` when that is not
// negative: its exit status (128 + the signal that ended it) and standard error.
testhost::ExitResult RunWith(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         std::chrono::milliseconds signal_after = std::chrono::milliseconds(-1)) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(err[1]);
  if (signal_after.count() >= 0) {
    std::this_thread::sleep_for(signal_after);
    ::kill(pid, SIGTERM);
  }
  testhost::ExitResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

// The same for a whole host: whichever of its threads cannot start, the signals' clean-up's
// included, it says so and exits 1, leaving no provider and no folder.
TEST(HostThreads, HostWhoseThreadsCannotStart) {
  ScratchDir tmp;
  // The clean-up's thread, then the provider's output and log readers, the broker's and the
  // standard-I/O stream's readers; with all five the provider has no ParseCLI.
  for (int allowed = 0; allowed <= 5; ++allowed) {
    SCOPED_TRACE("thread starts allowed: " + std::to_string(allowed));
    auto r = RunWith({TESTHOST_PROGRAM, TEST_PLUGIN}, {"TMPDIR=" + tmp.path, "VQ_THREAD_STARTS_LEFT=" + std::to_string(allowed)});
    EXPECT_EQ(r.status, 1);
    if (allowed < 5) {
      EXPECT_EQ(r.err, std::string("testhost: ") + kNoThread + "\n");
    } else {
      EXPECT_EQ(r.err.rfind("testhost: ParseCLI failed", 0), 0u) << r.err;
    }
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
  }
}

// A provider's folder is known to the clean-up for as long as it exists: a signal at any moment
// removes it. Another thread looks for the folders while providers start and fail.
TEST(HostCleanup, FoldersAreKnownWhileTheyExist) {
  ScratchDir tmp;
  TmpdirIs tmpdir(tmp.path);
  LaunchOptions o;
  o.binary = tmp.Script("provider", "exit 3");
  o.private_socket_dir = true;
  std::atomic<bool> done{false};
  std::atomic<int> seen{0}, unknown{0};
  std::thread watcher([&] {
    while (!done) {
      for (const auto& dir : OwnFolders(tmp.path)) {
        ++seen;
        auto known = plugin::host::RegisteredFolders();
        struct stat st {};
        // A folder is forgotten only once it is gone.
        if (std::find(known.begin(), known.end(), dir) == known.end() && ::stat(dir.c_str(), &st) == 0) ++unknown;
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    auto p = PluginProcess::Start(o);
    ASSERT_FALSE(p);
  }
  done = true;
  watcher.join();
  EXPECT_EQ(unknown, 0) << "of " << seen << " folders seen";
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"provider"});
  ExpectNoChildLeft();
}

// A host stopped by SIGTERM while it starts its provider leaves neither the provider nor its
// folder, whatever the moment.
TEST(HostCleanup, StopWhileStartingLeavesNothing) {
  ScratchDir tmp;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("SIGTERM after " + std::to_string(i * 2) + " ms");
    auto r = RunWith({TESTHOST_PROGRAM, TEST_PLUGIN}, {"TMPDIR=" + tmp.path}, std::chrono::milliseconds(i * 2));
    EXPECT_TRUE(r.status == 128 + SIGTERM || r.status == 1) << r.status << " " << r.err;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
    // A provider left behind would be this process's now; one that ends as it should is reaped
    // here. Bounded only so that the test cannot hang.
    pid_t got = 0;
    for (int wait = 0; wait < 400 && got != -1; ++wait) {
      got = ::waitpid(-1, nullptr, WNOHANG);
      if (got == 0) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(got, -1) << "a provider outlived its host";
  }
}

}  // namespace
