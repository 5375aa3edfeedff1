// Records: the .vt.h header, with enums and plain structs with value semantics.
#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {
namespace {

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
  if (!CachedStrings(m).empty()) {
    w("// Run before a record that the decoder made is freed: hands its strings' blocks to the\n"
      "// runtime's string cache (see vt::internal::SetString).\n"
      "void vt_dispose() noexcept;\n"
      "// The runtime's cache of decoded records (see vt::internal::KeepDecoded): vt_keep empties a\n"
      "// record but for its strings' blocks and returns the bytes they hold, vt_reuse makes a kept\n"
      "// record a new one again (returning the same bytes), vt_poison marks a kept record for the\n"
      "// address sanitizer.\n"
      "size_t vt_keep() noexcept;\n"
      "size_t vt_reuse() noexcept;\n"
      "void vt_poison() noexcept;\n");
  }
  w.Out();
  w("};\n\n");
}

}  // namespace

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

}  // namespace vtgen
