/*
 * Loads libcurl at run time and publishes its entry points. Load() runs open() once through
 * call_once and keeps its Error, so every caller gets the first outcome and a failed load is never
 * retried. open() dlopens the library, binds each function into one static Api table and runs the
 * global initialisation. Only then does it store the table's address in loaded, so Loaded() stays
 * null after any failure.
 */
#include "utils/libcurl.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace utils::libcurl {
namespace {

// The soname the headers were written for.
constexpr const char* kLibrary = "libcurl.so.4";

std::atomic<const Api*> loaded{nullptr};

// Stores the symbol in out. When it is absent, records its name in missing and returns false,
// which stops the && chain in open() at the first absent name.
template <class F>
bool bind(void* lib, const char* name, F& out, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    missing = name;
    return false;
  }
  out = reinterpret_cast<F>(sym);
  return true;
}

Error open() {
  // The handle stays open for the life of the process: transfers may run until exit.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return Error::New(std::string("cannot load ") + kLibrary + ": " + (why ? why : "unknown reason"));
  }
  static Api api{};
  std::string missing;
  bool ok = bind(lib, "curl_global_init", api.global_init, missing) &&
            bind(lib, "curl_easy_init", api.easy_init, missing) &&
            bind(lib, "curl_easy_cleanup", api.easy_cleanup, missing) &&
            bind(lib, "curl_easy_reset", api.easy_reset, missing) &&
            bind(lib, "curl_easy_setopt", api.easy_setopt, missing) &&
            bind(lib, "curl_easy_perform", api.easy_perform, missing) &&
            bind(lib, "curl_easy_getinfo", api.easy_getinfo, missing) &&
            bind(lib, "curl_easy_strerror", api.easy_strerror, missing) &&
            bind(lib, "curl_slist_append", api.slist_append, missing) &&
            bind(lib, "curl_slist_free_all", api.slist_free_all, missing);
  if (!ok) return Error::New(std::string(kLibrary) + " has no " + missing);
  CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return Error::New(std::string("cannot initialise ") + kLibrary + ": " + api.easy_strerror(rc));
  }
  // Release pairs with the acquire in Loaded(), so a thread that sees the pointer also sees every
  // bound field.
  loaded.store(&api, std::memory_order_release);
  return {};
}

}  // namespace

Error Load() {
  static std::once_flag once;
  static Error failure;
  std::call_once(once, [] { failure = open(); });
  return failure;
}

const Api* Loaded() { return loaded.load(std::memory_order_acquire); }

}  // namespace utils::libcurl
