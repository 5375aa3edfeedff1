/*
 * Starts a child program with posix_spawnp and pipes for its three standard streams, then runs one
 * poll loop that feeds standard input and drains output until both output pipes close or the
 * deadline passes. The child is then reaped, and on timeout its whole process group is killed
 * first. The Pipe holders close any descriptor still open on every return path.
 */
#include "providers-sdk/v1/vault/internal/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace vault::internal {

namespace {

// Owns both descriptors of a pipe; -1 marks a closed end so the destructor and CloseEnd never
// close twice.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

utils::Expected<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::string>& env, const std::string& input,
                                          std::chrono::steady_clock::time_point deadline) {
  if (argv.empty()) return utils::Error::New("no program given");
  Pipe in, out, err;
  // O_CLOEXEC keeps the original descriptors out of the child; only the copies placed on 0, 1 and
  // 2 survive exec.
  if (pipe2(in.fd, O_CLOEXEC) != 0 || pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0)
    return utils::Error::New(std::string("cannot make pipes: ") + std::strerror(errno));

  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    std::string s(*e);
    auto eq = s.find('=');
    // Inherited entries whose name is in `env` are dropped so the supplied value is the only one.
    if (eq != std::string::npos && env.count(s.substr(0, eq))) continue;
    envStrings.push_back(std::move(s));
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Copied because execution needs writable char pointers; these strings and envStrings must
  // outlive the spawn call.
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  // SIGPIPE is reset to default in the child, and SETPGROUP with group 0 makes the child lead its
  // own group so kill(-pid) reaches anything it starts.
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return utils::Error::New("cannot start " + argv[0] + ": " + std::strerror(rc));
  // The parent closes the child's ends, otherwise reads would never see end-of-file when the child
  // exits.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);
  // Non-blocking so a full input pipe does not stall the loop while output is waiting.
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  // With no input, closing at once gives the child end-of-file on its standard input.
  if (input.empty()) in.CloseEnd(1);

  ProcessResult res;
  size_t written = 0;
  bool timedOut = false;
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[3];
    int nf = 0;
    int iIn = -1, iOut = -1, iErr = -1;
    if (in.fd[1] >= 0) { iIn = nf; fds[nf++] = {in.fd[1], POLLOUT, 0}; }
    if (out.fd[0] >= 0) { iOut = nf; fds[nf++] = {out.fd[0], POLLIN, 0}; }
    if (err.fd[0] >= 0) { iErr = nf; fds[nf++] = {err.fd[0], POLLIN, 0}; }
    // Waits at most one second per pass, so the deadline is rechecked at least that often.
    int pr = poll(fds, static_cast<nfds_t>(nf), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    if (iIn >= 0 && fds[iIn].revents) {
      ssize_t w = write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A write error other than EAGAIN abandons the rest of the input and closes the pipe.
      if (w < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) in.CloseEnd(1);
    }
    char buf[4096];
    auto drain = [&](int idx, Pipe& p, std::string& dst) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = read(p.fd[0], buf, sizeof buf);
      if (r > 0) {
        // Past 16 MiB, reads continue so the child is not blocked, but the bytes are discarded.
        if (dst.size() < (16u << 20)) dst.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        p.CloseEnd(0);
      }
    };
    drain(iOut, out, res.out);
    drain(iErr, err, res.err);
  }
  int status = 0;
  // After the pipes close the child may still be running, so it is polled every 2 ms until it
  // exits or the deadline passes.
  while (!timedOut) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    usleep(2000);
  }
  if (timedOut) {
    // Kills the group, then the pid itself, and reaps it so no zombie remains.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timedOut) return utils::Error::New(argv[0] + " did not finish in time");
  res.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

}  // namespace vault::internal
