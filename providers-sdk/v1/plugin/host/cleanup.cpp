#include "providers-sdk/v1/plugin/host/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "utils/sync.h"
#include "utils/thread.h"

namespace plugin::host {
namespace {

struct Entry {
  pid_t pid = -1;
  std::string dir;
  std::vector<std::string> sockets;
};

// The providers alive now, by handle.
struct Registry {
  utils::Mutex mu;
  std::map<int, Entry> table SYNC_GUARDED_BY(mu);
  int next_handle SYNC_GUARDED_BY(mu) = 1;
  // Set when the clean-up's thread could not start: nothing would end a provider on a signal.
  utils::Error failure SYNC_GUARDED_BY(mu);
};

Registry& Providers() {
  static Registry registry;
  return registry;
}

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

void InstallTerminationCleanup(void (*onSignal)(int)) {
  static std::once_flag once;
  std::call_once(once, [onSignal] {
    sigset_t set = Signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    auto thread = utils::StartThread([set, onSignal] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      if (onSignal) onSignal(sig);
      EndAllProviders();
      _exit(128 + sig);
    });
    if (thread) {
      thread->detach();
      return;
    }
    // Blocked signals with nobody waiting for them would not stop the host at all: they act as
    // before, and no provider is started (see ReserveProvider).
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    Registry& reg = Providers();
    utils::MutexLock lock(reg.mu);
    reg.failure = thread.error();
  });
}

// The table stays locked: no provider is started or forgotten from here on.
void EndAllProviders() SYNC_NO_ANALYSIS {
  Registry& reg = Providers();
  reg.mu.lock();
  for (auto& [handle, e] : reg.table) {
    (void)handle;
    EndProcess(e.pid);
    for (const auto& s : e.sockets) ::unlink(s.c_str());
    if (!e.dir.empty()) RemoveFolder(e.dir);
  }
}

int RegisterProvider(pid_t pid, const std::string& socket_dir) {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  int h = reg.next_handle++;
  reg.table[h] = Entry{pid, socket_dir, {}};
  return h;
}

utils::Expected<int> ReserveProvider() {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  if (reg.failure) return reg.failure;
  int h = reg.next_handle++;
  reg.table[h] = Entry{};
  return h;
}

int MakeProviderFolder(int handle, std::string* tmpl) {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  if (!::mkdtemp(tmpl->data())) return errno;
  auto it = reg.table.find(handle);
  if (it != reg.table.end()) it->second.dir = *tmpl;
  return 0;
}

// The child leaves the table locked: it only runs the provider or ends, and its copy of the lock
// is never used.
pid_t ForkProvider(int handle) SYNC_NO_ANALYSIS {
  Registry& reg = Providers();
  reg.mu.lock();
  pid_t pid = ::fork();
  if (pid == 0) return 0;
  const int e = errno;
  if (pid > 0) {
    auto it = reg.table.find(handle);
    if (it != reg.table.end()) it->second.pid = pid;
  }
  reg.mu.unlock();
  errno = e;
  return pid;
}

std::vector<std::string> RegisteredFolders() {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  std::vector<std::string> out;
  for (const auto& [handle, e] : reg.table) {
    (void)handle;
    if (!e.dir.empty()) out.push_back(e.dir);
  }
  return out;
}

void SetProviderSocket(int handle, const std::string& socket_path) { AddHostSocket(handle, socket_path); }

void AddHostSocket(int handle, const std::string& socket_path) {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  auto it = reg.table.find(handle);
  if (it != reg.table.end()) it->second.sockets.push_back(socket_path);
}

void UnregisterProvider(int handle) {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  reg.table.erase(handle);
}

bool EndProcess(pid_t pid) {
  if (pid <= 0) return true;
  auto reaped = [pid](std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      int ws = 0;
      pid_t r = ::waitpid(pid, &ws, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  if (reaped(std::chrono::milliseconds(0))) return true;
  ::kill(pid, SIGTERM);
  if (reaped(std::chrono::milliseconds(500))) return true;
  ::kill(pid, SIGKILL);
  return reaped(std::chrono::seconds(5));
}

void RemoveFolder(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

std::string SocketFolderPrefix(pid_t pid) { return "vq-plugin-" + std::to_string(pid) + "-"; }

namespace {

constexpr std::string_view kFolderStart = "vq-plugin-";

// The host process id in a socket folder's name, or 0 when the name is not one of ours.
pid_t FolderOwner(std::string_view name) {
  if (name.substr(0, kFolderStart.size()) != kFolderStart) return 0;
  name.remove_prefix(kFolderStart.size());
  auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 6) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Whether a process still listens on the Unix socket at `path`.
bool Served(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: keep the folder
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int e = errno;
  ::close(fd);
  return rc == 0 || (e != ECONNREFUSED && e != ENOENT);
}

// Whether an entry of a stale folder is one a host leaves there: a socket, or the empty file of
// a callback socket's name that was never bound (mkstemp's "hostcb" file). Anything else, a file
// with content above all, is not a host's, and keeps the whole folder.
bool LeftByHost(const std::string& entry, const struct stat& es) {
  if (S_ISSOCK(es.st_mode)) return true;
  return S_ISREG(es.st_mode) && es.st_size == 0 && es.st_nlink == 1 && entry.rfind("hostcb", 0) == 0;
}

// Removes one stale folder through descriptors, so that nothing swapped in meanwhile for a
// symbolic link leads elsewhere. Only sockets and empty "hostcb" files directly in it go.
bool RemoveStaleFolder(int base_fd, const std::string& base, const std::string& name) {
  int fd = ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
    ::close(fd);
    return false;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a socket
  bool foreign = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat es {};
    if (::fstatat(fd, entry.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!LeftByHost(entry, es)) {
      foreign = true;
      continue;
    }
    entries.emplace_back(entry, S_ISSOCK(es.st_mode));
  }
  bool live = false;
  for (const auto& [entry, sock] : entries) live = live || (sock && Served(base + "/" + name + "/" + entry));
  if (!live && !foreign) {
    for (const auto& [entry, sock] : entries) ::unlinkat(fd, entry.c_str(), 0);
  }
  ::closedir(d);
  return !live && !foreign && ::unlinkat(base_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

int SweepSocketFolders(const std::string& base) {
  int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return 0;
  DIR* d = ::fdopendir(base_fd);
  if (!d) {
    ::close(base_fd);
    return 0;
  }
  std::vector<std::string> stale;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    pid_t owner = FolderOwner(name);
    if (owner <= 0 || owner == ::getpid()) continue;
    struct stat st {};
    if (::fstatat(base_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (ProcessExists(owner)) continue;
    stale.push_back(std::move(name));
  }
  int removed = 0;
  for (const auto& name : stale) removed += RemoveStaleFolder(base_fd, base, name);
  ::closedir(d);  // closes base_fd
  return removed;
}

}  // namespace plugin::host
