/*
 * Reads whole inputs up to a byte cap, and finds and loads the resource schema. ReadInput opens
 * the path without blocking and checks its kind with fstat. It refuses an oversized regular file
 * before reading and gives a named pipe a bounded wait for a writer. It then switches back to
 * blocking reads until end of file. LoadSchema reads through ReadInput, turns protobuf JSON into
 * bytes, unmarshals a Schema and merges it into the catalogue.
 */
#include "tools/vq/input.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proto/runtime/vt.h"
#include "resources.vt.h"

namespace vq {
namespace {

// The file system of anonymous pipes (a `|` or `<(...)`): their writer exists as long as the
// pipe does, unlike a named pipe's.
constexpr long kPipeFsMagic = 0x50495045;

utils::Error errnoText(int e) { return utils::Error::New(std::strerror(e)); }

// Closes only descriptors it opened itself; standard input (own false) is left open.
struct Fd {
  int fd = -1;
  bool own = false;
  ~Fd() {
    if (own && fd >= 0) ::close(fd);
  }
};

// Waits until the pipe has data or its writer is gone; false on timeout (-1: wait for ever).
bool waitReadable(int fd, int timeoutMs) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    // Other poll errors count as readable, so the read that follows reports the actual error.
    if (errno != EINTR) return true;  // the read that follows tells what is wrong
  }
}

}  // namespace

std::string SizeText(size_t bytes) {
  // Only exact multiples get a unit: 64 << 20 gives "64 MiB", while 1536 gives "1536 bytes".
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

utils::Expected<std::string> ReadInput(const std::string& path, size_t maxBytes) {
  Fd in;
  if (path == "-") {
    in.fd = 0;
  } else {
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever.
    in.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in.fd < 0) return errnoText(errno);
    in.own = true;
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return errnoText(errno);
  if (S_ISDIR(st.st_mode)) return errnoText(EISDIR);
  // Standard input may also be a terminal (or any stream vq was given); the cap bounds it.
  if (in.own && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
    return utils::Error::New("not a regular file or a pipe");
  const auto tooLarge = [&] { return utils::Error::New("larger than " + SizeText(maxBytes)); };
  // The early check only spares a pointless read; the read loop still enforces the cap if the file
  // grows.
  if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge();
  if (S_ISFIFO(st.st_mode) && in.own) {
    struct statfs fs {};
    // A failed fstatfs counts the pipe as named, so it still gets the bounded wait.
    bool named = ::fstatfs(in.fd, &fs) != 0 || fs.f_type != kPipeFsMagic;
    if (named && !waitReadable(in.fd, kPipeWriterWaitMs))
      return utils::Error::New("nobody writes to the pipe (waited " + std::to_string(kPipeWriterWaitMs / 1000) + " s)");
    int flags = ::fcntl(in.fd, F_GETFL);
    // Blocking reads from here on; if F_GETFL fails, the EAGAIN branch below still waits for data.
    if (flags >= 0) (void)::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    // Asks for at most one byte past the cap, so going over is detectable: with maxBytes 10 and
    // nothing read yet, want is 11.
    size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    ssize_t n = ::read(in.fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      (void)waitReadable(in.fd, -1);
      continue;
    }
    if (n < 0) return errnoText(errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) return tooLarge();
  }
  return out;
}

std::string SelfDir() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so only n bytes are used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string DefaultSchemaPath() {
  const std::string dir = SelfDir();
  // An unknown folder yields no schema path, so the caller falls back.
  if (dir == ".") return "";
  // The parent is dir cut at its last slash: /opt/x/bin gives /opt/x, and with no slash it is
  // empty.
  std::string parent = dir.substr(0, dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
  for (const std::string& p :
       {dir + "/fortios.schema.json", parent + "/share/fortios-provider/fortios.schema.json"}) {
    if (::access(p.c_str(), F_OK) == 0) return p;
  }
  return "";
}

utils::Error LoadSchema(const std::string& path, resources::Catalogue& into) {
  auto text = ReadInput(path, kMaxSchemaBytes);
  if (!text) return utils::Error::New("cannot read schema " + path + ": " + text.error().Message());
  // Registers the generated resources types before BytesFromJson looks up Schema by its full name.
  vt::gen::Register_resources_proto();
  std::string bytes;
  if (auto err = vt::BytesFromJson(kelvor::resources::Schema::kFullName, *text, &bytes))
    return utils::Error::New("cannot parse schema " + path + ": " + err.Message());
  kelvor::resources::Schema schema;
  if (auto err = schema.UnmarshalVT(bytes)) return utils::Error::New("cannot parse schema " + path + ": " + err.Message());
  resources::Catalogue other(std::move(schema));
  into.Add(&other);
  return {};
}

}  // namespace vq
