/*
 * Maps one code point to lower, upper or title case. ASCII letters are handled inline. Other code
 * points go through ICU functions that are looked up with dlopen and dlsym the first time they are
 * needed and then cached in a function-local static. If the library or any of the three symbols
 * cannot be found, a warning is logged once, and code points outside ASCII come back unchanged.
 */
#include "llx/builtins/unicode_case.h"

#include <dlfcn.h>
#include <unicode/uchar.h>  // the entry points' versioned names; nothing is linked

#include "logger/logger.h"

namespace llx::builtins::unicase {
namespace {

// Two levels are needed so that the argument macro is expanded before it is turned into a string,
// giving the versioned symbol names and the library's major version number.
#define UNICASE_TEXT2(x) #x
#define UNICASE_TEXT(x) UNICASE_TEXT2(x)

struct Api {
  UChar32 (*lower)(UChar32);
  UChar32 (*upper)(UChar32);
  UChar32 (*title)(UChar32);
};

const Api* api() {
  static const Api* loaded = []() -> const Api* {
    constexpr const char* kLibrary = "libicuuc.so." UNICASE_TEXT(U_ICU_VERSION_MAJOR_NUM);
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    static Api a{};
    if (lib) {
      // u_tolower and the others are macros naming the versioned symbols (u_tolower_72).
      a.lower = reinterpret_cast<UChar32 (*)(UChar32)>(dlsym(lib, UNICASE_TEXT(u_tolower)));
      a.upper = reinterpret_cast<UChar32 (*)(UChar32)>(dlsym(lib, UNICASE_TEXT(u_toupper)));
      a.title = reinterpret_cast<UChar32 (*)(UChar32)>(dlsym(lib, UNICASE_TEXT(u_totitle)));
    }
    if (!lib || !a.lower || !a.upper || !a.title) {
      // Without the tables only ASCII letters change case.
      logger::Warn().Str("library", kLibrary).Msg("cannot load the Unicode case tables");
      return nullptr;
    }
    return &a;
  }();
  return loaded;
}

}  // namespace

char32_t Lower(char32_t r) {
  // The ASCII path never calls api(), so texts that are only ASCII never load the library.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const Api* a = api();
  return a ? static_cast<char32_t>(a->lower(static_cast<UChar32>(r))) : r;
}

char32_t Upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  const Api* a = api();
  return a ? static_cast<char32_t>(a->upper(static_cast<UChar32>(r))) : r;
}

char32_t Title(char32_t r) {
  // For ASCII letters, title case is the same as upper case.
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  const Api* a = api();
  return a ? static_cast<char32_t>(a->title(static_cast<UChar32>(r))) : r;
}

}  // namespace llx::builtins::unicase
