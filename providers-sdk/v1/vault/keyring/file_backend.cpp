// The "file" backend: one JWE file per item in a directory of its own (mode 0700), each file
// mode 0600, written to a fresh file created exclusively and then renamed into place.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/jwe.h"
#include "utils/json.h"

namespace vault::keyring {

namespace {

// The 16 MiB cap (16 << 20 = 16,777,216 bytes) is checked twice in ReadItemFile: against the size
// fstat reports and against the bytes actually read, because the file can grow between the two.
constexpr size_t kMaxFile = 16u << 20;

// HOME wins when it is set and non-empty; otherwise the password database entry for the real user
// id is used. An empty result makes OpenFile refuse a "~/" directory.
std::string HomeDir() {
  if (const char* h = getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// The message takes errno at the moment of the call, so it must be built before any later call
// such as close or unlink can overwrite errno; Set builds its errors first for this reason.
utils::Error Sys(const std::string& what) { return utils::Error::New(what + ": " + std::strerror(errno)); }

// Creates every prefix that ends before a "/" and then the whole path, each with mode 0700,
// tolerating EEXIST. For "/a/b" the search starts at index 1, so "/" alone is skipped and "/a"
// then "/a/b" are created; for "a/b" it creates "a", then "a/b". Directories that already exist
// keep their own modes.
utils::Error MakeDirs(const std::string& dir) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return Sys("mkdir " + cur);
  }
  return {};
}

// Gives the UTC time as year-month-day hour:minute:second, nine digits of nanoseconds, then "+0000
// UTC". The nanoseconds are the epoch count modulo one billion: a moment half a second past a
// whole second prints ".500000000". Set passes this text as the "created" header value.
std::string NowText() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} +0000 UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
}

// An item file: opened without following a link and without waiting on a FIFO, a regular file
// only, no larger than kMaxFile. Any other kind of file in its place fails the read.
utils::Expected<std::string> ReadItemFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file becomes ErrKeyNotFound, which KeyringVault::Get reports as
    // ErrSecretNotFound. Permission errors, and ELOOP from a symbolic link, surface as system
    // errors instead.
    if (errno == ENOENT) return ErrKeyNotFound();
    return Sys("open keyring file");
  }
  // Closes the descriptor on every return after a successful open, including the early error
  // returns below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // The checks use fstat on the open descriptor, not the path, so they apply to the very file that
  // is then read.
  if (fstat(fd, &st) != 0) return Sys("stat keyring file");
  if (!S_ISREG(st.st_mode)) return utils::Error::New("keyring file " + utils::JSONString(path) + " is not a regular file");
  const auto tooLarge = [] { return utils::Error::New("keyring file too large"); };
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFile) return tooLarge();
  std::string token;
  char buf[8192];
  // Reads to end of file, retrying on EINTR. The running size check stops a file that grew after
  // fstat as soon as its content passes kMaxFile.
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Sys("read keyring file");
    }
    if (r == 0) break;
    token.append(buf, static_cast<size_t>(r));
    if (token.size() > kMaxFile) return tooLarge();
  }
  return token;
}

// Holds the directory and the password function; the password is asked for at most once per
// successful prompt, then cached and wiped in the destructor.
class FileKeyring final : public Keyring {
 public:
  FileKeyring(std::string dir, PasswordFunc pf) : dir_(std::move(dir)), passwordFunc_(std::move(pf)) {}
  ~FileKeyring() override {
    if (password_) internal::Wipe(*password_);
  }

  std::string Backend() const override { return "file"; }

  utils::Expected<Item> Get(const Context&, const std::string& key) override {
    auto name = FileName(key);
    if (!name) return name.error();
    // The file is read before the password is requested, so a missing item answers not-found
    // without prompting for a passphrase.
    auto token = ReadItemFile(dir_ + "/" + *name);
    if (!token) return token.error();
    auto pw = Password();
    if (!pw) return pw.error();
    auto payload = JweDecrypt(**pw, *token);
    if (!payload) return payload.error();
    internal::SecretBytes plain(std::move(*payload));
    // Parsing with exceptions off turns malformed JSON into a discarded value instead of throwing.
    auto j = nlohmann::json::parse(plain.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return utils::Error::New("invalid keyring item");
    // Declared after j, so on every return below, errors included, the string values of the parsed
    // item are overwritten before j is destroyed.
    struct WipeStrings {
      nlohmann::json& j;
      ~WipeStrings() {
        for (auto& [k, v] : j.items())
          if (v.is_string()) internal::Wipe(v.get_ref<std::string&>());
      }
    } wipe{j};
    // A missing or non-string field reads as "". A file without "Key" therefore fails the key
    // check below, since FileName never accepts an empty key.
    auto str = [&](const char* k) {
      auto f = j.find(k);
      return f != j.end() && f->is_string() ? f->get<std::string>() : std::string();
    };
    Item it;
    it.Key = str("Key");
    // The key is inside the encrypted payload, the file name is not: a file copied over another
    // one decrypts fine but belongs to another key.
    if (it.Key != key) {
      return utils::Error::New(fmt::format("keyring file for {} holds the item {}: refused as tampered",
                                           utils::JSONString(key), utils::JSONString(it.Key)));
    }
    it.Label = str("Label");
    it.Description = str("Description");
    std::string data = str("Data");
    // The Base64 text copy of the data is wiped whether or not it decodes.
    auto d = utils::Base64Decode(data);
    internal::Wipe(data);
    if (!d) return utils::Error::New("invalid keyring item");
    it.Data = std::move(*d);
    return it;
  }

  // The password is obtained before anything touches the directory, so a refused or failed prompt
  // leaves the store unchanged.
  utils::Error Set(const Context&, const Item& item) override {
    auto name = FileName(item.Key);
    if (!name) return name.error();
    auto pw = Password();
    if (!pw) return pw.error();
    nlohmann::json j = {{"Key", item.Key},
                        {"Data", utils::Base64Encode(item.Data)},
                        {"Label", item.Label},
                        {"Description", item.Description},
                        {"KeychainNotTrustApplication", false},
                        {"KeychainNotSynchronizable", false}};
    // The replace handler substitutes invalid UTF-8 in Key, Label or Description instead of
    // throwing. Data is Base64, so its bytes always survive.
    internal::SecretBytes payload(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The Base64 copy of the data inside j is wiped once the payload holds its own serialised
    // copy.
    internal::Wipe(j["Data"].get_ref<std::string&>());
    auto token = JweEncrypt(**pw, payload.str(), NowText());
    if (!token) return token.error();
    // Each write uses a fresh random suffix on a hidden ".<name>.tmp-" file beside the item.
    // O_EXCL with O_NOFOLLOW below makes creation fail if anything, including a link, already sits
    // at that name.
    auto suffix = internal::RandomBytes(8);
    if (!suffix) return suffix.error();
    std::string tmp = dir_ + "/." + *name + ".tmp-" + internal::Hex(*suffix);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Sys("create keyring file");
    size_t off = 0;
    // Loops over partial writes and EINTR. On a real error the error is built first, then the
    // descriptor is closed and the temporary file removed.
    while (off < token->size()) {
      ssize_t w = write(fd, token->data() + off, token->size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        auto err = Sys("write keyring file");
        close(fd);
        unlink(tmp.c_str());
        return err;
      }
      off += static_cast<size_t>(w);
    }
    // fsync puts the data on disk before the rename can make it visible, and a failing close
    // counts as a failed write too.
    if (fsync(fd) != 0 || close(fd) != 0) {
      auto err = Sys("write keyring file");
      unlink(tmp.c_str());
      return err;
    }
    // rename replaces an existing item file in one step, so a reader sees either the old file or
    // the complete new one; on failure the temporary file is removed.
    if (rename(tmp.c_str(), (dir_ + "/" + *name).c_str()) != 0) {
      auto err = Sys("write keyring file");
      unlink(tmp.c_str());
      return err;
    }
    return {};
  }

  // The key with "/" and "%" written as "%2f" and "%25"; keys that would name no proper file
  // ("", ".", "..", or holding a NUL) are refused.
  static utils::Expected<std::string> FileName(const std::string& key) {
    if (key.empty() || key == "." || key == "..") return utils::Error::New("invalid secret key for the file keyring");
    std::string out;
    for (char c : key) {
      if (c == '\0') return utils::Error::New("invalid secret key for the file keyring");
      if (c == '/') {
        out += "%2f";
      } else if (c == '%') {
        out += "%25";
      } else {
        out += c;
      }
    }
    // The 200-character limit applies to the escaped name. A key of 100 "/" characters becomes 300
    // characters and is refused. Escaping "%" keeps names distinct: "a/b" becomes "a%2fb", while
    // "a%2fb" becomes "a%252fb".
    if (out.size() > 200) return utils::Error::New("secret key too long for the file keyring");
    return out;
  }

 private:
  // Returns the cached password when there is one; otherwise it prompts. A failed prompt is not
  // cached, so the next call prompts again.
  utils::Expected<const std::string*> Password() {
    if (password_) return &*password_;
    if (!passwordFunc_) return utils::Error::New("no password function for the file keyring");
    auto pw = passwordFunc_(fmt::format("Enter passphrase to unlock {}", utils::JSONString(dir_)));
    if (!pw) return pw.error();
    // Without a password the files would be encrypted under a key anyone can derive.
    if (pw->empty()) return utils::Error::New("the encrypted-file store needs a password: set the vault option \"password\"");
    password_ = std::move(*pw);
    return &*password_;
  }

  std::string dir_;
  PasswordFunc passwordFunc_;
  std::optional<std::string> password_;
};

}  // namespace

// Accepts a directory owned by the effective user or by root (uid 0) whose group and other write
// bits are clear. Mode 040775 masks to 0775 and is refused with "0775" in the message.
utils::Error CheckDirOwnership(const std::string& dir, const struct stat& st) {
  // Whoever else may write here can delete items or put other files in their place.
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return utils::Error::New(fmt::format("bad ownership of the keyring directory {}: owned by user id {}, not by this user",
                                         utils::JSONString(dir), st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return utils::Error::New(fmt::format("bad permissions of the keyring directory {}: mode {:04o} lets other users write; "
                                         "remove their write permission (chmod go-w)",
                                         utils::JSONString(dir), st.st_mode & 07777));
  }
  return {};
}

utils::Expected<std::unique_ptr<Keyring>> OpenFile(const Config& cfg) {
  std::string dir = cfg.FileDir;
  if (dir.empty()) return utils::Error::New("No directory provided for file keyring");
  // Only a leading "~/" is expanded. With HOME "/home/u", the default "~/.kelvor/" becomes
  // "/home/u/.kelvor" once the trailing slashes are stripped; a bare "/" is kept.
  if (dir.rfind("~/", 0) == 0) {
    std::string home = HomeDir();
    if (home.empty()) return utils::Error::New("cannot find the home directory");
    dir = home + dir.substr(1);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  // stat follows symbolic links. ENOENT creates the directory with MakeDirs; any other stat
  // failure is returned. An existing path must be a directory that passes CheckDirOwnership.
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Sys("stat " + dir);
    if (auto err = MakeDirs(dir)) return err;
  } else if (!S_ISDIR(st.st_mode)) {
    return utils::Error::New(dir + " is not a directory");
  } else if (auto err = CheckDirOwnership(dir, st)) {
    return err;
  }
  return std::unique_ptr<Keyring>(new FileKeyring(dir, cfg.FilePasswordFunc));
}

}  // namespace vault::keyring
