// Names: C++ identifiers, namespaces and file names derived from the schema.
#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {

// The field name in upper camel case, as it appears in error texts ("code_id" -> "CodeId").
std::string CamelCase(const std::string& s) {
  // A '_' or '.' before a lowercase letter is dropped, and a following letter is upper-cased. A
  // leading '_' (or one after a dot) becomes 'X', another '.' becomes '_', and digits are kept. So
  // "field2_name" gives "Field2Name" and "a_B" gives "A_B".
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string b;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && i + 1 < s.size() && lower(s[i + 1])) {
      // skip
    } else if (c == '.') {
      b += '_';
    } else if (c == '_' && (i == 0 || s[i - 1] == '.')) {
      b += 'X';
    } else if (c == '_' && i + 1 < s.size() && lower(s[i + 1])) {
      // skip
    } else if (digit(c)) {
      b += c;
    } else {
      if (lower(c)) c = static_cast<char>(c - 'a' + 'A');
      b += c;
      while (i + 1 < s.size() && lower(s[i + 1])) b += s[++i];
    }
  }
  return b;
}

// Keywords plus common macro names. SafeIdent appends '_' to any of them.
const std::set<std::string>& CppReserved() {
  static const std::set<std::string> k = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
      "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
      "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
      "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
      "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
      "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
      "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
      "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
      "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
      // common macros
      "NULL", "EOF", "TRUE", "FALSE", "DOMAIN", "OVERFLOW", "UNDERFLOW", "TLOSS", "PLOSS", "SING", "linux", "unix",
      "errno", "stdin", "stdout", "stderr", "assert", "major", "minor", "makedev", "EINVAL", "ERANGE", "EDOM",
      "INFINITY", "NAN", "BUFSIZ", "CHAR_BIT", "INT_MAX", "INT_MIN", "UINT_MAX", "PAGE_SIZE", "SIGINT", "SIGTERM",
      "SIGKILL", "SIGHUP", "SIGPIPE", "SIGABRT", "SIGSEGV", "interface", "DEBUG", "NDEBUG",
  };
  return k;
}

// For example, "class" becomes "class_" and "NULL" becomes "NULL_"; other names pass unchanged.
std::string SafeIdent(const std::string& s) { return CppReserved().count(s) ? s + "_" : s; }

// Splits the package at dots, makes each part safe and joins them with "::". For example,
// "foo.new.bar" gives "foo::new_::bar". An empty package skips the loop and yields an empty
// namespace.
std::string Namespace(const FileDescriptor* f) {
  std::string ns;
  std::string pkg = f->package();
  size_t start = 0;
  while (start <= pkg.size() && !pkg.empty()) {
    size_t dot = pkg.find('.', start);
    std::string part = pkg.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!ns.empty()) ns += "::";
    ns += SafeIdent(part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return ns;
}


// The name inside error texts: the record's simple name (never a full or nested name).
std::string ErrName(const Descriptor* d) { return d->name(); }

// Strips ".proto" only when something precedes it: "a.proto" becomes "a", while ".proto" is left
// as is.
std::string FileStem(const std::string& path) {
  std::string s = path;
  if (s.size() > 6 && s.compare(s.size() - 6, 6, ".proto") == 0) s.resize(s.size() - 6);
  return s;
}

// Every byte that is not a letter or digit becomes '_', so "a/b-c.proto" becomes "a_b_c_proto".
std::string Mangle(const std::string& path) {
  std::string s;
  for (char c : path) s += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return s;
}

std::string RegisterFn(const FileDescriptor* f) { return "Register_" + Mangle(f->name()); }

// A prefix test: rfind starting at position 0 matches only at the start.
bool IsWellKnown(const FileDescriptor* f) { return f->name().rfind("google/protobuf/", 0) == 0; }

// Builds a C++ string literal. Quotes and backslashes are escaped, printable ASCII is kept, and
// other bytes become three-digit octal, e.g. 0x0a becomes \012. An octal escape ends after three
// digits, so a following digit is not absorbed into it.
std::string Quote(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      o += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", c);
      o += buf;
    }
  }
  return o + "\"";
}

}  // namespace vtgen
