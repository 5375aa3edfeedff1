// Compile: the phases in order (lexer, parser, resolver with the emitter), and the schema files.
#include "llx/compiler/compiler.h"

#include <fstream>
#include <sstream>

#include "llx/compiler/diagnostics.h"
#include "llx/compiler/emitter.h"
#include "llx/compiler/lexer.h"
#include "llx/compiler/parser.h"
#include "llx/compiler/resolver.h"
#include "proto/runtime/vt.h"
#include "resources.vt.h"

namespace llx::compiler {

namespace {

// The length of the UTF-8 character at s[i], or 0 when the bytes there are not one (a stray or
// truncated sequence, an overlong form, a surrogate, beyond U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  // Each byte is read as unsigned, so the comparisons below against 0x80 and higher do not depend
  // on whether char is signed.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  // The second byte's range narrows for four lead bytes: 0xE0 needs 0xA0..0xBF, so E0 80 80 is
  // refused as overlong; 0xED stops at 0x9F, leaving out the surrogates; 0xF0 needs 0x90 or more;
  // 0xF4 stops at 0x8F, so nothing passes U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they only begin overlong two-byte forms; 0x80..0xC1 and
  // 0xF5 and up fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else return 0;
  // The length is checked before any byte is read, so a sequence cut off at the end of the text
  // reads nothing past it.
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  // Bytes after the second need only the continuation pattern 10xxxxxx.
  for (size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// Every byte that is not part of a UTF-8 character is an error at its line and column.
bool checkUtf8(std::string_view src, Diagnostics& diags) {
  static const char kHex[] = "0123456789ABCDEF";
  bool ok = true;
  // The column counts characters, not bytes: a three-byte character moves it by one because i
  // jumps by n.
  int line = 1, column = 1;
  for (size_t i = 0; i < src.size();) {
    size_t n = utf8Length(src, i);
    // A bad byte is reported and then stepped over alone, so three stray bytes in a row give three
    // errors, up to Diagnostics' limit.
    if (n == 0) {
      const auto c = static_cast<unsigned char>(src[i]);
      diags.Add(Pos{line, column, i}, std::string("invalid UTF-8 byte 0x") + kHex[c >> 4] + kHex[c & 0xF]);
      ok = false;
      n = 1;
    }
    // A newline is always a single byte, so testing the first byte of the step is enough.
    if (src[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += n;
  }
  return ok;
}

}  // namespace

Result Compile(std::string_view source, const Options& opts) {
  Result r;
  // The size is checked before anything is allocated; the limit shifted right by 20 prints it in
  // MiB (16).
  if (source.size() > kMaxSourceBytes) {
    r.errors.push_back(Diagnostic{1, 1,
                                  "the query is " + std::to_string(source.size()) + " bytes long, more than the " +
                                      std::to_string(kMaxSourceBytes >> 20) + " MiB a query may have",
                                  "", 0});
    return r;
  }
  try {
    Diagnostics diags(source);
    Emitter em(source.size());
    // Text that is not valid UTF-8 is never lexed, so such a query reports only its byte errors.
    if (checkUtf8(source, diags)) {
      std::vector<NodePtr> statements;
      {
        const Tokens tokens = Lex(source, diags);
        // When the lexer reports too many tokens, nothing is parsed and `statements` stays empty.
        if (!tokens.tooMany)
          Parse(tokens, diags, [&](NodePtr statement) { statements.push_back(std::move(statement)); });
      }  // the tokens go before the trees are compiled
      Resolver resolver(source, opts, diags, em);
      // Every statement's labels are reserved in a pass of its own, before the first statement is
      // compiled.
      for (const auto& statement : statements) resolver.ReserveLabels(*statement);
      for (auto& statement : statements) {
        resolver.Statement(*statement);
        statement.reset();  // a tree lives only until it is compiled
      }
    }
    // An error from any phase means no bundle is made.
    if (!diags.Empty()) {
      r.errors = diags.Take();
      return r;
    }
    // Finish takes its own copy of the source for the bundle to carry.
    r.bundle = em.Finish(std::string(source));
  } catch (const std::exception& e) {
    // A fault of the compiler itself: reported, never the end of the caller.
    r.bundle.reset();
    r.errors.push_back(Diagnostic{1, 1, std::string("internal compiler error: ") + e.what(), "", 0});
  }
  return r;
}

// Each pass strips one "[]" or "map[string]" from the front and appends its kind code:
// "[]map[string]int" gives the array code, the map and string codes, then int's type bytes. A
// label with more than 63 such prefixes ends in the error.
utils::Expected<types::Type> ParseTypeLabel(std::string_view label, const resources::ResourcesSchema* schema) {
  static const std::pair<std::string_view, types::Kind> kScalars[] = {
      {"bool", types::KindBool},     {"int", types::KindInt},     {"float", types::KindFloat},
      {"string", types::KindString}, {"regex", types::KindRegex}, {"version", types::KindVersion},
      {"time", types::KindTime},     {"dict", types::KindDict},   {"ip", types::KindIP}};
  std::string prefix;
  for (int depth = 0; depth < 64; ++depth) {
    for (const auto& [name, kind] : kScalars)
      if (label == name) return types::Type(prefix + types::Type(kind).bytes());
    if (label.substr(0, 2) == "[]") {
      prefix += static_cast<char>(types::KindArray.code);
      label.remove_prefix(2);
      continue;
    }
    if (label.substr(0, 11) == "map[string]") {
      prefix += static_cast<char>(types::KindMap.code);
      prefix += static_cast<char>(types::KindString.code);
      label.remove_prefix(11);
      continue;
    }
    // A resource name is made only of letters, digits, '.' and '_'; an empty remainder fails.
    bool name = !label.empty();
    for (char c : label)
      name = name && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_');
    if (!name) break;
    // Without a schema, any well-formed name is taken as a resource.
    if (schema && !schema->Lookup(std::string(label))) break;
    return types::Type(prefix + types::Resource(label).bytes());
  }
  // The label named in the error is what remains after the stripped prefixes: "[]strng" reports
  // "strng".
  std::vector<std::string> known;
  for (const auto& [name, kind] : kScalars) known.emplace_back(name);
  if (schema)
    for (const auto& [name, res] : schema->AllResources()) known.push_back(name);
  return utils::Error::New("unknown type \"" + std::string(label) + "\"" + DidYouMean(label, known) +
                           " (a type is bool, int, float, string, regex, version, time, dict, ip, []TYPE, " +
                           "map[string]TYPE or a resource name)");
}

utils::Error LoadSchemaFile(const std::string& path, resources::Catalogue& into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Error::New("cannot read schema " + path);
  std::ostringstream text;
  // The whole file is read; bad() afterwards catches a read that failed midway.
  text << in.rdbuf();
  if (in.bad()) return utils::Error::New("cannot read schema " + path);
  vt::gen::Register_resources_proto();
  std::string bytes;
  // JSON is converted to the binary encoding and then unmarshalled, two steps with their own
  // errors.
  if (auto err = vt::BytesFromJson(kelvor::resources::Schema::kFullName, text.str(), &bytes))
    return utils::Error::New("cannot parse schema " + path + ": " + err.Message());
  kelvor::resources::Schema schema;
  if (auto err = schema.UnmarshalVT(bytes)) return utils::Error::New("cannot parse schema " + path + ": " + err.Message());
  // The parsed schema goes into a Catalogue of its own, which `into` then merges through Add.
  resources::Catalogue other(std::move(schema));
  into.Add(&other);
  return {};
}

}  // namespace llx::compiler
