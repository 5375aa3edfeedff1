/*
 * Path helpers and file access for credential key files. Clean works on the text alone and never
 * consults the file system; Dir and Join are built on it. UserHomeDir asks the user database,
 * growing its buffer as needed, and Read opens, checks and reads a file within a size limit.
 */
#include "providers-sdk/v1/inventory/keyfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace inventory::keyfile {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  // r is the read position in the input. dotdot marks how far back a ".." may remove: past the
  // root slash, or past leading ".." elements that a relative path has to keep.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // Examples: "a/b/../c" backs up from "a/b" to "a" and gives "a/c"; "../x" keeps its "..";
      // "/.." stays "/"; "a/.." empties out and becomes ".".
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous slash.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash is kept in the substring so that "/x" gives "/"; a name without any slash becomes
  // Clean("") and gives ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return Clean(b);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return Clean(joined);
}

utils::Expected<std::string> UserHomeDir() {
  const uid_t uid = getuid();
  // sysconf returns -1 when it has no size hint, and 4096 bytes are used then. On ERANGE the
  // buffer doubles, for at most eight tries.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (int attempt = 0; attempt < 8; ++attempt) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) {
      return utils::Error::New("cannot look up user id " + std::to_string(uid) + ": " + std::strerror(rc));
    }
    if (found == nullptr) return utils::Error::New("cannot look up user id " + std::to_string(uid) + ": no such user");
    return std::string(pw.pw_dir ? pw.pw_dir : "");
  }
  return utils::Error::New("cannot look up user id " + std::to_string(uid) + ": entry too large");
}

utils::Expected<std::string> Read(const std::string& path, size_t maxSize) {
  const std::string failure = "cannot read credential: " + path;
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return utils::WithCause(failure, utils::Error::New(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  struct stat st{};
  if (fstat(fd, &st) != 0) return utils::WithCause(failure, utils::Error::New(std::strerror(errno)));
  // The checks use fstat on the opened descriptor rather than stat on the path, so they apply to
  // the file that is actually read.
  if (!S_ISREG(st.st_mode)) return utils::Error::New(failure + ": not a regular file");
  const std::string tooLarge = failure + ": larger than " + std::to_string(maxSize) + " bytes";
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSize) return utils::Error::New(tooLarge);

  // The size may change while reading: never take more than the limit.
  std::string out;
  // Reading into maxSize + 1 bytes catches a file that grew past the limit after fstat: got then
  // exceeds maxSize and the read fails.
  out.resize(maxSize + 1);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // An interrupted read is retried, and n == 0 means end of file.
      if (errno == EINTR) continue;
      return utils::WithCause(failure, utils::Error::New(std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > maxSize) return utils::Error::New(tooLarge);
  out.resize(got);
  return out;
}

}  // namespace inventory::keyfile
