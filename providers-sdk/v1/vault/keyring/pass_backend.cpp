// The "pass" backend: each item is one entry of the pass password store, named by the service
// name, "/" and the item's key, holding the item as JSON (data in Base64, so any bytes survive).
// The program runs without a shell; the item goes through its standard input, never through its
// arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/keys.h"
#include "providers-sdk/v1/vault/internal/process.h"
#include "providers-sdk/v1/vault/keyring/backend.h"
#include "utils/json.h"

namespace vault::keyring {

namespace {

// Caps each run of pass at 30 seconds unless the context's deadline is earlier.
constexpr auto kDefaultLimit = std::chrono::seconds(30);

// PASSWORD_STORE_DIR wins when non-empty, then HOME plus "/.password-store". An empty result makes
// PassAvailable false and OpenPass fail.
std::string StoreDir() {
  if (const char* d = getenv("PASSWORD_STORE_DIR"); d && *d) return d;
  if (const char* h = getenv("HOME"); h && *h) return std::string(h) + "/.password-store";
  return {};
}

// Splits PATH at ":" and skips empty entries. For "/usr/bin::/bin" it checks "/usr/bin/pass" and
// then "/bin/pass", and answers true at the first executable one.
bool InPath(const std::string& prog) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::chrono::steady_clock::time_point DeadlineOf(const Context& ctx) {
  auto limit = std::chrono::steady_clock::now() + kDefaultLimit;
  if (auto d = ctx.Deadline()) return std::min(limit, *d);
  return limit;
}

class PassKeyring final : public Keyring {
 public:
  PassKeyring(std::string service, std::string dir) : service_(std::move(service)), dir_(std::move(dir)) {}
  std::string Backend() const override { return "pass"; }

  utils::Expected<Item> Get(const Context& ctx, const std::string& key) override {
    auto name = Entry(key);
    if (!name) return name.error();
    struct stat st {};
    // lstat does not follow links, so a missing entry, a symbolic link or any non-regular file
    // answers not-found without running pass.
    if (lstat((dir_ + "/" + *name + ".gpg").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ErrKeyNotFound();
    // PASSWORD_STORE_DIR is set to dir_, so pass reads the same store the lstat check looked at.
    auto res = internal::RunProcess({"pass", "show", "--", *name}, {{"PASSWORD_STORE_DIR", dir_}}, "",
                                    DeadlineOf(ctx));
    if (!res) return res.error();
    internal::SecretBytes out(std::move(res->out));
    // Only the exit status and stderr go to the debug log; the entry's output is never logged.
    if (res->exit_status != 0) {
      logger::Debug().Int("status", res->exit_status).Str("stderr", res->err).Msg("pass show failed");
      return utils::Error::New("pass could not read the entry");
    }
    auto j = nlohmann::json::parse(out.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return utils::Error::New("invalid keyring item in pass entry");
    auto str = [&](const char* k) {
      auto f = j.find(k);
      return f != j.end() && f->is_string() ? f->get<std::string>() : std::string();
    };
    Item it;
    // The key comes from the request, not from the entry's JSON.
    it.Key = key;
    it.Label = str("Label");
    it.Description = str("Description");
    std::string data = str("Data");
    auto d = utils::Base64Decode(data);
    internal::Wipe(data);
    // Every string value of the parsed entry is wiped before either return below.
    for (auto& [k, v] : j.items())
      if (v.is_string()) internal::Wipe(v.get_ref<std::string&>());
    if (!d) return utils::Error::New("invalid keyring item in pass entry");
    it.Data = std::move(*d);
    return it;
  }

  utils::Error Set(const Context& ctx, const Item& item) override {
    auto name = Entry(item.Key);
    if (!name) return name.error();
    nlohmann::json j = {{"Key", item.Key},
                        {"Data", utils::Base64Encode(item.Data)},
                        {"Label", item.Label},
                        {"Description", item.Description}};
    internal::SecretBytes input(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    internal::Wipe(j["Data"].get_ref<std::string&>());
    // The item travels on standard input. "--force" replaces an existing entry without a prompt,
    // and "--" ends the options before the entry name.
    auto res = internal::RunProcess({"pass", "insert", "--multiline", "--force", "--", *name},
                                    {{"PASSWORD_STORE_DIR", dir_}}, input.str(), DeadlineOf(ctx));
    if (!res) return res.error();
    if (res->exit_status != 0) {
      logger::Debug().Int("status", res->exit_status).Str("stderr", res->err).Msg("pass insert failed");
      return utils::Error::New("pass could not write the entry");
    }
    return {};
  }

 private:
  // The name is the service name, "/" and the key, or the key alone when the service name is
  // empty. A name starting with "-" is also refused after CheckPathKey.
  utils::Expected<std::string> Entry(const std::string& key) const {
    std::string name = service_.empty() ? key : service_ + "/" + key;
    if (auto err = internal::CheckPathKey(name)) return err;
    if (name[0] == '-') return utils::Error::New("invalid secret key: leading \"-\"");
    return name;
  }

  std::string service_;
  std::string dir_;
};

}  // namespace

// Requires all three: a known store directory, an executable pass on PATH, and a readable
// ".gpg-id" in the store.
bool PassAvailable() {
  std::string dir = StoreDir();
  return !dir.empty() && InPath("pass") && access((dir + "/.gpg-id").c_str(), R_OK) == 0;
}

// Does not check availability itself; it fails only when no store directory can be found.
utils::Expected<std::unique_ptr<Keyring>> OpenPass(const Config& cfg) {
  std::string dir = StoreDir();
  if (dir.empty()) return utils::Error::New("cannot find the password store");
  return std::unique_ptr<Keyring>(new PassKeyring(cfg.ServiceName, dir));
}

}  // namespace vault::keyring
