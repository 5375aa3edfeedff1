// Start-up of the provider binary beside a bare gRPC synchronous server on a Unix socket, in one
// run, alternating: the time from exec to the handshake line on standard output (the host's
// wait), and, to split it, the time from exec to the end of a run that stops right in main (the
// provider's "-help", the bare server's "--exit"): the dynamic loader and the static
// initialisers of every linked library, and process exit. The rest of each start-up is main's
// own work up to the line. The bare server (one method, nothing else) is also run with the
// serving layer's health and reflection services, which the provider starts too.
// Last, the dynamic loader's own count of its start-up time (LD_DEBUG=statistics, in TSC cycles
// turned into milliseconds) and the number of shared objects each program loads.
// The provider is also run as built without its builtin tables (it builds them right after its
// handshake line), and the tables' build is timed in this process too, for what building them
// costs before the line (the aim: at most 2 ms).
// --other runs one more provider binary in the same alternation (e.g. an earlier build), with its
// own ratio, for a before/after figure from one run.
// Every program runs from a copy written once into a private folder, as an installed program is
// written: a file the linker has just written sits in the page cache in small pieces, and costs
// a large program more page faults at start than the same file copied (or installed) does. So
// all programs start from files in the same state; --as-built runs them where they were built.
//   bench_startup [--provider PATH] [--provider-no-tables PATH] [--bare PATH]
//                 [--bare-services PATH] [--other PATH] [--rounds N] [--as-built]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <x86intrin.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "llx/builtins/builtins.h"
#include "providers-sdk/v1/plugin/handshake.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Copies the program at `path` into `dir` with plain writes, under the name `name`; the copy's
// path, or empty on failure.
std::string CopyProgram(const std::string& path, const std::string& dir, const std::string& name) {
  const std::string to = dir + "/" + name;
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    ::close(in);
    return {};
  }
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  ok = ::close(out) == 0 && ok;
  return ok ? to : std::string();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The child's processor time and page faults.
struct Usage {
  double cpu_ms = 0;
  double faults = 0;
};

// What the running process `pid` has used so far: page faults from /proc/PID/stat, processor
// time from the scheduler's count of each of its threads.
Usage LiveUsage(pid_t pid) {
  Usage u;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces): state is field 3, minflt 10, majflt 12.
  auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(text.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(in)), std::istream_iterator<std::string>());
    if (f.size() > 9) u.faults = std::strtod(f[7].c_str(), nullptr) + std::strtod(f[9].c_str(), nullptr);
  }
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(base + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) u.cpu_ms += ns / 1e6;
  }
  return u;
}

// Starts argv with the plugin cookie and a private socket directory; when `until_line`, returns
// the milliseconds to the first line on standard output and kills the process, else the
// milliseconds to its exit. Negative on failure. `usage`, when given, receives what the child
// used up to the line, or up to its exit.
double TimeRun(const std::vector<std::string>& args, const std::string& socket_dir, bool until_line,
               const std::vector<std::string>& extra_env = {}, Usage* usage = nullptr) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PLUGIN_", 7) == 0 || std::strncmp(*e, plugin::kCookieKey, std::strlen(plugin::kCookieKey)) == 0)
      continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(plugin::kCookieKey) + "=" + plugin::kCookieValue);
  env_text.push_back("PLUGIN_PROTOCOL_VERSIONS=1");
  env_text.push_back("PLUGIN_UNIX_SOCKET_DIR=" + socket_dir);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp, argv;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto& s : args_copy) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto t0 = Clock::now();
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  double ms = -1;
  struct rusage ru {};
  if (until_line) {
    char c;
    std::string line;
    while (::read(out[0], &c, 1) == 1) {
      if (c == '\n') {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (usage) *usage = LiveUsage(pid);
        break;
      }
      line += c;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::wait4(pid, &status, 0, &ru);
    // The killed server leaves its socket file behind.
    auto bar = line.find("|unix|");
    if (bar != std::string::npos) {
      std::string path = line.substr(bar + 6);
      ::unlink(path.substr(0, path.find('|')).c_str());
    }
  } else {
    int status = 0;
    ::wait4(pid, &status, 0, &ru);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  ::close(out[0]);
  if (usage && !until_line) {
    auto tv_ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + tv.tv_usec / 1e3; };
    usage->cpu_ms = tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime);
    usage->faults = static_cast<double>(ru.ru_minflt + ru.ru_majflt);
  }
  return ms;
}

// TSC ticks per millisecond, measured against the steady clock.
double TicksPerMs() {
  auto t0 = Clock::now();
  unsigned long long c0 = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  unsigned long long c1 = __rdtsc();
  return static_cast<double>(c1 - c0) / std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct LoaderStats {
  double startup_cycles = 0;
  double relocation_cycles = 0;
  double load_cycles = 0;
  int objects = 0;
};

// Runs args (stopping in main) with the loader's statistics written to a file in dir, and reads
// them back.
LoaderStats RunWithLoaderStats(const std::vector<std::string>& args, const std::string& dir) {
  LoaderStats st;
  const std::string base = dir + "/ld";
  TimeRun(args, dir, false, {"LD_DEBUG=statistics,files", "LD_DEBUG_OUTPUT=" + base});
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().string();
    if (file.rfind(base + ".", 0) != 0) continue;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto num = [&](const char* key, double* out) {
        auto at = line.find(key);
        if (at != std::string::npos) *out = std::strtod(line.c_str() + at + std::strlen(key), nullptr);
      };
      num("total startup time in dynamic loader:", &st.startup_cycles);
      num("time needed for relocation:", &st.relocation_cycles);
      num("time needed to load objects:", &st.load_cycles);
      if (line.find("calling init:") != std::string::npos) ++st.objects;
    }
    in.close();
    ::unlink(file.c_str());
    break;
  }
  return st;
}

constexpr int kTableBuilds = 51;

// The median time to build both builtin tables afresh and check the bound one.
double TableBuildMs() {
  std::vector<double> ms;
  std::ostringstream sink;
  for (int i = 0; i < kTableBuilds; ++i) {
    auto t0 = Clock::now();
    {
      llx::builtins::BoundTable bound;
      llx::builtins::RegisterAll(bound);
      llx::builtins::GlobalTable globals;
      llx::builtins::RegisterAllGlobals(globals);
      if (!llx::builtins::ValidateBuiltins(bound, sink)) return -1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return Median(ms);
}

std::pair<size_t, size_t> TableRows() {
  return {llx::builtins::BoundFunctions().size(), llx::builtins::GlobalFunctions().Entries().size()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string provider = DEFAULT_PROVIDER, bare = DEFAULT_BARE, bare_services = DEFAULT_BARE_SERVICES;
  std::string no_tables = DEFAULT_PROVIDER_NO_TABLES;
  std::string other;
  int rounds = 30;
  bool as_built = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--as-built") as_built = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string f = argv[i];
    if (f == "--as-built") {
      --i;
      continue;
    }
    if (f == "--provider") provider = argv[i + 1];
    else if (f == "--provider-no-tables") no_tables = argv[i + 1];
    else if (f == "--bare") bare = argv[i + 1];
    else if (f == "--bare-services") bare_services = argv[i + 1];
    else if (f == "--other") other = argv[i + 1];
    else if (f == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  char tmpl[] = "/tmp/startupXXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string other_label = other;
  std::vector<std::string> copies;
  if (!as_built) {
    for (auto* prog : {&provider, &no_tables, &bare, &bare_services, &other}) {
      if (prog->empty()) continue;
      std::string copy = CopyProgram(*prog, dir, "prog" + std::to_string(copies.size()));
      if (copy.empty()) {
        std::fprintf(stderr, "cannot copy %s into %s\n", prog->c_str(), dir.c_str());
        return 1;
      }
      copies.push_back(copy);
      *prog = copy;
    }
  }

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool until_line;
    std::vector<double> ms;
    std::vector<double> cpu_ms = {};
    std::vector<double> faults = {};
  };
  std::vector<Case> cases = {
      {"provider: exec to handshake line", {provider}, true, {}},
      {"bare server: exec to line", {bare}, true, {}},
      {"bare server + health, reflection: exec to line", {bare_services}, true, {}},
      {"provider: exec to exit in main (-help)", {provider, "-help"}, false, {}},
      {"bare server: exec to exit in main (--exit)", {bare, "--exit"}, false, {}},
      {"bare server + health, reflection: exit in main", {bare_services, "--exit"}, false, {}},
      {"provider without builtin tables: exec to line", {no_tables}, true, {}},
  };
  if (!other.empty()) cases.push_back({"other provider (--other): exec to line", {other}, true, {}});
  // One warm-up round (page cache), then rounds alternating over the cases, forwards in even
  // rounds and backwards in odd ones: a run right after another is measurably slower than one
  // after a pause, and no case should always hold the same place.
  for (int r = -1; r < rounds; ++r) {
    for (size_t k = 0; k < cases.size(); ++k) {
      auto& c = cases[(r % 2 == 0) ? k : cases.size() - 1 - k];
      Usage u;
      double ms = TimeRun(c.args, dir, c.until_line, {}, &u);
      if (ms < 0) {
        std::fprintf(stderr, "%s: failed\n", c.name);
        return 1;
      }
      if (r >= 0) {
        c.ms.push_back(ms);
        c.cpu_ms.push_back(u.cpu_ms);
        c.faults.push_back(u.faults);
      }
    }
  }
  const double ticks = TicksPerMs();
  LoaderStats lp = RunWithLoaderStats({provider, "-help"}, dir);
  LoaderStats lb = RunWithLoaderStats({bare, "--exit"}, dir);
  for (const auto& copy : copies) ::unlink(copy.c_str());
  ::rmdir(dir.c_str());

  // Processor time and page faults do not count waiting for a processor: on a busy machine they
  // show what each start costs when the wall-clock times are noisy.
  std::printf("rounds: %d, programs run %s, medians (wall clock; the process's processor time and page faults)\n",
              rounds, as_built ? "where they were built" : "from fresh copies");
  for (const auto& c : cases) {
    std::printf("  %-50s %7.1f ms  (cpu %5.1f ms, %4.0f faults)\n", c.name, Median(c.ms), Median(c.cpu_ms),
                Median(c.faults));
  }
  const double p = Median(cases[0].ms), b = Median(cases[1].ms), bhr = Median(cases[2].ms);
  const double pm = Median(cases[3].ms), bm = Median(cases[4].ms), bhrm = Median(cases[5].ms);
  std::printf("ratio provider / bare server: %.2fx (goal: at most 1.1x)\n", p / b);
  if (!other.empty()) {
    std::printf("ratio other provider / bare server: %.2fx (%s)\n", Median(cases[7].ms) / b, other_label.c_str());
  }
  std::printf("of the %.1f ms over the bare server:\n", p - b);
  std::printf("  loading and static initialisation (exit-in-main runs):  %6.1f ms\n", pm - bm);
  std::printf("  health and reflection services, in main:                %6.1f ms\n", (bhr - bhrm) - (b - bm));
  std::printf("  the rest of main up to the line:                        %6.1f ms\n", (p - pm) - (bhr - bhrm));
  const double nt = Median(cases[6].ms);
  std::printf("builtin tables: provider %.1f ms, without them %.1f ms: %+.1f ms (aim: at most 2 ms)\n", p, nt,
              p - nt);
  std::printf("  the build alone, in this process (median of %d): %.3f ms for %zu bound rows and %zu globals\n",
              kTableBuilds, TableBuildMs(), TableRows().first, TableRows().second);
  std::printf("dynamic loader (its own count, one run each):\n");
  for (const auto& [name, st] : {std::pair<const char*, LoaderStats>{"provider", lp}, {"bare server", lb}}) {
    std::printf("  %-12s %3d objects initialised, loader %6.1f ms (loading %5.1f, relocation %5.1f)\n", name,
                st.objects, st.startup_cycles / ticks, st.load_cycles / ticks, st.relocation_cycles / ticks);
  }
  return 0;
}
