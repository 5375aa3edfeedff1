// The per-message model: fields, oneofs, member types and the order records are declared in.
#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {

// Names the generated struct declares for itself. BuildMessage renames fields away from them, and
// EmitStruct keeps nested-type aliases off them.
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
    // Underscores are appended until the name clashes neither with a method name nor with an
    // earlier field. For example, a field named "reset" becomes "Reset", which meets the Reset
    // method, so its member is "Reset_".
    f.member = f.camel;
    while (MethodNames().count(f.member) || taken.count(f.member)) f.member += "_";
    taken.insert(f.member);
    // Messages with the optional keyword stay plain pointers, which already express presence.
    f.optional = f.d->has_optional_keyword() && !IsMessage(f.d);
    // real_containing_oneof leaves out the synthetic oneof of a proto3 optional field, so such a
    // field does not count as a oneof member.
    f.oneof = f.d->real_containing_oneof();
    // The file-wide flag affects map fields only.
    f.map_presence = map_presence && f.d->is_map();
    m.fields.push_back(f);
  }
  // Each real oneof gathers pointers to its fields in m.fields, matched by descriptor. For oneof
  // "value" the names become ValueCase, value_case_ and value_case.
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

// A linear search over the record's oneofs. It returns nullptr for a field outside any real oneof.
const Oneof* OneofOf(const Message& m, const Field& f) {
  for (const Oneof& o : m.oneofs)
    if (o.d == f.oneof) return &o;
  return nullptr;
}

// A preorder walk: a record comes before its nested records, and each record's enums are added as
// it is visited. Map entry types are skipped along with everything nested in them.
void Collect(const Descriptor* d, std::vector<const Descriptor*>* msgs, std::vector<const EnumDescriptor*>* enums) {
  if (d->options().map_entry()) return;
  msgs->push_back(d);
  for (int i = 0; i < d->enum_type_count(); ++i) enums->push_back(d->enum_type(i));
  for (int i = 0; i < d->nested_type_count(); ++i) Collect(d->nested_type(i), msgs, enums);
}

// Orders records so that a record comes after those it holds (where there is no cycle).
std::vector<const Descriptor*> Ordered(const std::vector<const Descriptor*>& msgs) {
  // A depth-first post-order over record-typed fields and record map values, limited to records in
  // msgs. The active set cuts cycles. For example, if A holds B and B holds A, visiting A first
  // outputs B and then A.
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
  // Maps are checked first because they are also repeated. A map<string, Foo> becomes
  // std::map<std::string, ::vt::Ptr<...Foo>>, or ::vt::Map when the field has map presence.
  const FieldDescriptor* d = f.d;
  if (d->is_map()) {
    const FieldDescriptor* k = d->message_type()->map_key();
    const FieldDescriptor* v = d->message_type()->map_value();
    return std::string(f.map_presence ? "::vt::Map<" : "std::map<") + ValueType(k) + ", " + ValueType(v) + ">";
  }
  if (d->is_repeated()) return "std::vector<" + ValueType(d) + ">";
  if (f.optional) {
    // An optional bytes field is ::vt::Bytes itself rather than std::optional, so its presence is
    // kept by that type.
    if (d->type() == FieldDescriptor::TYPE_BYTES) return "::vt::Bytes";
    return "std::optional<" + ValueType(d) + ">";
  }
  return ValueType(d);
}

// Returns the initializer text appended to a member declaration. It is empty for lists, optionals,
// strings, bytes and records, which rely on their default constructors.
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
  // True only for singular, non-optional numbers, bools and enums.
  const FieldDescriptor* d = f.d;
  if (d->is_repeated() || f.optional) return false;
  return !(IsLenScalar(d) || IsMessage(d));
}

std::vector<const Field*> CachedStrings(const Message& m) {
  std::vector<const Field*> out;
  for (const Field& f : m.fields) {
    // The skip below leaves optional bytes in the result, since those are held as ::vt::Bytes.
    if (f.d->is_repeated() || !IsLenScalar(f.d)) continue;
    if (f.optional && f.d->type() == FieldDescriptor::TYPE_STRING) continue;
    out.push_back(&f);
  }
  return out;
}

}  // namespace vtgen
