// Field kinds: wire types, value types and the code that sizes, writes and reads one value.
#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {

// Field kinds.

int WireType(const FieldDescriptor* f) {
  // Maps each field type to its protobuf wire type: 0 for varints, 1 for 64-bit fixed, 5 for
  // 32-bit fixed and 3 for groups. The default gives 2 (length-delimited) to string, bytes and
  // message.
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

// True only for wire types 1 and 5, whose values have a fixed width and are read straight into
// their C++ type rather than through a varint.
bool IsFixed(const FieldDescriptor* f) { return WireType(f) == 1 || WireType(f) == 5; }
bool IsMessage(const FieldDescriptor* f) { return f->type() == FieldDescriptor::TYPE_MESSAGE; }
// Only string and bytes count here; messages are also length-delimited but are held through a
// pointer.
bool IsLenScalar(const FieldDescriptor* f) {
  return f->type() == FieldDescriptor::TYPE_STRING || f->type() == FieldDescriptor::TYPE_BYTES;
}

// The C++ type of one value of the field (element type for lists, value type for maps).
std::string ValueType(const FieldDescriptor* f) {
  // Groups share the message case, so both become a ::vt::Ptr to the qualified record name. Enums
  // become their qualified enum class.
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
  // Reached only for a type that no case above lists.
  return "void";
}

// Bytes of a tag as C++ hex literals, in wire order.
std::vector<std::string> TagBytes(int number, int wt) {
  // The tag is number<<3 | wt, written as a varint seven bits at a time, low bits first, with 0x80
  // on every byte but the last. For example, field 16 with wire type 2 gives 130, which becomes
  // 0x82, 0x01. The do-while always yields at least one byte.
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

// The tag's byte count as decimal text, ready to be pasted into generated size sums.
std::string TagSize(int number, int wt) { return std::to_string(TagBytes(number, wt).size()); }

// Statement writing a tag in front of p.
std::string WriteTag(int number, int wt) {
  // The encoder writes back to front, so a one-byte tag is a single pre-decrement. A longer tag
  // moves p back by its length and then stores the bytes in wire order, e.g. "p -= 2; p[0] = 0x82;
  // p[1] = 0x01;".
  std::vector<std::string> b = TagBytes(number, wt);
  if (b.size() == 1) return "*--p = " + b[0] + ";";
  std::string s = "p -= " + std::to_string(b.size()) + ";";
  for (size_t i = 0; i < b.size(); ++i) s += " p[" + std::to_string(i) + "] = " + b[i] + ";";
  return s;
}

// Payload size (without tag) of value expression v.
std::string PayloadSize(const FieldDescriptor* f, const std::string& v) {
  // Builds a C++ expression for the payload's byte count, which must match what WritePayload emits
  // for the same type. Enums are sized as int32. int64 is reinterpreted as uint64. Bool always
  // takes 1 byte and fixed types take 4 or 8.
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
      // Messages and groups: a null pointer is sized as an empty length-delimited payload, the
      // same as the zero length WritePayload writes for it.
      return "::vt::SizeOfLen((" + v + ") ? (" + v + ")->SizeVT() : 0)";
  }
}

// Statement writing the payload of value expression v in front of p.
std::string WritePayload(const FieldDescriptor* f, const std::string& v) {
  // Each returned statement moves p backwards past the value. int32 and enums are sign-extended to
  // 64 bits before the varint write, and sint types are zigzagged first.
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
      // PutFixedBack is instantiated with the field's own C++ type, so floats, doubles and signed
      // fixed values keep their representation.
      return "p = ::vt::PutFixedBack<" + ValueType(f) + ">(p, " + v + ");";
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return "p = ::vt::PutLenBytesBack(p, (" + v + ").data(), (" + v + ").size());";
    // me_ remembers the end of the nested body, and the body is written first. Because writing
    // runs back to front, its length (me_ - p) is known only then and is written in front of it. A
    // null pointer leaves a length of 0.
    default:
      return "{ uint8_t* const me_ = p; if (" + v + ") p = (" + v +
             ")->vt_write(p); p = ::vt::PutVarintBack(p, static_cast<uint64_t>(me_ - p)); }";
  }
}

// Builds the condition under which a singular field without presence is written. Bool is its own
// test, enums and other numbers test nonzero, floats go through FloatIsSet, strings test non-empty
// and messages test non-null.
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
  // int32 and enums keep only the low 32 bits of v_ and reinterpret them as signed. sint types are
  // un-zigzagged. Non-varint types have no conversion and give "?".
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
  // Fixed-width values are read directly into a v_ of their own type, while every other type goes
  // through a uint64 v_ that the returned expression converts. Both forms declare v_, so each
  // emitted read needs its own block. The surrounding generated function must return bool and have
  // p and ctx in scope.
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
  // Declares n_ for the following EmitParseNested. Unlike the number reads, this one also passes
  // base, which must be in scope in the generated code.
  w("size_t n_;\n"
    "p = ::vt::internal::ReadLength(p, $b$, base, &n_, ctx);\n"
    "if (VT_UNLIKELY(!p)) return false;\n",
    {{"b", bound}});
}

// Emits the decoding of n_ bytes at p into the record expression `rec` (a reference).
void EmitParseNested(Writer& w, const std::string& rec) {
  // Decodes exactly [p, p + n_) into the record, then advances p itself, since vt_parse reports
  // only success. Leave runs only after Enter and the nested parse both succeed. A failure returns
  // false at once.
  w("if (VT_UNLIKELY(!::vt::internal::Enter(ctx)) || VT_UNLIKELY(!($r$).vt_parse(p, p + n_, ctx))) return false;\n"
    "::vt::internal::Leave(ctx);\n"
    "p += n_;\n",
    {{"r", rec}});
}

}  // namespace vtgen
