#include "providers-sdk/v1/plugin/host/cleanup.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/sync.h"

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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onSignal] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      if (onSignal) onSignal(sig);
      // The table stays locked: no provider is started or forgotten from here on.
      Registry& reg = Providers();
      reg.mu.lock();
      for (auto& [handle, e] : reg.table) {
        (void)handle;
        EndProcess(e.pid);
        for (const auto& s : e.sockets) ::unlink(s.c_str());
        if (!e.dir.empty()) RemoveFolder(e.dir);
      }
      _exit(128 + sig);
    }).detach();
  });
}

int RegisterProvider(pid_t pid, const std::string& socket_dir) {
  Registry& reg = Providers();
  utils::MutexLock lock(reg.mu);
  int h = reg.next_handle++;
  reg.table[h] = Entry{pid, socket_dir, {}};
  return h;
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

}  // namespace plugin::host
