#include "tools/protoc-gen-vt/generator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtgen {
namespace {

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;
using pb::ServiceDescriptor;

using Vars = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------------------------
// Text output with indentation and $var$ substitution.

class Writer {
 public:
  void In() { indent_ += 2; }
  void Out() { indent_ -= 2; }

  // Appends `tmpl` line by line at the current indentation, replacing $name$ by vars[name].
  void operator()(std::string_view tmpl, const Vars& vars = {}) {
    std::string text;
    for (size_t i = 0; i < tmpl.size(); ++i) {
      if (tmpl[i] != '$') {
        text += tmpl[i];
        continue;
      }
      size_t j = tmpl.find('$', i + 1);
      std::string name(tmpl.substr(i + 1, j - i - 1));
      auto it = vars.find(name);
      if (it == vars.end()) {
        fprintf(stderr, "protoc-gen-vt: template variable $%s$ not set\n", name.c_str());
        abort();
      }
      text += it->second;
      i = j;
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
      if (!line.empty()) out_.append(indent_, ' ');
      out_ += line;
      out_ += '\n';
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }

  const std::string& str() const { return out_; }

 private:
  std::string out_;
  int indent_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Names.

// The field name in upper camel case, as it appears in error texts ("code_id" -> "CodeId").
std::string CamelCase(const std::string& s) {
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

std::string SafeIdent(const std::string& s) { return CppReserved().count(s) ? s + "_" : s; }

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

// Name at namespace scope: nested types joined with '_' (Chunk.Call -> Chunk_Call).
template <class D>
std::string LocalName(const D* d) {
  std::string n = d->name();
  for (const Descriptor* p = d->containing_type(); p; p = p->containing_type()) n = p->name() + "_" + n;
  return SafeIdent(n);
}

template <class D>
std::string QualName(const D* d) {
  std::string ns = Namespace(d->file());
  return ns.empty() ? "::" + LocalName(d) : "::" + ns + "::" + LocalName(d);
}

// The name inside error texts: the record's simple name (never a full or nested name).
std::string ErrName(const Descriptor* d) { return d->name(); }

std::string FileStem(const std::string& path) {
  std::string s = path;
  if (s.size() > 6 && s.compare(s.size() - 6, 6, ".proto") == 0) s.resize(s.size() - 6);
  return s;
}

std::string Mangle(const std::string& path) {
  std::string s;
  for (char c : path) s += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return s;
}

std::string RegisterFn(const FileDescriptor* f) { return "Register_" + Mangle(f->name()); }

bool IsWellKnown(const FileDescriptor* f) { return f->name().rfind("google/protobuf/", 0) == 0; }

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

// ---------------------------------------------------------------------------------------------
// Field kinds.

int WireType(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_ENUM:
      return 0;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return 1;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return 5;
    case FieldDescriptor::TYPE_GROUP:
      return 3;
    default:
      return 2;
  }
}

bool IsFixed(const FieldDescriptor* f) { return WireType(f) == 1 || WireType(f) == 5; }
bool IsMessage(const FieldDescriptor* f) { return f->type() == FieldDescriptor::TYPE_MESSAGE; }
bool IsLenScalar(const FieldDescriptor* f) {
  return f->type() == FieldDescriptor::TYPE_STRING || f->type() == FieldDescriptor::TYPE_BYTES;
}

// The C++ type of one value of the field (element type for lists, value type for maps).
std::string ValueType(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
      return "int32_t";
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64:
      return "int64_t";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      return "uint32_t";
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      return "uint64_t";
    case FieldDescriptor::TYPE_DOUBLE:
      return "double";
    case FieldDescriptor::TYPE_FLOAT:
      return "float";
    case FieldDescriptor::TYPE_BOOL:
      return "bool";
    case FieldDescriptor::TYPE_STRING:
      return "std::string";
    case FieldDescriptor::TYPE_BYTES:
      return "::vt::Bytes";
    case FieldDescriptor::TYPE_ENUM:
      return QualName(f->enum_type());
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return "::vt::Ptr<" + QualName(f->message_type()) + ">";
  }
  return "void";
}

// Bytes of a tag as C++ hex literals, in wire order.
std::vector<std::string> TagBytes(int number, int wt) {
  uint64_t v = (static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(wt);
  std::vector<std::string> out;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", b);
    out.push_back(buf);
  } while (v);
  return out;
}

std::string TagSize(int number, int wt) { return std::to_string(TagBytes(number, wt).size()); }

// Statement writing a tag in front of p.
std::string WriteTag(int number, int wt) {
  std::vector<std::string> b = TagBytes(number, wt);
  if (b.size() == 1) return "*--p = " + b[0] + ";";
  std::string s = "p -= " + std::to_string(b.size()) + ";";
  for (size_t i = 0; i < b.size(); ++i) s += " p[" + std::to_string(i) + "] = " + b[i] + ";";
  return s;
}

// Payload size (without tag) of value expression v.
std::string PayloadSize(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
      return "::vt::SizeOfVarintS32(" + v + ")";
    case FieldDescriptor::TYPE_ENUM:
      return "::vt::SizeOfVarintS32(static_cast<int32_t>(" + v + "))";
    case FieldDescriptor::TYPE_INT64:
      return "::vt::SizeOfVarint(static_cast<uint64_t>(" + v + "))";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
      return "::vt::SizeOfVarint(" + v + ")";
    case FieldDescriptor::TYPE_SINT32:
      return "::vt::SizeOfVarint(::vt::ZigZag32(" + v + "))";
    case FieldDescriptor::TYPE_SINT64:
      return "::vt::SizeOfVarint(::vt::ZigZag64(" + v + "))";
    case FieldDescriptor::TYPE_BOOL:
      return "1";
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return "4";
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return "8";
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "::vt::SizeOfLen((" + v + ").size())";
    default:
      return "::vt::SizeOfLen((" + v + ") ? (" + v + ")->SizeVT() : 0)";
  }
}

// Statement writing the payload of value expression v in front of p.
std::string WritePayload(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
      return "p = ::vt::PutVarintBack(p, static_cast<uint64_t>(static_cast<int64_t>(" + v + ")));";
    case FieldDescriptor::TYPE_ENUM:
      return "p = ::vt::PutVarintBack(p, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(" + v +
             "))));";
    case FieldDescriptor::TYPE_INT64:
      return "p = ::vt::PutVarintBack(p, static_cast<uint64_t>(" + v + "));";
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
      return "p = ::vt::PutVarintBack(p, " + v + ");";
    case FieldDescriptor::TYPE_SINT32:
      return "p = ::vt::PutVarintBack(p, ::vt::ZigZag32(" + v + "));";
    case FieldDescriptor::TYPE_SINT64:
      return "p = ::vt::PutVarintBack(p, ::vt::ZigZag64(" + v + "));";
    case FieldDescriptor::TYPE_BOOL:
      return "*--p = (" + v + ") ? 1 : 0;";
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return "p = ::vt::PutFixedBack<" + ValueType(f) + ">(p, " + v + ");";
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "p = ::vt::PutLenBytesBack(p, (" + v + ").data(), (" + v + ").size());";
    default:
      return "{ uint8_t* const me_ = p; if (" + v + ") p = (" + v +
             ")->vt_write(p); p = ::vt::PutVarintBack(p, static_cast<uint64_t>(me_ - p)); }";
  }
}

std::string IsSet(const FieldDescriptor* f, const std::string& v) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_BOOL:
      return v;
    case FieldDescriptor::TYPE_ENUM:
      return "static_cast<int32_t>(" + v + ") != 0";
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_DOUBLE:
      return "::vt::FloatIsSet(" + v + ")";
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "!" + v + ".empty()";
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return "static_cast<bool>(" + v + ")";
    default:
      return v + " != 0";
  }
}

// Conversion of the 64-bit varint v_ to the field's value type.
std::string FromVarint(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
      return "static_cast<int32_t>(static_cast<uint32_t>(v_))";
    case FieldDescriptor::TYPE_INT64:
      return "static_cast<int64_t>(v_)";
    case FieldDescriptor::TYPE_UINT32:
      return "static_cast<uint32_t>(v_)";
    case FieldDescriptor::TYPE_UINT64:
      return "v_";
    case FieldDescriptor::TYPE_SINT32:
      return "::vt::UnZigZag32(static_cast<uint32_t>(v_))";
    case FieldDescriptor::TYPE_SINT64:
      return "::vt::UnZigZag64(v_)";
    case FieldDescriptor::TYPE_BOOL:
      return "v_ != 0";
    case FieldDescriptor::TYPE_ENUM:
      return "static_cast<" + QualName(f->enum_type()) + ">(static_cast<int32_t>(static_cast<uint32_t>(v_)))";
    default:
      return "?";
  }
}

// Emits statements that read one numeric value bounded by `bound`; returns the value expression.
std::string EmitReadNumber(Writer& w, const FieldDescriptor* f, const std::string& bound) {
  if (IsFixed(f)) {
    w("$t$ v_;\n"
      "p = ::vt::internal::ReadFixed(p, $b$, &v_, ctx);\n"
      "if (VT_UNLIKELY(!p)) return false;\n",
      {{"t", ValueType(f)}, {"b", bound}});
    return "v_";
  }
  w("uint64_t v_;\n"
    "p = ::vt::internal::ReadVarint(p, $b$, &v_, ctx);\n"
    "if (VT_UNLIKELY(!p)) return false;\n",
    {{"b", bound}});
  return FromVarint(f);
}

// Emits statements that read a length bounded by `bound` into n_.
void EmitReadLength(Writer& w, const std::string& bound) {
  w("size_t n_;\n"
    "p = ::vt::internal::ReadLength(p, $b$, base, &n_, ctx);\n"
    "if (VT_UNLIKELY(!p)) return false;\n",
    {{"b", bound}});
}

// Emits the decoding of n_ bytes at p into the record expression `rec` (a reference).
void EmitParseNested(Writer& w, const std::string& rec) {
  w("if (VT_UNLIKELY(!::vt::internal::Enter(ctx)) || VT_UNLIKELY(!($r$).vt_parse(p, p + n_, ctx))) return false;\n"
    "::vt::internal::Leave(ctx);\n"
    "p += n_;\n",
    {{"r", rec}});
}

// ---------------------------------------------------------------------------------------------
// Per-message information.

struct Field {
  const FieldDescriptor* d;
  std::string member;  // C++ member name
  std::string camel;   // name in error texts
  bool optional = false;  // proto3 optional scalar (std::optional, or vt::Bytes presence)
  bool map_presence = false;  // map held as vt::Map (absent/present); a missing value is an empty record
  const OneofDescriptor* oneof = nullptr;  // real oneof
};

struct Oneof {
  const OneofDescriptor* d;
  std::string case_enum;    // e.g. ValueCase
  std::string case_member;  // e.g. value_case_
  std::string accessor;     // e.g. value_case
  std::vector<const Field*> fields;
};

struct Message {
  const Descriptor* d;
  std::string name;  // local C++ name
  std::string qual;  // qualified C++ name
  std::vector<Field> fields;  // declaration order
  std::vector<Oneof> oneofs;
};

const std::set<std::string>& MethodNames() {
  static const std::set<std::string> k = {
      "SizeVT", "MarshalToSizedBufferVT", "MarshalToVT", "MarshalVT", "UnmarshalVT", "CloneVT", "Reset", "String",
      "JsonVT", "FromJsonVT", "kFullName", "unknown_fields", "vt_write", "vt_parse", "Descriptor",
  };
  return k;
}

Message BuildMessage(const Descriptor* d, bool map_presence) {
  Message m;
  m.d = d;
  m.name = LocalName(d);
  m.qual = QualName(d);
  std::set<std::string> used = MethodNames();
  for (int i = 0; i < d->nested_type_count(); ++i) used.insert(d->nested_type(i)->name());
  for (int i = 0; i < d->enum_type_count(); ++i) used.insert(d->enum_type(i)->name());
  std::set<std::string> taken;
  for (int i = 0; i < d->field_count(); ++i) {
    Field f;
    f.d = d->field(i);
    f.camel = CamelCase(f.d->name());
    f.member = f.camel;
    while (MethodNames().count(f.member) || taken.count(f.member)) f.member += "_";
    taken.insert(f.member);
    f.optional = f.d->has_optional_keyword() && !IsMessage(f.d);
    f.oneof = f.d->real_containing_oneof();
    f.map_presence = map_presence && f.d->is_map();
    m.fields.push_back(f);
  }
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    Oneof o;
    o.d = d->oneof_decl(i);
    o.case_enum = CamelCase(o.d->name()) + "Case";
    o.case_member = o.d->name() + "_case_";
    o.accessor = o.d->name() + "_case";
    for (const Field& f : m.fields)
      if (f.oneof == o.d) o.fields.push_back(&f);
    m.oneofs.push_back(o);
  }
  return m;
}

const Oneof* OneofOf(const Message& m, const Field& f) {
  for (const Oneof& o : m.oneofs)
    if (o.d == f.oneof) return &o;
  return nullptr;
}

void Collect(const Descriptor* d, std::vector<const Descriptor*>* msgs, std::vector<const EnumDescriptor*>* enums) {
  if (d->options().map_entry()) return;
  msgs->push_back(d);
  for (int i = 0; i < d->enum_type_count(); ++i) enums->push_back(d->enum_type(i));
  for (int i = 0; i < d->nested_type_count(); ++i) Collect(d->nested_type(i), msgs, enums);
}

// Orders records so that a record comes after those it holds (where there is no cycle).
std::vector<const Descriptor*> Ordered(const std::vector<const Descriptor*>& msgs) {
  std::set<const Descriptor*> in(msgs.begin(), msgs.end());
  std::set<const Descriptor*> done, active;
  std::vector<const Descriptor*> out;
  std::function<void(const Descriptor*)> visit = [&](const Descriptor* d) {
    if (done.count(d) || active.count(d)) return;
    active.insert(d);
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      const Descriptor* t = nullptr;
      if (f->is_map()) {
        const FieldDescriptor* v = f->message_type()->map_value();
        if (IsMessage(v)) t = v->message_type();
      } else if (IsMessage(f)) {
        t = f->message_type();
      }
      if (t && in.count(t)) visit(t);
    }
    active.erase(d);
    done.insert(d);
    out.push_back(d);
  };
  for (const Descriptor* d : msgs) visit(d);
  return out;
}

// The C++ type of a record member.
std::string MemberType(const Field& f) {
  const FieldDescriptor* d = f.d;
  if (d->is_map()) {
    const FieldDescriptor* k = d->message_type()->map_key();
    const FieldDescriptor* v = d->message_type()->map_value();
    return std::string(f.map_presence ? "::vt::Map<" : "std::map<") + ValueType(k) + ", " + ValueType(v) + ">";
  }
  if (d->is_repeated()) return "std::vector<" + ValueType(d) + ">";
  if (f.optional) {
    if (d->type() == FieldDescriptor::TYPE_BYTES) return "::vt::Bytes";
    return "std::optional<" + ValueType(d) + ">";
  }
  return ValueType(d);
}

std::string DefaultInit(const Field& f) {
  const FieldDescriptor* d = f.d;
  if (d->is_repeated() || f.optional) return "";
  switch (d->type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return "";
    case FieldDescriptor::TYPE_ENUM:
      return " = static_cast<" + QualName(d->enum_type()) + ">(0)";
    case FieldDescriptor::TYPE_BOOL:
      return " = false";
    default:
      return " = 0";
  }
}

// Whether the getter returns by value (cheap scalars).
bool ByValue(const Field& f) {
  const FieldDescriptor* d = f.d;
  if (d->is_repeated() || f.optional) return false;
  return !(IsLenScalar(d) || IsMessage(d));
}

// ---------------------------------------------------------------------------------------------
// Header.

void EmitEnum(Writer& w, const EnumDescriptor* e) {
  std::string name = LocalName(e);
  w("enum class $n$ : int32_t {\n", {{"n", name}});
  w.In();
  for (int i = 0; i < e->value_count(); ++i) {
    w("$v$ = $num$,\n", {{"v", SafeIdent(e->value(i)->name())}, {"num", std::to_string(e->value(i)->number())}});
  }
  w.Out();
  w("};\n");
  w("// Names by number (the first name of a number) and numbers by name.\n"
    "inline const std::map<int32_t, std::string>& $n$_name() {\n"
    "  static const std::map<int32_t, std::string> k = {\n",
    {{"n", name}});
  w.In();
  w.In();
  std::set<int> seen;
  for (int i = 0; i < e->value_count(); ++i) {
    if (!seen.insert(e->value(i)->number()).second) continue;
    w("{$num$, $s$},\n", {{"num", std::to_string(e->value(i)->number())}, {"s", Quote(e->value(i)->name())}});
  }
  w.Out();
  w("};\n"
    "return k;\n");
  w.Out();
  w("}\n");
  w("inline const std::map<std::string, int32_t>& $n$_value() {\n"
    "  static const std::map<std::string, int32_t> k = {\n",
    {{"n", name}});
  w.In();
  w.In();
  for (int i = 0; i < e->value_count(); ++i) {
    w("{$s$, $num$},\n", {{"num", std::to_string(e->value(i)->number())}, {"s", Quote(e->value(i)->name())}});
  }
  w.Out();
  w("};\n"
    "return k;\n");
  w.Out();
  w("}\n");
  w("// The value's name, or its number as text when it has none.\n"
    "inline std::string $n$_Name($n$ v) {\n"
    "  const auto& names = $n$_name();\n"
    "  auto it = names.find(static_cast<int32_t>(v));\n"
    "  return it != names.end() ? it->second : std::to_string(static_cast<int32_t>(v));\n"
    "}\n\n",
    {{"n", name}});
}

void EmitStruct(Writer& w, const Message& m) {
  const Descriptor* d = m.d;
  w("struct $n$ {\n", {{"n", m.name}});
  w.In();
  w("static constexpr std::string_view kFullName = $fn$;\n", {{"fn", Quote(d->full_name())}});
  // Aliases of nested types, where no member takes the name.
  std::set<std::string> members = MethodNames();
  for (const Field& f : m.fields) {
    members.insert(f.member);
    members.insert("Get" + f.member);
  }
  auto alias = [&](const std::string& short_name, const std::string& qual) {
    if (members.count(short_name) || CppReserved().count(short_name)) return;
    w("using $s$ = $q$;\n", {{"s", short_name}, {"q", qual}});
  };
  for (int i = 0; i < d->nested_type_count(); ++i) {
    if (d->nested_type(i)->options().map_entry()) continue;
    alias(d->nested_type(i)->name(), QualName(d->nested_type(i)));
  }
  for (int i = 0; i < d->enum_type_count(); ++i) alias(d->enum_type(i)->name(), QualName(d->enum_type(i)));
  for (const Oneof& o : m.oneofs) {
    w("enum class $e$ : int32_t {\n", {{"e", o.case_enum}});
    w.In();
    std::string upper = o.d->name();
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    w("$u$_NOT_SET = 0,\n", {{"u", upper}});
    for (const Field* f : o.fields)
      w("k$m$ = $num$,\n", {{"m", f->member}, {"num", std::to_string(f->d->number())}});
    w.Out();
    w("};\n");
  }
  w("\n");
  for (const Field& f : m.fields) {
    w("$t$ $m$$init$;\n", {{"t", MemberType(f)}, {"m", f.member}, {"init", DefaultInit(f)}});
  }
  for (const Oneof& o : m.oneofs) {
    w("$e$ $cm$ = $e$(0);  // which member of oneof $o$ is set\n",
      {{"e", o.case_enum}, {"cm", o.case_member}, {"o", o.d->name()}});
  }
  w("std::string unknown_fields;  // raw bytes of fields not known here, in arrival order\n\n");

  // Getters.
  for (const Field& f : m.fields) {
    Vars v = {{"t", MemberType(f)}, {"m", f.member}, {"n", m.qual}};
    if (ByValue(f)) {
      w("$t$ Get$m$() const { return $m$; }\n"
        "static $t$ Get$m$(const ::vt::Ptr<$n$>& m) { return m ? m->$m$ : $t${}; }\n",
        v);
    } else {
      w("const $t$& Get$m$() const { return $m$; }\n"
        "static const $t$& Get$m$(const ::vt::Ptr<$n$>& m) {\n"
        "  static const $t$ kDefault{};\n"
        "  return m ? m->$m$ : kDefault;\n"
        "}\n",
        v);
    }
  }
  for (const Oneof& o : m.oneofs) {
    Vars v = {{"e", o.case_enum}, {"cm", o.case_member}, {"a", o.accessor}, {"o", o.d->name()}};
    w("$e$ $a$() const { return $cm$; }\n", v);
    w("void clear_$o$() {\n", v);
    w.In();
    for (const Field* f : o.fields) w("$m$ = $t${};\n", {{"m", f->member}, {"t", MemberType(*f)}});
    w("$cm$ = $e$(0);\n", v);
    w.Out();
    w("}\n");
    for (const Field* f : o.fields) {
      Vars fv = v;
      fv["m"] = f->member;
      fv["t"] = MemberType(*f);
      w("// Makes $m$ the set member of $o$.\n"
        "void set_$m$($t$ v) {\n"
        "  clear_$o$();\n"
        "  $m$ = std::move(v);\n"
        "  $cm$ = $e$::k$m$;\n"
        "}\n",
        fv);
    }
  }
  w("\n"
    "// Records come from the codec's per-thread record cache (see vt::internal::NewRecord).\n"
    "static void* operator new(size_t n) { return ::vt::internal::NewRecord(n); }\n"
    "static void operator delete(void* p, size_t n) noexcept { ::vt::internal::DeleteRecord(p, n); }\n"
    "static void* operator new(size_t, void* where) noexcept { return where; }\n"
    "static void operator delete(void*, void*) noexcept {}\n"
    "\n"
    "// The exact length of the encoding.\n"
    "size_t SizeVT() const;\n"
    "// Writes the encoding into the last SizeVT() bytes of buf[0, len), back to front; returns the count\n"
    "// (0 and an error when len is too small).\n"
    "int MarshalToSizedBufferVT(uint8_t* buf, size_t len, ::utils::Error* err = nullptr) const;\n"
    "// Writes the encoding into the first SizeVT() bytes of buf[0, cap).\n"
    "int MarshalToVT(uint8_t* buf, size_t cap, ::utils::Error* err = nullptr) const;\n"
    "std::string MarshalVT() const;\n"
    "// Decodes data and merges it into this record.\n"
    "::utils::Error UnmarshalVT(std::string_view data);\n"
    "$q$ CloneVT() const;\n"
    "void Reset();\n"
    "// The protobuf text form.\n"
    "std::string String() const;\n"
    "// The protobuf JSON form, and its reverse (which replaces the content).\n"
    "std::string JsonVT() const;\n"
    "::utils::Error FromJsonVT(std::string_view json);\n"
    "bool operator==(const $q$&) const = default;\n"
    "\n"
    "// Codec internals: write back to front in front of end, returning the new start; parse [p, end).\n"
    "uint8_t* vt_write(uint8_t* end) const;\n"
    "bool vt_parse(const uint8_t* p, const uint8_t* end, ::vt::internal::ParseCtx& ctx);\n",
    {{"n", m.name}, {"q", m.qual}});
  w.Out();
  w("};\n\n");
}

void EmitServiceDecl(Writer& w, const ServiceDescriptor* s) {
  w("class $n$ final {\n"
    " public:\n"
    "  static constexpr char const* service_full_name() { return $fn$; }\n\n",
    {{"n", SafeIdent(s->name())}, {"fn", Quote(s->full_name())}});
  w.In();
  // Stub.
  w("// Client calls. Unary answers are decoded with our codec; a decode failure is INTERNAL\n"
    "// \"grpc: failed to unmarshal the received message: <codec error>\".\n"
    "class Stub {\n"
    " public:\n"
    "  explicit Stub(const std::shared_ptr<::grpc::ChannelInterface>& channel);\n");
  w.In();
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    if (!md->client_streaming() && !md->server_streaming()) {
      w("::grpc::Status $m$(::grpc::ClientContext* context, const $req$& request, $res$* response);\n", v);
    } else if (!md->client_streaming()) {
      w("std::unique_ptr<::grpc::ClientReader<$res$>> $m$(::grpc::ClientContext* context, const $req$& request);\n",
        v);
    } else if (!md->server_streaming()) {
      w("std::unique_ptr<::grpc::ClientWriter<$req$>> $m$(::grpc::ClientContext* context, $res$* response);\n", v);
    } else {
      w("std::unique_ptr<::grpc::ClientReaderWriter<$req$, $res$>> $m$(::grpc::ClientContext* context);\n", v);
    }
  }
  w.Out();
  w("\n private:\n"
    "  std::shared_ptr<::grpc::ChannelInterface> channel_;\n");
  for (int i = 0; i < s->method_count(); ++i)
    w("  const ::grpc::internal::RpcMethod rpcmethod_$m$_;\n", {{"m", s->method(i)->name()}});
  w("};\n"
    "static std::unique_ptr<Stub> NewStub(const std::shared_ptr<::grpc::ChannelInterface>& channel);\n\n");
  // Service.
  w("// Server side: override the methods. A request that does not decode fails with INTERNAL\n"
    "// \"grpc: error unmarshalling request: <codec error>\" before the method is called.\n"
    "class Service : public ::grpc::Service {\n"
    " public:\n"
    "  Service();\n"
    "  ~Service() override;\n");
  w.In();
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    if (!md->client_streaming() && !md->server_streaming()) {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, const $req$* request, $res$* response);\n", v);
    } else if (!md->client_streaming()) {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, const $req$* request, "
        "::grpc::ServerWriter<$res$>* writer);\n",
        v);
    } else if (!md->server_streaming()) {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, ::grpc::ServerReader<$req$>* reader, "
        "$res$* response);\n",
        v);
    } else {
      w("virtual ::grpc::Status $m$(::grpc::ServerContext* context, "
        "::grpc::ServerReaderWriter<$res$, $req$>* stream);\n",
        v);
    }
  }
  w.Out();
  w("};\n");
  w.Out();
  w("};\n\n");
}

std::string GenerateHeader(const FileDescriptor* file, const std::vector<Message>& msgs,
                           const std::vector<const EnumDescriptor*>& enums) {
  Writer w;
  w("// Generated by protoc-gen-vt from $f$. Do not edit.\n"
    "#pragma once\n"
    "\n"
    "#include <cstddef>\n"
    "#include <cstdint>\n"
    "#include <map>\n"
    "#include <memory>\n"
    "#include <optional>\n"
    "#include <string>\n"
    "#include <string_view>\n"
    "#include <vector>\n"
    "\n"
    "#include \"proto/runtime/vt.h\"\n",
    {{"f", file->name()}});
  for (int i = 0; i < file->dependency_count(); ++i) {
    const FileDescriptor* dep = file->dependency(i);
    if (IsWellKnown(dep)) continue;
    w("#include \"$h$.vt.h\"\n", {{"h", FileStem(dep->name())}});
  }
  w("\nnamespace vt::gen {\n"
    "// Adds $f$ (and what it imports) to the generated descriptor pool; runs at start, idempotent.\n"
    "void $r$();\n"
    "}  // namespace vt::gen\n\n",
    {{"f", file->name()}, {"r", RegisterFn(file)}});
  std::string ns = Namespace(file);
  if (!ns.empty()) w("namespace $ns$ {\n\n", {{"ns", ns}});
  for (const Message& m : msgs) w("struct $n$;\n", {{"n", m.name}});
  if (!msgs.empty()) w("\n");
  for (const EnumDescriptor* e : enums) EmitEnum(w, e);
  for (const Message& m : msgs) EmitStruct(w, m);
  if (!ns.empty()) w("}  // namespace $ns$\n", {{"ns", ns}});
  return w.str();
}

// The gRPC side of a file, kept out of the records' header so that code using only the records
// does not compile gRPC's headers: the codec traits of its records and its services' stubs and
// bases. It includes the gRPC headers of its imports, whose records its methods may carry.
std::string GenerateGrpcHeader(const FileDescriptor* file, const std::vector<Message>& msgs) {
  Writer w;
  w("// Generated by protoc-gen-vt from $f$. Do not edit.\n"
    "#pragma once\n"
    "\n"
    "#include <memory>\n"
    "\n"
    "#include \"$h$.vt.h\"\n"
    "#include \"proto/runtime/vt_grpc.h\"\n",
    {{"f", file->name()}, {"h", FileStem(file->name())}});
  for (int i = 0; i < file->dependency_count(); ++i) {
    const FileDescriptor* dep = file->dependency(i);
    if (IsWellKnown(dep)) continue;
    w("#include \"$h$.vt.grpc.h\"\n", {{"h", FileStem(dep->name())}});
  }
  w("\n");
  std::string ns = Namespace(file);
  if (file->service_count() > 0) {
    if (!ns.empty()) w("namespace $ns$ {\n\n", {{"ns", ns}});
    for (int i = 0; i < file->service_count(); ++i) EmitServiceDecl(w, file->service(i));
    if (!ns.empty()) w("}  // namespace $ns$\n\n", {{"ns", ns}});
  }
  if (!msgs.empty()) {
    w("namespace grpc {\n");
    for (const Message& m : msgs) {
      w("template <>\n"
        "class SerializationTraits<$q$, void> : public ::vt::grpcglue::Traits<$q$> {};\n",
        {{"q", m.qual}});
    }
    w("}  // namespace grpc\n");
  }
  return w.str();
}

// ---------------------------------------------------------------------------------------------
// Source: size.

void EmitSize(Writer& w, const Message& m) {
  w("size_t $n$::SizeVT() const {\n"
    "  size_t n = 0;\n",
    {{"n", m.name}});
  w.In();
  for (const Field& f : m.fields) {
    const FieldDescriptor* d = f.d;
    Vars v = {{"m", f.member}, {"ts", TagSize(d->number(), WireType(d))}};
    if (d->is_map()) {
      const FieldDescriptor* k = d->message_type()->map_key();
      const FieldDescriptor* val = d->message_type()->map_value();
      v["ts"] = TagSize(d->number(), 2);
      v["ks"] = PayloadSize(k, "k_");
      v["vs"] = PayloadSize(val, "v_");
      if (v["ks"].find("k_") == std::string::npos && v["vs"].find("v_") == std::string::npos) {
        w("n += $m$.size() * ($ts$ + ::vt::SizeOfLen(2 + $ks$ + $vs$));\n", v);
      } else {
        w("for (const auto& [k_, v_] : $m$) {\n"
          "  size_t e_ = 2 + $ks$ + $vs$;\n"
          "  n += $ts$ + ::vt::SizeOfLen(e_);\n"
          "}\n",
          v);
      }
    } else if (d->is_repeated()) {
      if (d->is_packed()) {
        v["ts"] = TagSize(d->number(), 2);
        if (IsFixed(d)) {
          v["es"] = WireType(d) == 1 ? "8" : "4";
          w("if (!$m$.empty()) n += $ts$ + ::vt::SizeOfLen($m$.size() * $es$);\n", v);
        } else {
          v["ps"] = PayloadSize(d, "e_");
          if (d->type() == FieldDescriptor::TYPE_BOOL) {
            w("if (!$m$.empty()) n += $ts$ + ::vt::SizeOfLen($m$.size());\n", v);
          } else {
            w("if (!$m$.empty()) {\n"
              "  size_t d_ = 0;\n"
              "  for (auto e_ : $m$) d_ += $ps$;\n"
              "  n += $ts$ + ::vt::SizeOfLen(d_);\n"
              "}\n",
              v);
          }
        }
      } else {
        v["ps"] = PayloadSize(d, "e_");
        if (v["ps"].find("e_") == std::string::npos) {
          w("n += ($ts$ + $ps$) * $m$.size();\n", v);
        } else {
          w("n += $ts$ * $m$.size();\n"
            "for (const auto& e_ : $m$) n += $ps$;\n",
            v);
        }
      }
    } else {
      std::string cond, val = f.member;
      if (f.oneof) {
        const Oneof* o = OneofOf(m, f);
        cond = o->case_member + " == " + o->case_enum + "::k" + f.member;
      } else if (f.optional) {
        if (d->type() == FieldDescriptor::TYPE_BYTES) {
          cond = "!" + f.member + ".IsNil()";
        } else {
          cond = f.member + ".has_value()";
          val = "(*" + f.member + ")";
        }
      } else {
        cond = IsSet(d, f.member);
      }
      v["c"] = cond;
      v["ps"] = PayloadSize(d, val);
      w("if ($c$) n += $ts$ + $ps$;\n", v);
    }
  }
  w("n += unknown_fields.size();\n"
    "return n;\n");
  w.Out();
  w("}\n\n");
}

// Source: writer.

void EmitWrite(Writer& w, const Message& m) {
  w("uint8_t* $n$::vt_write(uint8_t* p) const {\n", {{"n", m.name}});
  w.In();
  w("p = ::vt::PutBytesBack(p, unknown_fields.data(), unknown_fields.size());\n");
  std::vector<const Field*> byNum;
  for (const Field& f : m.fields) byNum.push_back(&f);
  std::sort(byNum.begin(), byNum.end(), [](const Field* a, const Field* b) { return a->d->number() > b->d->number(); });
  for (const Field* fp : byNum) {
    const Field& f = *fp;
    const FieldDescriptor* d = f.d;
    Vars v = {{"m", f.member}, {"tag", WriteTag(d->number(), WireType(d))}};
    if (d->is_map()) {
      const FieldDescriptor* k = d->message_type()->map_key();
      const FieldDescriptor* val = d->message_type()->map_value();
      v["tag"] = WriteTag(d->number(), 2);
      v["wk"] = WritePayload(k, "it->first");
      v["wv"] = WritePayload(val, "it->second");
      v["tk"] = WriteTag(1, WireType(k));
      v["tv"] = WriteTag(2, WireType(val));
      w("for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n"
        "  uint8_t* const ee_ = p;\n"
        "  $wv$\n"
        "  $tv$\n"
        "  $wk$\n"
        "  $tk$\n"
        "  p = ::vt::PutVarintBack(p, static_cast<uint64_t>(ee_ - p));\n"
        "  $tag$\n"
        "}\n",
        v);
    } else if (d->is_repeated()) {
      if (d->is_packed()) {
        v["tag"] = WriteTag(d->number(), 2);
        if (IsFixed(d)) {
          v["t"] = ValueType(d);
          w("if (!$m$.empty()) {\n"
            "  p = ::vt::PutBytesBack(p, $m$.data(), $m$.size() * sizeof($t$));\n"
            "  p = ::vt::PutVarintBack(p, $m$.size() * sizeof($t$));\n"
            "  $tag$\n"
            "}\n",
            v);
        } else {
          v["wp"] = WritePayload(d, "e_");
          w("if (!$m$.empty()) {\n"
            "  uint8_t* const pe_ = p;\n"
            "  for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n"
            "    const auto e_ = *it;\n"
            "    $wp$\n"
            "  }\n"
            "  p = ::vt::PutVarintBack(p, static_cast<uint64_t>(pe_ - p));\n"
            "  $tag$\n"
            "}\n",
            v);
        }
      } else {
        v["wp"] = WritePayload(d, "(*it)");
        w("for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n"
          "  $wp$\n"
          "  $tag$\n"
          "}\n",
          v);
      }
    } else {
      std::string cond, val = f.member;
      if (f.oneof) {
        const Oneof* o = OneofOf(m, f);
        cond = o->case_member + " == " + o->case_enum + "::k" + f.member;
      } else if (f.optional) {
        if (d->type() == FieldDescriptor::TYPE_BYTES) {
          cond = "!" + f.member + ".IsNil()";
        } else {
          cond = f.member + ".has_value()";
          val = "(*" + f.member + ")";
        }
      } else {
        cond = IsSet(d, f.member);
      }
      v["c"] = cond;
      v["wp"] = WritePayload(d, val);
      w("if ($c$) {\n"
        "  $wp$\n"
        "  $tag$\n"
        "}\n",
        v);
    }
  }
  w("return p;\n");
  w.Out();
  w("}\n\n");
}

// Source: parser.

// Emits the reading of a map entry's key or value (field 1 or 2) into local `var`, bounded by ee_.
void EmitEntryRead(Writer& w, const FieldDescriptor* f, const std::string& var) {
  if (IsMessage(f)) {
    EmitReadLength(w, "ee_");
    w("$v$ = ::vt::Ptr<$t$>::Make();\n", {{"v", var}, {"t", QualName(f->message_type())}});
    EmitParseNested(w, "*" + var);
  } else if (IsLenScalar(f)) {
    EmitReadLength(w, "ee_");
    w("$v$.assign(::vt::internal::C8(p), n_);\n"
      "p += n_;\n",
      {{"v", var}});
  } else {
    std::string e = EmitReadNumber(w, f, "ee_");
    w("$v$ = $e$;\n", {{"v", var}, {"e", e}});
  }
}

// Emits the reservation of room for a run of elements of a repeated length-delimited field when
// its vector is full: the elements of a list arrive one after the other, so one scan over their
// tags and lengths sizes the vector once instead of growing it by doubling.
void EmitReserveRun(Writer& w, const Field& f) {
  const uint64_t tag = (static_cast<uint64_t>(f.d->number()) << 3) | 2;
  size_t taglen = 1;
  for (uint64_t t = tag; t >= 0x80; t >>= 7) ++taglen;
  w("if ($m$.size() == $m$.capacity()) $m$.reserve($m$.size() + ::vt::internal::CountLenRun(start, end, $tl$));\n",
    {{"m", f.member}, {"tl", std::to_string(taglen)}});
}

void EmitParseField(Writer& w, const Message& m, const Field& f) {
  const FieldDescriptor* d = f.d;
  Vars v = {{"m", f.member}, {"c", f.camel}, {"wt", std::to_string(WireType(d))}};
  auto wrong = [&](const std::string& cond) {
    Vars vv = v;
    vv["cond"] = cond;
    w("if (VT_UNLIKELY($cond$)) return ::vt::internal::FailWrongWireType(ctx, wt, \"$c$\");\n", vv);
  };
  if (d->is_map()) {
    const FieldDescriptor* k = d->message_type()->map_key();
    const FieldDescriptor* val = d->message_type()->map_value();
    wrong("wt != 2");
    // The entry's length in a block of its own: the key and the value read lengths too.
    w("const uint8_t* ee_;\n"
      "{\n");
    w.In();
    EmitReadLength(w, "end");
    w("ee_ = p + n_;\n");
    w.Out();
    w("}\n");
    if (f.map_presence) w("$m$.SetPresent();\n", v);
    w("$kt$ key_{};\n"
      "$vt$ val_{$init$};\n"
      "while (p < ee_) {\n",
      {{"kt", ValueType(k)},
       {"vt", ValueType(val)},
       {"init", f.map_presence && IsMessage(val) ? ValueType(val) + "::Make()" : ""}});
    w.In();
    w("uint64_t t_;\n"
      "p = ::vt::internal::ReadVarint(p, ee_, &t_, ctx);\n"
      "if (VT_UNLIKELY(!p)) return false;\n"
      "const int32_t fn_ = static_cast<int32_t>(static_cast<uint32_t>(t_ >> 3));\n"
      "if (fn_ == 1) {\n");
    w.In();
    EmitEntryRead(w, k, "key_");
    w.Out();
    w("} else if (fn_ == 2) {\n");
    w.In();
    EmitEntryRead(w, val, "val_");
    w.Out();
    w("} else {\n"
      "  p = ::vt::internal::SkipField(p, ee_, base, static_cast<uint32_t>(t_ & 7), ctx);\n"
      "  if (VT_UNLIKELY(!p)) return false;\n"
      "}\n");
    w.Out();
    w("}\n"
      "$m$.insert_or_assign(std::move(key_), std::move(val_));\n",
      v);
    return;
  }
  if (d->is_repeated()) {
    if (IsMessage(d)) {
      wrong("wt != 2");
      EmitReadLength(w, "end");
      EmitReserveRun(w, f);
      w("auto& e_ = $m$.emplace_back(::vt::Ptr<$t$>::Make());\n", {{"m", f.member}, {"t", QualName(d->message_type())}});
      EmitParseNested(w, "*e_");
    } else if (IsLenScalar(d)) {
      wrong("wt != 2");
      EmitReadLength(w, "end");
      EmitReserveRun(w, f);
      w("$m$.emplace_back(::vt::internal::C8(p), n_);\n"
        "p += n_;\n",
        v);
    } else {
      // Packed (wire type 2) or one value with the element's own wire type.
      w("if (wt == 2) {\n");
      w.In();
      EmitReadLength(w, "end");
      w("const uint8_t* const pe_ = p + n_;\n");
      if (IsFixed(d)) {
        w("$m$.reserve($m$.size() + n_ / sizeof($t$));\n", {{"m", f.member}, {"t", ValueType(d)}});
      } else {
        w("{\n"
          "  size_t c_ = 0;\n"
          "  for (const uint8_t* q_ = p; q_ < pe_; ++q_) c_ += *q_ < 0x80;\n"
          "  $m$.reserve($m$.size() + c_);\n"
          "}\n",
          v);
      }
      w("while (p < pe_) {\n");
      w.In();
      std::string e = EmitReadNumber(w, d, "pe_");
      w("$m$.push_back($e$);\n", {{"m", f.member}, {"e", e}});
      w.Out();
      w("}\n");
      w.Out();
      w("} else if (wt == $wt$) {\n", v);
      w.In();
      std::string e1 = EmitReadNumber(w, d, "end");
      w("$m$.push_back($e$);\n", {{"m", f.member}, {"e", e1}});
      w.Out();
      w("} else {\n"
        "  return ::vt::internal::FailWrongWireType(ctx, wt, \"$c$\");\n"
        "}\n",
        v);
    }
    return;
  }
  // Singular.
  wrong("wt != " + std::to_string(WireType(d)));
  std::string setCase;
  if (f.oneof) {
    const Oneof* o = OneofOf(m, f);
    Vars ov = {{"cm", o->case_member}, {"e", o->case_enum}, {"m", f.member}, {"o", o->d->name()}};
    w("if ($cm$ != $e$::k$m$) {\n"
      "  clear_$o$();\n"
      "  $cm$ = $e$::k$m$;\n"
      "}\n",
      ov);
  }
  if (IsMessage(d)) {
    EmitReadLength(w, "end");
    EmitParseNested(w, f.member + ".mut()");
  } else if (IsLenScalar(d)) {
    EmitReadLength(w, "end");
    if (f.optional && d->type() == FieldDescriptor::TYPE_STRING) {
      w("$m$.emplace(::vt::internal::C8(p), n_);\n", v);
    } else {
      w("$m$.assign(::vt::internal::C8(p), n_);\n", v);
    }
    w("p += n_;\n");
  } else {
    std::string e = EmitReadNumber(w, d, "end");
    w("$m$ = $e$;\n", {{"m", f.member}, {"e", e}});
  }
}

void EmitParse(Writer& w, const Message& m) {
  Vars v = {{"n", m.name}, {"en", ErrName(m.d)}};
  w("bool $n$::vt_parse(const uint8_t* p, const uint8_t* end, ::vt::internal::ParseCtx& ctx) {\n"
    "  const uint8_t* const base = p;\n"
    "  while (p < end) {\n"
    "    const uint8_t* const start = p;\n"
    "    uint64_t tag;\n"
    "    if (VT_LIKELY(*p < 0x80)) {\n"
    "      tag = *p++;\n"
    "    } else {\n"
    "      p = ::vt::internal::ReadVarintSlow(p, end, &tag, ctx);\n"
    "      if (VT_UNLIKELY(!p)) return false;\n"
    "    }\n"
    "    const uint32_t wt = static_cast<uint32_t>(tag & 7);\n"
    "    if (VT_UNLIKELY(wt == 4)) return ::vt::internal::FailEndGroup(ctx, \"$en$\");\n"
    "    const int32_t num = static_cast<int32_t>(static_cast<uint32_t>(tag >> 3));\n"
    "    switch (num) {\n",
    v);
  w.In();
  w.In();
  w.In();
  std::vector<const Field*> byNum;
  for (const Field& f : m.fields) byNum.push_back(&f);
  std::sort(byNum.begin(), byNum.end(), [](const Field* a, const Field* b) { return a->d->number() < b->d->number(); });
  for (const Field* f : byNum) {
    w("case $num$: {  // $name$\n", {{"num", std::to_string(f->d->number())}, {"name", f->d->name()}});
    w.In();
    EmitParseField(w, m, *f);
    w("break;\n");
    w.Out();
    w("}\n");
  }
  w("default: {\n"
    "  if (VT_UNLIKELY(num <= 0)) return ::vt::internal::FailIllegalTag(ctx, \"$en$\", num, wt);\n"
    "  p = ::vt::internal::SkipField(p, end, base, wt, ctx);\n"
    "  if (VT_UNLIKELY(!p)) return false;\n"
    "  unknown_fields.append(::vt::internal::C8(start), static_cast<size_t>(p - start));\n"
    "  break;\n"
    "}\n",
    v);
  w.Out();
  w("}\n");
  w.Out();
  w("}\n"
    "return true;\n");
  w.Out();
  w("}\n\n");
}

void EmitMethods(Writer& w, const Message& m, const FileDescriptor* file) {
  Vars v = {{"n", m.name}, {"q", m.qual}, {"r", "::vt::gen::" + RegisterFn(file)}};
  w("int $n$::MarshalToSizedBufferVT(uint8_t* buf, size_t len, ::utils::Error* err) const {\n"
    "  if (err) *err = ::utils::Error();\n"
    "  if (VT_UNLIKELY(SizeVT() > len)) {\n"
    "    if (err) *err = ::utils::Error::New(\"proto: buffer too small\");\n"
    "    return 0;\n"
    "  }\n"
    "  return static_cast<int>((buf + len) - vt_write(buf + len));\n"
    "}\n\n"
    "int $n$::MarshalToVT(uint8_t* buf, size_t cap, ::utils::Error* err) const {\n"
    "  if (err) *err = ::utils::Error();\n"
    "  const size_t n = SizeVT();\n"
    "  if (VT_UNLIKELY(n > cap)) {\n"
    "    if (err) *err = ::utils::Error::New(\"proto: buffer too small\");\n"
    "    return 0;\n"
    "  }\n"
    "  vt_write(buf + n);\n"
    "  return static_cast<int>(n);\n"
    "}\n\n"
    "std::string $n$::MarshalVT() const {\n"
    "  std::string out;\n"
    "  const size_t n = SizeVT();\n"
    "  if (n == 0) return out;\n"
    "  out.resize(n);\n"
    "  uint8_t* const b = reinterpret_cast<uint8_t*>(out.data());\n"
    "  vt_write(b + n);\n"
    "  return out;\n"
    "}\n\n"
    "::utils::Error $n$::UnmarshalVT(std::string_view data) {\n"
    "  ::vt::internal::ParseCtx ctx;\n"
    "  const uint8_t* const p = ::vt::internal::U8(data.data());\n"
    "  if (VT_UNLIKELY(!vt_parse(p, p + data.size(), ctx))) return std::move(ctx.err);\n"
    "  return ::utils::Error();\n"
    "}\n\n"
    "$q$ $n$::CloneVT() const { return *this; }\n\n"
    "void $n$::Reset() { *this = $q$(); }\n\n"
    "std::string $n$::String() const {\n"
    "  $r$();\n"
    "  return ::vt::TextOf(kFullName, MarshalVT());\n"
    "}\n\n"
    "std::string $n$::JsonVT() const {\n"
    "  $r$();\n"
    "  return ::vt::JsonOf(kFullName, MarshalVT());\n"
    "}\n\n"
    "::utils::Error $n$::FromJsonVT(std::string_view json) {\n"
    "  $r$();\n"
    "  std::string bytes;\n"
    "  ::utils::Error err = ::vt::BytesFromJson(kFullName, json, &bytes);\n"
    "  if (err) return err;\n"
    "  Reset();\n"
    "  return UnmarshalVT(bytes);\n"
    "}\n\n",
    v);
}

void EmitServiceImpl(Writer& w, const ServiceDescriptor* s) {
  std::string n = SafeIdent(s->name());
  Vars sv = {{"n", n}};
  w("static const char* const $n$_method_names[] = {\n", sv);
  for (int i = 0; i < s->method_count(); ++i)
    w("  \"/$s$/$m$\",\n", {{"s", s->full_name()}, {"m", s->method(i)->name()}});
  w("};\n\n");
  auto rpcType = [](const pb::MethodDescriptor* md) -> std::string {
    if (!md->client_streaming() && !md->server_streaming()) return "NORMAL_RPC";
    if (!md->client_streaming()) return "SERVER_STREAMING";
    if (!md->server_streaming()) return "CLIENT_STREAMING";
    return "BIDI_STREAMING";
  };
  w("$n$::Stub::Stub(const std::shared_ptr<::grpc::ChannelInterface>& channel)\n"
    "    : channel_(channel)",
    sv);
  for (int i = 0; i < s->method_count(); ++i) {
    w(",\n      rpcmethod_$m$_($n$_method_names[$i$], ::grpc::internal::RpcMethod::$t$, channel)",
      {{"m", s->method(i)->name()}, {"n", n}, {"i", std::to_string(i)}, {"t", rpcType(s->method(i))}});
  }
  w(" {}\n\n"
    "std::unique_ptr<$n$::Stub> $n$::NewStub(const std::shared_ptr<::grpc::ChannelInterface>& channel) {\n"
    "  return std::make_unique<Stub>(channel);\n"
    "}\n\n",
    sv);
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"n", n}, {"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    if (!md->client_streaming() && !md->server_streaming()) {
      w("::grpc::Status $n$::Stub::$m$(::grpc::ClientContext* context, const $req$& request, $res$* response) {\n"
        "  return ::vt::grpcglue::BlockingUnary(channel_.get(), rpcmethod_$m$_, context, request, response);\n"
        "}\n\n",
        v);
    } else if (!md->client_streaming()) {
      w("std::unique_ptr<::grpc::ClientReader<$res$>> $n$::Stub::$m$(::grpc::ClientContext* context, "
        "const $req$& request) {\n"
        "  return std::unique_ptr<::grpc::ClientReader<$res$>>(::grpc::internal::ClientReaderFactory<$res$>::Create(\n"
        "      channel_.get(), rpcmethod_$m$_, context, request));\n"
        "}\n\n",
        v);
    } else if (!md->server_streaming()) {
      w("std::unique_ptr<::grpc::ClientWriter<$req$>> $n$::Stub::$m$(::grpc::ClientContext* context, "
        "$res$* response) {\n"
        "  return std::unique_ptr<::grpc::ClientWriter<$req$>>(::grpc::internal::ClientWriterFactory<$req$>::Create(\n"
        "      channel_.get(), rpcmethod_$m$_, context, response));\n"
        "}\n\n",
        v);
    } else {
      w("std::unique_ptr<::grpc::ClientReaderWriter<$req$, $res$>> $n$::Stub::$m$(::grpc::ClientContext* context) {\n"
        "  return std::unique_ptr<::grpc::ClientReaderWriter<$req$, $res$>>(\n"
        "      ::grpc::internal::ClientReaderWriterFactory<$req$, $res$>::Create(channel_.get(), rpcmethod_$m$_, "
        "context));\n"
        "}\n\n",
        v);
    }
  }
  w("$n$::Service::Service() {\n", sv);
  w.In();
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"n", n},
              {"m", md->name()},
              {"i", std::to_string(i)},
              {"t", rpcType(md)},
              {"req", QualName(md->input_type())},
              {"res", QualName(md->output_type())}};
    std::string handler;
    if (!md->client_streaming() && !md->server_streaming()) {
      handler = "::vt::grpcglue::UnaryHandler(&$n$::Service::$m$, this)";
    } else if (!md->client_streaming()) {
      handler = "::vt::grpcglue::ServerStreamingHandler(&$n$::Service::$m$, this)";
    } else if (!md->server_streaming()) {
      handler =
          "new ::grpc::internal::ClientStreamingHandler<$n$::Service, $req$, $res$>(\n"
          "        [](Service* s, ::grpc::ServerContext* ctx, ::grpc::ServerReader<$req$>* r, $res$* res) {\n"
          "          return s->$m$(ctx, r, res);\n"
          "        },\n"
          "        this)";
    } else {
      handler =
          "new ::grpc::internal::BidiStreamingHandler<$n$::Service, $req$, $res$>(\n"
          "        [](Service* s, ::grpc::ServerContext* ctx, ::grpc::ServerReaderWriter<$res$, $req$>* st) {\n"
          "          return s->$m$(ctx, st);\n"
          "        },\n"
          "        this)";
    }
    w("AddMethod(new ::grpc::internal::RpcServiceMethod(\n"
      "    $n$_method_names[$i$], ::grpc::internal::RpcMethod::$t$,\n"
      "    " +
          handler + "));\n",
      v);
  }
  w.Out();
  w("}\n\n"
    "$n$::Service::~Service() = default;\n\n",
    sv);
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* md = s->method(i);
    Vars v = {{"n", n}, {"m", md->name()}, {"req", QualName(md->input_type())}, {"res", QualName(md->output_type())}};
    std::string params;
    if (!md->client_streaming() && !md->server_streaming()) {
      params = "::grpc::ServerContext*, const $req$*, $res$*";
    } else if (!md->client_streaming()) {
      params = "::grpc::ServerContext*, const $req$*, ::grpc::ServerWriter<$res$>*";
    } else if (!md->server_streaming()) {
      params = "::grpc::ServerContext*, ::grpc::ServerReader<$req$>*, $res$*";
    } else {
      params = "::grpc::ServerContext*, ::grpc::ServerReaderWriter<$res$, $req$>*";
    }
    w("::grpc::Status $n$::Service::$m$(" + params +
          ") {\n"
          "  return ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, \"method $m$ not implemented\");\n"
          "}\n\n",
      v);
  }
}

std::string GenerateSource(const FileDescriptor* file, const std::vector<Message>& msgs) {
  Writer w;
  std::string stem = FileStem(file->name());
  w("// Generated by protoc-gen-vt from $f$. Do not edit.\n"
    "#include \"$h$.vt.h\"\n"
    "\n"
    "#include <utility>\n"
    "\n",
    {{"f", file->name()}, {"h", stem}});

  // Embedded descriptor.
  pb::FileDescriptorProto fdp;
  file->CopyTo(&fdp);
  std::string bytes;
  fdp.SerializeToString(&bytes);
  w("namespace {\n\n"
    "// The serialized FileDescriptorProto of $f$.\n"
    "const unsigned char kDescriptor[$n$] = {\n",
    {{"f", file->name()}, {"n", std::to_string(bytes.size())}});
  std::string line = "   ";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[8];
    snprintf(buf, sizeof buf, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    line += buf;
    if (line.size() > 100 || i + 1 == bytes.size()) {
      w(line + "\n");
      line = "   ";
    }
  }
  w("};\n\n"
    "}  // namespace\n\n"
    "namespace vt::gen {\n\n"
    "void $r$() {\n"
    "  static const bool done = [] {\n",
    {{"r", RegisterFn(file)}});
  for (int i = 0; i < file->dependency_count(); ++i) {
    if (IsWellKnown(file->dependency(i))) continue;
    w("    $r$();\n", {{"r", RegisterFn(file->dependency(i))}});
  }
  w("    ::vt::internal::AddFileDescriptor(kDescriptor, static_cast<int>(sizeof(kDescriptor)));\n"
    "    return true;\n"
    "  }();\n"
    "  (void)done;\n"
    "}\n\n"
    "}  // namespace vt::gen\n\n"
    "namespace {\n"
    "[[maybe_unused]] const bool kRegistered = (::vt::gen::$r$(), true);\n"
    "}  // namespace\n\n",
    {{"r", RegisterFn(file)}});

  std::string ns = Namespace(file);
  if (!ns.empty()) w("namespace $ns$ {\n\n", {{"ns", ns}});
  for (const Message& m : msgs) {
    EmitSize(w, m);
    EmitWrite(w, m);
    EmitParse(w, m);
    EmitMethods(w, m, file);
  }
  if (!ns.empty()) w("}  // namespace $ns$\n", {{"ns", ns}});
  return w.str();
}

// The services' stubs and bases; a file without services gets a source with nothing to compile.
std::string GenerateGrpcSource(const FileDescriptor* file) {
  Writer w;
  std::string stem = FileStem(file->name());
  w("// Generated by protoc-gen-vt from $f$. Do not edit.\n", {{"f", file->name()}});
  if (file->service_count() == 0) {
    w("// $f$ declares no service.\n", {{"f", file->name()}});
    return w.str();
  }
  w("#include \"$h$.vt.grpc.h\"\n\n", {{"h", stem}});
  std::string ns = Namespace(file);
  if (!ns.empty()) w("namespace $ns$ {\n\n", {{"ns", ns}});
  for (int i = 0; i < file->service_count(); ++i) EmitServiceImpl(w, file->service(i));
  if (!ns.empty()) w("}  // namespace $ns$\n", {{"ns", ns}});
  return w.str();
}

bool Check(const FileDescriptor* file, std::string* error) {
  std::vector<const Descriptor*> msgs;
  std::vector<const EnumDescriptor*> enums;
  for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), &msgs, &enums);
  auto foreign = [&](const Descriptor* t) -> bool {
    if (IsWellKnown(t->file())) {
      *error = "protoc-gen-vt: " + file->name() + ": message type " + t->full_name() +
               " from a well-known file cannot be held by a generated record";
      return false;
    }
    return true;
  };
  for (const Descriptor* d : msgs) {
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->type() == FieldDescriptor::TYPE_GROUP) {
        *error = "protoc-gen-vt: " + f->full_name() + ": groups are not supported";
        return false;
      }
      if (f->is_map()) {
        const FieldDescriptor* v = f->message_type()->map_value();
        if (IsMessage(v) && !foreign(v->message_type())) return false;
      } else if (IsMessage(f) && !foreign(f->message_type())) {
        return false;
      }
    }
  }
  for (int i = 0; i < file->service_count(); ++i) {
    for (int j = 0; j < file->service(i)->method_count(); ++j) {
      const pb::MethodDescriptor* md = file->service(i)->method(j);
      if (!foreign(md->input_type()) || !foreign(md->output_type())) return false;
    }
  }
  return true;
}

bool WriteFile(pb::compiler::GeneratorContext* ctx, const std::string& name, const std::string& content) {
  std::unique_ptr<pb::io::ZeroCopyOutputStream> out(ctx->Open(name));
  const char* p = content.data();
  size_t left = content.size();
  while (left) {
    void* buf;
    int n;
    if (!out->Next(&buf, &n)) return false;
    size_t k = std::min(left, static_cast<size_t>(n));
    memcpy(buf, p, k);
    p += k;
    left -= k;
    if (k < static_cast<size_t>(n)) out->BackUp(n - static_cast<int>(k));
  }
  return true;
}


// Parameters: comma-separated; "map_presence=a.proto:b.proto" makes the maps of those files
// vt::Map (absent or present) with a missing entry value decoded as an empty record.
bool ListedIn(const std::string& parameter, const std::string& key, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> opts;
  pb::compiler::ParseGeneratorParameter(parameter, &opts);
  for (const auto& [k, v] : opts) {
    if (k != key) continue;
    size_t start = 0;
    while (start <= v.size()) {
      size_t colon = v.find(':', start);
      if (v.substr(start, colon == std::string::npos ? std::string::npos : colon - start) == file) return true;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return false;
}

}  // namespace

bool Generator::Generate(const FileDescriptor* file, const std::string& parameter,
                         pb::compiler::GeneratorContext* context, std::string* error) const {
  if (file->syntax() != FileDescriptor::SYNTAX_PROTO3) {
    *error = "protoc-gen-vt: " + file->name() + ": only proto3 files are supported";
    return false;
  }
  if (!Check(file, error)) return false;
  std::vector<const Descriptor*> all;
  std::vector<const EnumDescriptor*> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
  for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), &all, &enums);
  std::vector<Message> msgs;
  msgs.reserve(all.size());  // Oneof keeps pointers into each Message's fields
  const bool map_presence = ListedIn(parameter, "map_presence", file->name());
  for (const Descriptor* d : Ordered(all)) msgs.push_back(BuildMessage(d, map_presence));
  std::string stem = FileStem(file->name());
  if (!WriteFile(context, stem + ".vt.h", GenerateHeader(file, msgs, enums)) ||
      !WriteFile(context, stem + ".vt.cc", GenerateSource(file, msgs)) ||
      !WriteFile(context, stem + ".vt.grpc.h", GenerateGrpcHeader(file, msgs)) ||
      !WriteFile(context, stem + ".vt.grpc.cc", GenerateGrpcSource(file))) {
    *error = "protoc-gen-vt: cannot write output";
    return false;
  }
  return true;
}

}  // namespace vtgen
