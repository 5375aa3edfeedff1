// The "secret-service" backend against a real keyring daemon on a private D-Bus session bus.
// The test starts both daemons itself, in a throw-away home, and stops them by process id; if
// either does not come up within a few seconds the test fails instead of waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "providers-sdk/v1/vault/keyring/keyring.h"

// The process environment, passed to posix_spawnp so children inherit variables set here with
// setenv.
extern char** environ;

namespace vault::keyring {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

// Starts argv with stdin and stdout on the given descriptors (-1: /dev/null); answers the pid.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out) {
  // File actions run in the child before exec. Stdin and stdout are duplicated from the given
  // descriptors or opened on /dev/null, and stderr always goes to /dev/null.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&fa, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp takes char* arguments, so argv is copied. The copy keeps those pointers valid
  // until the call returns.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Any non-zero return from posix_spawnp becomes -1, which callers catch with a greater-than-zero
  // check.
  return rc == 0 ? pid : -1;
}

// SIGTERM, up to two seconds to exit, then SIGKILL.
void Stop(pid_t pid) {
  // Skips pids that never started, since kill with 0 or -1 would signal more than one process.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto until = Clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (Clock::now() < until) {
    // Reaps the child as soon as it exits. Polling with WNOHANG every 10 ms bounds the wait at two
    // seconds.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // After SIGKILL, the blocking wait reaps the child so no zombie remains.
  waitpid(pid, &status, 0);
}

class SecretServiceTest : public ::testing::Test {
 protected:
  // Runs once per suite. It makes a private home and runtime directory, writes a bus config,
  // starts dbus-daemon and reads its address. It then starts the keyring daemon on that bus and
  // waits until the service answers.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vault-ss-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "home" / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // A bus of our own, without service activation, so nothing starts behind our back.
    std::ofstream(root_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                         "<busconfig><type>session</type><listen>unix:path="
                                      << (root_ / "bus").string()
                                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 places the write end on
    // stdout.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // --print-address=1 makes the daemon write its bus address to stdout, which is the pipe's
    // write end.
    busPid_ = Spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--print-address=1"},
                    -1, out[1]);
    // The parent closes its write end, so a read sees end of file if the daemon exits.
    close(out[1]);
    ASSERT_GT(busPid_, 0) << "cannot start dbus-daemon";
    std::string addr;
    auto until = Clock::now() + std::chrono::seconds(5);
    // Collects output until a newline arrives or five seconds pass. Polling in 100 ms slices keeps
    // a silent daemon from blocking the setup.
    while (addr.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        addr.append(buf, static_cast<size_t>(n));
      }
    }
    close(out[0]);
    ASSERT_NE(addr.find('\n'), std::string::npos) << "dbus-daemon gave no address in time";
    // Keeps only the first line, the bus address.
    addr.resize(addr.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);

    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    keyringPid_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                         "--control-directory=" + (root_ / "run" / "keyring").string()},
                        in[0], -1);
    // The daemon reads the login keyring's password from stdin, which is the pipe's read end. The
    // parent then closes its own copy of that end.
    close(in[0]);
    // The password of the throw-away login keyring, which the daemon creates and unlocks.
    ASSERT_EQ(write(in[1], "vault-test", 10), 10);
    // Closing the write end ends the daemon's stdin after the 10 bytes of "vault-test".
    close(in[1]);
    ASSERT_GT(keyringPid_, 0) << "cannot start gnome-keyring-daemon";
    until = Clock::now() + std::chrono::seconds(5);
    while (!SecretServiceAvailable() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(SecretServiceAvailable()) << "the keyring daemon did not register on the bus in time";
  }
  static void TearDownTestSuite() {
    // The keyring daemon is stopped before the bus it is connected to.
    Stop(keyringPid_);
    Stop(busPid_);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(root_);
  }
  static fs::path root_;
  static pid_t busPid_, keyringPid_;
  Context ctx_;
};
fs::path SecretServiceTest::root_;
pid_t SecretServiceTest::busPid_ = -1;
pid_t SecretServiceTest::keyringPid_ = -1;

TEST_F(SecretServiceTest, RoundTripReplaceAndMissing) {
  auto v = New("vault-ss-test");
  Secret s;
  s.Key = "team/db";
  s.Label = "db login";
  // Eighteen bytes, including a zero byte and 0xff. They must be stored exactly.
  s.Data = std::string("{\"password\":\"p\"}\0\xff", 18);
  auto id = v->Set(ctx_, s);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Key, "team/db");
  auto got = v->Get(ctx_, Id("team/db"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Data.str(), s.Data.str());
  EXPECT_EQ(got->Label, "db login");
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_json);

  s.Data = "second";
  ASSERT_TRUE(v->Set(ctx_, s).ok());
  EXPECT_EQ(v->Get(ctx_, Id("team/db"))->Data.str(), "second");

  // Another service name does not see the item.
  auto other = New("vault-ss-other")->Get(ctx_, Id("team/db"));
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().Is(ErrSecretNotFound()));
  auto missing = v->Get(ctx_, Id("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));
}

TEST_F(SecretServiceTest, BinaryEncodingRefused) {
  auto v = New("vault-ss-test");
  Secret s;
  s.Key = "bin";
  s.Data = "x";
  s.Encoding = SecretEncoding::encoding_binary;
  auto r = v->Set(ctx_, s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "only json encoding is supported");
  // The refused Set stored nothing, so the item reads as not found.
  EXPECT_TRUE(v->Get(ctx_, Id("bin")).error().Is(ErrSecretNotFound()));
}

}  // namespace
}  // namespace vault::keyring
