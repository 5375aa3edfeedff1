// libcurl, loaded when the first transfer needs it rather than when the process starts. The
// library pulls in some thirty others (TLS stacks, Kerberos, LDAP, SSH) whose loading and
// constructors cost more than everything else a provider does before its handshake line; a
// provider that never connects never pays for them.
//
// Load() first: it opens the library once per process, runs its global initialisation and
// answers why it could not. The other functions need a successful Load(); EasyInit() and
// SlistAppend() answer nullptr without one.
#pragma once

#include <curl/curl.h>

#include "utils/error.h"

namespace utils::libcurl {

// The entry points this process uses.
struct Api {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* h);
  void (*easy_reset)(CURL* h);
  CURLcode (*easy_setopt)(CURL* h, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* h);
  CURLcode (*easy_getinfo)(CURL* h, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Opens the library on the first call; later calls answer the first call's outcome.
Error Load();
// The loaded entry points, or nullptr before a successful Load().
const Api* Loaded();

inline CURL* EasyInit() { return Loaded() ? Loaded()->easy_init() : nullptr; }
inline void EasyCleanup(CURL* h) { Loaded()->easy_cleanup(h); }
inline void EasyReset(CURL* h) { Loaded()->easy_reset(h); }
template <class T>
CURLcode Setopt(CURL* h, CURLoption option, T value) {
  return Loaded()->easy_setopt(h, option, value);
}
inline CURLcode Perform(CURL* h) { return Loaded()->easy_perform(h); }
template <class T>
CURLcode Getinfo(CURL* h, CURLINFO info, T* out) {
  return Loaded()->easy_getinfo(h, info, out);
}
inline const char* Strerror(CURLcode code) { return Loaded()->easy_strerror(code); }
inline curl_slist* SlistAppend(curl_slist* list, const char* text) {
  return Loaded() ? Loaded()->slist_append(list, text) : nullptr;
}
inline void SlistFreeAll(curl_slist* list) {
  if (list) Loaded()->slist_free_all(list);
}

}  // namespace utils::libcurl
