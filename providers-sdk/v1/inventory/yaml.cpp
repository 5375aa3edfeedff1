// The YAML form of inventories, both ways. The schema's descriptors are the one place that knows
// the document's shape: ToYAML walks the encoded record by them, FromYAML encodes the document
// by them.
#include <google/protobuf/descriptor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers-sdk/v1/inventory/inventory.h"
#include "providers-sdk/v1/vault/vault.h"
#include "utils/json.h"
#include "utils/utf8.h"

namespace inventory {
namespace {

namespace v1 = brastel::providers::v1;
namespace gpb = google::protobuf;

// One value of the document tree before it is written.
struct Node {
  enum class Kind { kNull, kBool, kInt, kText, kSeq, kMap };
  Kind kind = Kind::kNull;
  bool b = false;
  int64_t i = 0;
  std::string s;
  std::vector<Node> seq;          // the elements of a sequence, the values of a map
  std::vector<std::string> keys;  // the keys of a map, one per value; sorted before writing

  void Put(std::string key, Node v) {
    keys.push_back(std::move(key));
    seq.push_back(std::move(v));
  }

  static Node Text(std::string v) {
    Node n;
    n.kind = Kind::kText;
    n.s = std::move(v);
    return n;
  }
  static Node Int(int64_t v) {
    Node n;
    n.kind = Kind::kInt;
    n.i = v;
    return n;
  }
  static Node Bool(bool v) {
    Node n;
    n.kind = Kind::kBool;
    n.b = v;
    return n;
  }
  static Node Map() {
    Node n;
    n.kind = Kind::kMap;
    return n;
  }
  static Node Seq() {
    Node n;
    n.kind = Kind::kSeq;
    return n;
  }
};

// The enums written by name rather than number: the credential and store kinds, which people
// write in inventories. Reading takes the same names (and numbers).
struct NamedEnum {
  std::string_view type;
  utils::Expected<std::string> (*write)(int32_t);
  utils::Expected<int32_t> (*read)(const std::string&);
};

utils::Expected<std::string> nameOf(const utils::Expected<std::string>& json) {
  if (!json) return json.error();
  auto name = utils::ParseJSON(*json);
  if (!name || !name->IsString()) return utils::Error::New("not a name: " + *json);
  return name->AsString();
}

const NamedEnum kNamedEnums[] = {
    {"brastel.providers.v1.CredentialType",
     [](int32_t v) { return nameOf(vault::MarshalJSON(static_cast<v1::CredentialType>(v))); },
     [](const std::string& text) -> utils::Expected<int32_t> {
       v1::CredentialType t{};
       if (auto err = vault::UnmarshalJSON(utils::JSONString(text), &t)) return err;
       return static_cast<int32_t>(t);
     }},
    {"brastel.providers.v1.VaultType",
     [](int32_t v) { return nameOf(vault::MarshalJSON(static_cast<v1::VaultType>(v))); },
     [](const std::string& text) -> utils::Expected<int32_t> {
       auto t = vault::NewVaultType(text);
       if (!t) return t.error();
       return static_cast<int32_t>(*t);
     }},
};

const NamedEnum* namedEnum(const gpb::FieldDescriptor* f) {
  if (f->type() != gpb::FieldDescriptor::TYPE_ENUM) return nullptr;
  for (const auto& e : kNamedEnums)
    if (f->enum_type()->full_name() == e.type) return &e;
  return nullptr;
}

const gpb::Descriptor* inventoryDescriptor() {
  ::vt::gen::Register_inventory_proto();
  return gpb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(Inventory::kFullName));
}

// ---- the encoded record as a document tree ----

// Reads the encoded record one field at a time.
class WireReader {
 public:
  explicit WireReader(std::string_view b) : p_(b) {}
  bool Done() const { return p_.empty(); }
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && !p_.empty(); shift += 7) {
      auto c = static_cast<uint8_t>(p_.front());
      p_.remove_prefix(1);
      v |= static_cast<uint64_t>(c & 0x7F) << shift;
      if (!(c & 0x80)) return true;
    }
    return false;
  }
  bool Fixed(size_t n, uint64_t& v) {
    if (p_.size() < n) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p_[i])) << (8 * i);
    p_.remove_prefix(n);
    return true;
  }
  bool Bytes(std::string_view& v) {
    uint64_t n = 0;
    if (!Varint(n) || n > p_.size()) return false;
    v = p_.substr(0, n);
    p_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view p_;
};

utils::Error malformed() { return utils::Error::New("yaml: the inventory record is malformed"); }

utils::Error decodeRecord(std::string_view bytes, const gpb::Descriptor* d, Node& out);

// One value of field f, as it was encoded (wire type wt); unset leaves a value nobody writes.
utils::Error decodeValue(WireReader& r, uint32_t wt, const gpb::FieldDescriptor* f, std::optional<Node>& out) {
  using T = gpb::FieldDescriptor;
  uint64_t v = 0;
  std::string_view b;
  switch (wt) {
    case 0:
      if (!r.Varint(v)) return malformed();
      break;
    case 1:
      if (!r.Fixed(8, v)) return malformed();
      break;
    case 5:
      if (!r.Fixed(4, v)) return malformed();
      break;
    case 2:
      if (!r.Bytes(b)) return malformed();
      break;
    default:
      return malformed();
  }
  switch (f->cpp_type()) {
    case T::CPPTYPE_MESSAGE: {
      if (wt != 2) return malformed();
      Node n = Node::Map();
      if (auto err = decodeRecord(b, f->message_type(), n)) return err;
      out = std::move(n);
      return {};
    }
    case T::CPPTYPE_STRING:
      if (wt != 2) return malformed();
      if (f->type() == T::TYPE_BYTES) {
        out = Node::Text(utils::Base64Encode(b));
      } else {
        out = Node::Text(std::string(b));
      }
      return {};
    case T::CPPTYPE_BOOL:
      out = Node::Bool(v != 0);
      return {};
    case T::CPPTYPE_ENUM:
      if (const NamedEnum* e = namedEnum(f); e && v != 0) {
        auto name = e->write(static_cast<int32_t>(v));
        if (!name) return name.error();
        out = Node::Text(*name);
      } else {
        out = Node::Int(static_cast<int32_t>(v));
      }
      return {};
    case T::CPPTYPE_INT32:
      out = Node::Int(static_cast<int32_t>(v));
      return {};
    case T::CPPTYPE_FLOAT: {
      float x;
      auto u = static_cast<uint32_t>(v);
      std::memcpy(&x, &u, sizeof x);
      out = Node::Text(std::to_string(x));
      return {};
    }
    case T::CPPTYPE_DOUBLE: {
      double x;
      std::memcpy(&x, &v, sizeof x);
      out = Node::Text(std::to_string(x));
      return {};
    }
    default:
      out = Node::Int(static_cast<int64_t>(v));
      return {};
  }
}

// Whether a lone scalar holds its type's default, which the document leaves out.
bool isDefault(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kBool:
      return !n.b;
    case Node::Kind::kInt:
      return n.i == 0;
    case Node::Kind::kText:
      return n.s.empty();
    default:
      return false;
  }
}

// A map entry (key 1, value 2) put into `into`; an entry without a value holds nothing.
utils::Error decodeEntry(std::string_view bytes, const gpb::FieldDescriptor* f, Node& into) {
  const gpb::Descriptor* entry = f->message_type();
  WireReader r(bytes);
  std::optional<Node> key, value;
  while (!r.Done()) {
    uint64_t tag = 0;
    if (!r.Varint(tag)) return malformed();
    auto number = static_cast<int>(tag >> 3);
    const gpb::FieldDescriptor* ef = entry->FindFieldByNumber(number);
    if (!ef) return malformed();
    if (auto err = decodeValue(r, static_cast<uint32_t>(tag & 7), ef, number == 1 ? key : value)) return err;
  }
  std::string k = key ? (key->kind == Node::Kind::kInt ? std::to_string(key->i) : key->s) : "";
  if (!value && entry->FindFieldByNumber(2)->cpp_type() != gpb::FieldDescriptor::CPPTYPE_MESSAGE)
    value = Node::Text("");
  into.Put(std::move(k), value ? std::move(*value) : Node());
  return {};
}

// The record's fields as a map node: keys are the schema's field names; fields at their default,
// empty lists and empty maps are left out, a present record stays even when empty.
utils::Error decodeRecord(std::string_view bytes, const gpb::Descriptor* d, Node& out) {
  std::vector<std::optional<Node>> fields(static_cast<size_t>(d->field_count()));
  WireReader r(bytes);
  while (!r.Done()) {
    uint64_t tag = 0;
    if (!r.Varint(tag)) return malformed();
    const gpb::FieldDescriptor* f = d->FindFieldByNumber(static_cast<int>(tag >> 3));
    auto wt = static_cast<uint32_t>(tag & 7);
    if (!f) {  // a field this schema does not know
      uint64_t v;
      std::string_view b;
      bool ok = wt == 0 ? r.Varint(v) : wt == 1 ? r.Fixed(8, v) : wt == 5 ? r.Fixed(4, v) : wt == 2 && r.Bytes(b);
      if (!ok) return malformed();
      continue;
    }
    auto& slot = fields[static_cast<size_t>(f->index())];
    if (f->is_map()) {
      std::string_view b;
      if (wt != 2 || !r.Bytes(b)) return malformed();
      if (!slot) slot = Node::Map();
      if (auto err = decodeEntry(b, f, *slot)) return err;
      continue;
    }
    if (f->is_repeated()) {
      if (!slot) slot = Node::Seq();
      if (wt == 2 && f->is_packable()) {  // packed numbers
        std::string_view b;
        if (!r.Bytes(b)) return malformed();
        WireReader packed(b);
        uint32_t inner = f->type() == gpb::FieldDescriptor::TYPE_DOUBLE ? 1
                         : f->type() == gpb::FieldDescriptor::TYPE_FLOAT ? 5
                                                                          : 0;
        while (!packed.Done()) {
          std::optional<Node> v;
          if (auto err = decodeValue(packed, inner, f, v)) return err;
          slot->seq.push_back(std::move(*v));
        }
        continue;
      }
      std::optional<Node> v;
      if (auto err = decodeValue(r, wt, f, v)) return err;
      slot->seq.push_back(std::move(*v));
      continue;
    }
    if (auto err = decodeValue(r, wt, f, slot)) return err;
  }
  for (int i = 0; i < d->field_count(); ++i) {
    auto& slot = fields[static_cast<size_t>(i)];
    if (!slot) continue;
    const gpb::FieldDescriptor* f = d->field(i);
    bool scalar = !f->is_repeated() && f->cpp_type() != gpb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (scalar && isDefault(*slot)) continue;
    out.Put(f->name(), std::move(*slot));
  }
  return {};
}

// ---- the document as an encoded record ----

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putTag(std::string& out, const gpb::FieldDescriptor* f, uint32_t wt) {
  putVarint(out, (static_cast<uint64_t>(f->number()) << 3) | wt);
}

void putBytes(std::string& out, const gpb::FieldDescriptor* f, std::string_view b) {
  putTag(out, f, 2);
  putVarint(out, b.size());
  out.append(b);
}

void putFixed(std::string& out, const gpb::FieldDescriptor* f, uint64_t v, size_t n) {
  putTag(out, f, n == 8 ? 1 : 5);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The document as read: its nodes in one array, the children of every collection in another and
// its texts in a third, a few dozen bytes a node. A tree of yaml-cpp nodes costs some 500 bytes a
// node, which let a file of one-character list entries take 270 times its size.
class Doc {
 public:
  enum class Kind : uint8_t { kNull, kScalar, kSeq, kMap };
  struct Node {
    uint32_t at = 0;    // a scalar: its text in text_; a collection: its children in kids_
    uint32_t size = 0;  // the text's length, or the number of children (a map: key, value, key, ...)
    uint32_t line = 0;  // 1-based
    Kind kind = Kind::kNull;
  };

  // One node; an alias is its anchor's node, as in yaml-cpp.
  class Ref {
   public:
    Ref(const Doc* doc, uint32_t i) : doc_(doc), i_(i) {}
    bool IsNull() const { return node().kind == Kind::kNull; }
    bool IsScalar() const { return node().kind == Kind::kScalar; }
    bool IsSequence() const { return node().kind == Kind::kSeq; }
    bool IsMap() const { return node().kind == Kind::kMap; }
    int Line() const { return static_cast<int>(node().line); }
    // NUL-terminated in place, for strtod and strtoll.
    std::string_view Scalar() const { return IsScalar() ? std::string_view(doc_->text_).substr(node().at, node().size) : ""; }
    size_t size() const { return IsSequence() ? node().size : IsMap() ? node().size / 2 : 0; }
    Ref operator[](size_t i) const { return kid(i); }
    Ref Key(size_t i) const { return kid(2 * i); }
    Ref Value(size_t i) const { return kid(2 * i + 1); }
    // The value of the first key equal to `key`; null when there is none.
    std::optional<Ref> Get(std::string_view key) const {
      for (size_t i = 0; IsMap() && i < size(); ++i)
        if (Key(i).IsScalar() && Key(i).Scalar() == key) return Value(i);
      return std::nullopt;
    }

   private:
    const Node& node() const { return doc_->nodes_[i_]; }
    Ref kid(size_t i) const { return Ref(doc_, doc_->kids_[node().at + i]); }
    const Doc* doc_;
    uint32_t i_;
  };

  // Reads the first document of `text`; a later one that holds anything is refused with the line
  // where it begins (a concatenation of two files would otherwise lose the second silently).
  // Refused too: a document whose reading would take more than `memory` bytes, the parser's
  // look-ahead and the tree counted together.
  static utils::Expected<Doc> Read(std::string_view text, size_t memory);

  Ref Root() const { return Ref(this, root_); }

  class Builder;

 private:
  std::vector<Node> nodes_;
  std::vector<uint32_t> kids_;
  std::string text_;
  uint32_t root_ = 0;
};

// Builds a Doc from the parser's events.
class Doc::Builder : public YAML::EventHandler {
 public:
  explicit Builder(Doc& doc) : doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& m, YAML::anchor_t a) override { place(add(Kind::kNull, m, a)); }
  void OnAlias(const YAML::Mark& m, YAML::anchor_t a) override {
    if (a >= anchors_.size()) throw YAML::Exception(m, "the referenced anchor is not defined");  // the parser's check
    reached(m);
    place(anchors_[a]);
  }
  void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t a, const std::string& v) override {
    uint32_t i = add(Kind::kScalar, m, a);
    doc_.nodes_[i].at = count(doc_.text_.size());
    doc_.nodes_[i].size = count(v.size());
    doc_.text_.append(v);
    doc_.text_.push_back('\0');
    place(i);
  }
  void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t a, YAML::EmitterStyle::value) override {
    open(add(Kind::kSeq, m, a));
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t a, YAML::EmitterStyle::value) override {
    open(add(Kind::kMap, m, a));
  }
  void OnMapEnd() override { close(); }

  // Where the last node reported begins: the parser has read the text beyond it without giving
  // anything back yet.
  size_t reachedPos() const { return reachedPos_; }
  int reachedLine() const { return reachedLine_; }
  void reached(const YAML::Mark& m) {
    reachedPos_ = m.pos > 0 ? static_cast<size_t>(m.pos) : 0;
    reachedLine_ = m.line + 1;
  }
  // The memory the tree and its building take so far.
  size_t held() const {
    return doc_.nodes_.capacity() * sizeof(Node) + doc_.kids_.capacity() * sizeof(uint32_t) + doc_.text_.capacity() +
           anchors_.capacity() * sizeof(uint32_t) + open_.capacity() * sizeof(open_[0]) +
           pending_.capacity() * sizeof(uint32_t);
  }

 private:
  static uint32_t count(size_t n) {
    if (n >= UINT32_MAX) throw YAML::Exception(YAML::Mark::null_mark(), "the document is too large");
    return static_cast<uint32_t>(n);
  }
  uint32_t add(Kind kind, const YAML::Mark& m, YAML::anchor_t a) {
    reached(m);
    uint32_t i = count(doc_.nodes_.size());
    Node n;
    n.kind = kind;
    n.line = static_cast<uint32_t>(m.line + 1);
    doc_.nodes_.push_back(n);
    if (a != YAML::NullAnchor) {
      if (anchors_.size() <= a) anchors_.resize(a + 1);
      anchors_[a] = i;
    }
    return i;
  }
  // A node goes to the collection open around it, or is the root.
  void place(uint32_t i) {
    if (open_.empty()) {
      doc_.root_ = i;
    } else {
      pending_.push_back(i);
    }
  }
  void open(uint32_t i) {
    place(i);
    open_.push_back({i, pending_.size()});
  }
  // A collection's children, gathered while it was open, move to their place in kids_.
  void close() {
    auto [i, from] = open_.back();
    open_.pop_back();
    Node& n = doc_.nodes_[i];
    n.at = count(doc_.kids_.size());
    n.size = count(pending_.size() - from);
    doc_.kids_.insert(doc_.kids_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(from), pending_.end());
    pending_.resize(from);
  }

  Doc& doc_;
  std::vector<uint32_t> anchors_;                    // anchor -> node
  std::vector<std::pair<uint32_t, size_t>> open_;    // open collections and where their children begin
  std::vector<uint32_t> pending_;                    // the children of the open collections
  size_t reachedPos_ = 0;
  int reachedLine_ = 1;
};

// Stops at the first thing a later document holds: an empty one (a final "---" or "...") is fine.
class LaterDocument : public YAML::EventHandler {
 public:
  struct Found {
    int line;
  };
  // Text the parser leaves where it stopped (a stray `,` after a tag, say): it would hand out
  // the same empty document there for ever.
  struct Stuck {
    int line;
  };
  explicit LaterDocument(Doc::Builder& builder) : builder_(builder) {}
  void OnDocumentStart(const YAML::Mark& m) override {
    builder_.reached(m);
    line_ = m.line + 1;
    if (m.pos == lastStart_) throw Stuck{line_};
    lastStart_ = m.pos;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { throw Found{line_}; }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override { throw Found{line_}; }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    throw Found{line_};
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    throw Found{line_};
  }
  void OnMapEnd() override {}

 private:
  Doc::Builder& builder_;  // told how far the reading has come
  int line_ = 1;
  int lastStart_ = std::numeric_limits<int>::min();
};

// What the parser holds of text it has read but not yet reported. A flow collection that may be
// a key (`[a,a,...]` or `{...}` beginning a document, a flow entry or a block list's entry) is
// scanned to its end before any of it is reported, every token kept meanwhile: some 90 bytes a
// token, a `[a,a,...]` of one-character entries 130 bytes a byte. A flow indicator or a plain
// run is counted as two tokens (a possible key and itself), each byte of a run as its text.
class Lookahead {
 public:
  explicit Lookahead(std::string_view text) : text_(text) {}

  // The estimate for the text in [from, to); neither ever moves back.
  size_t Held(size_t from, size_t to) {
    to = std::min(to, text_.size());
    from = std::min(from, to);
    for (; read_.at < to; ++read_.at) read_.sum += cost(text_[read_.at], read_.run);
    for (; reported_.at < from; ++reported_.at) reported_.sum += cost(text_[reported_.at], reported_.run);
    return read_.sum - reported_.sum;
  }

 private:
  static constexpr size_t kToken = 96;  // a token in the parser's queue, with its share of the queue's blocks

  static size_t cost(char c, bool& run) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        run = false;
        return 0;
      case '[':
      case '{':
      case ',':
        run = false;
        return 2 * kToken;
      case ']':
      case '}':
      case ':':
        run = false;
        return kToken;
      default: {
        const size_t n = (run ? 0 : 2 * kToken) + 2;
        run = true;
        return n;
      }
    }
  }

  struct Cursor {
    size_t at = 0, sum = 0;  // the estimate for the text before `at`
    bool run = false;
  };
  std::string_view text_;
  Cursor read_, reported_;
};

// Hands the caller's text to the parser in place, a window at a time; before each window, the
// memory the reading holds by then (the look-ahead and the tree built so far) is checked.
class WindowBuffer : public std::streambuf {
 public:
  struct TooLarge {
    int line;
  };
  WindowBuffer(std::string_view s, const Doc::Builder& builder, size_t memory)
      : text_(s), lookahead_(s), builder_(builder), memory_(memory) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (given_ >= text_.size()) return traits_type::eof();
    if (lookahead_.Held(builder_.reachedPos(), given_) + builder_.held() > memory_)
      throw TooLarge{builder_.reachedLine()};
    char* p = const_cast<char*>(text_.data()) + given_;  // only ever read
    const size_t n = std::min(kWindow, text_.size() - given_);
    setg(p, p, p + n);
    given_ += n;
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kWindow = 4096;
  std::string_view text_;
  Lookahead lookahead_;
  const Doc::Builder& builder_;
  size_t memory_;
  size_t given_ = 0;  // the text handed out so far
};

utils::Expected<Doc> Doc::Read(std::string_view text, size_t memory) {
  Doc doc;
  doc.nodes_.push_back(Node{});  // the root of a stream without a document: null
  Builder builder(doc);
  WindowBuffer buf(text, builder, memory);
  std::istream in(&buf);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return doc;
    // Every later document takes at least a `---` or `...`: more of them than that is a parser
    // that no longer moves.
    LaterDocument later(builder);
    for (size_t left = text.size() / 3 + 2; parser.HandleNextDocument(later);)
      if (--left == 0) throw LaterDocument::Stuck{0};
  } catch (const WindowBuffer::TooLarge& f) {
    return utils::Error::New("line " + std::to_string(f.line) + ": reading the document would take more than " +
                             std::to_string(memory >> 20) +
                             " MiB of memory (a flow list or mapping, `[...]` or `{...}`, is held whole while it is "
                             "read: write a long one in block style)");
  } catch (const LaterDocument::Found& f) {
    return utils::Error::New("line " + std::to_string(f.line) +
                             ": a second YAML document begins here; an inventory file holds one document");
  } catch (const LaterDocument::Stuck& f) {
    return utils::Error::New((f.line > 0 ? "line " + std::to_string(f.line) + ": " : std::string()) +
                             "text after the document that is not YAML");
  } catch (const YAML::Exception& e) {
    return utils::Error::New(e.what());
  }
  return doc;
}

using Ref = Doc::Ref;

std::string lineOf(const Ref& n) { return "line " + std::to_string(n.Line()); }

// Records nested deeper than this are refused: an alias inside its own anchor would nest them
// without end.
constexpr int kMaxRecordDepth = 100;

// Encodes a YAML document by the schema, counting what it expands to: aliases make a short
// document name a large value many times over. It also estimates what the records read from it
// will take in memory, which a short entry (`{}` as an asset: 3 bytes of text, over 500 of record)
// can make hundreds of times the document's size.
class Encoder {
 public:
  Encoder(size_t budget, size_t memory) : budget_(budget), limit_(budget), memory_(memory), memoryLimit_(memory) {}

  utils::Error Record(const Ref& n, const gpb::Descriptor* d, const std::string& where, std::string& out) {
    if (auto err = spend(where, 1)) return err;
    if (auto err = use(where, recordSize(d))) return err;
    if (depth_ >= kMaxRecordDepth)
      return utils::Error::New(lineOf(n) + ": " + where + ": records nested more than " +
                               std::to_string(kMaxRecordDepth) + " deep");
    ++depth_;
    auto err = fields(n, d, where, out);
    --depth_;
    return err;
  }

 private:
  utils::Error fields(const Ref& n, const gpb::Descriptor* d, const std::string& where, std::string& out) {
    if (n.IsNull()) return {};
    if (!n.IsMap()) return fail(n, where, "a mapping expected");
    std::map<const gpb::FieldDescriptor*, int> seen;  // field -> line of its key
    for (size_t i = 0; i < n.size(); ++i) {
      const Ref k = n.Key(i), v = n.Value(i);
      if (!k.IsScalar()) return fail(k, where, "a key must be a single value");
      const std::string key(k.Scalar());
      at(k);
      if (auto err = spend(where, key.size())) return err;
      const gpb::FieldDescriptor* f = d->FindFieldByName(key);
      if (!f) f = d->FindFieldByCamelcaseName(key);
      if (!f) return fail(k, where, "unknown key " + utils::JSONString(key));
      std::string place = join(where, key);
      auto [it, fresh] = seen.emplace(f, k.Line());
      if (!fresh) return fail(k, place, "the key is given twice (first on line " + std::to_string(it->second) + ")");
      if (v.IsNull()) continue;
      if (auto err = Field(v, f, place, out)) return err;
    }
    return {};
  }

  static std::string join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }
  static utils::Error fail(const Ref& n, const std::string& where, const std::string& what) {
    return utils::Error::New(lineOf(n) + ": " + (where.empty() ? "" : where + ": ") + what);
  }
  // The failure names the line of the last key or entry: an alias's own node is its anchor's.
  utils::Error spend(const std::string& where, size_t bytes) {
    if (bytes + 1 <= budget_) {
      budget_ -= bytes + 1;
      return {};
    }
    return utils::Error::New("line " + std::to_string(line_) + ": " + (where.empty() ? "" : where + ": ") +
                             "the document expands to more than " + std::to_string(limit_ >> 20) +
                             " MiB (aliases included)");
  }
  void at(const Ref& n) { line_ = n.Line(); }

  // Memory estimates, in bytes: the record's block (its fields' slots, its unknown fields, the
  // allocator's header and the pointer to it), one element of a list, counted twice as lists
  // grow by doubling, one map entry's tree node, and a text's own block when it is too long to
  // be held in its string. The encoded form the records are read from is bounded by maxExpanded.
  size_t recordSize(const gpb::Descriptor* d) {
    auto [it, fresh] = recordSizes_.emplace(d, 0);
    if (!fresh) return it->second;
    size_t n = 64;
    for (int i = 0; i < d->field_count(); ++i) {
      const gpb::FieldDescriptor* f = d->field(i);
      n += f->is_map()                                                 ? 48
           : f->is_repeated()                                          ? 24
           : f->cpp_type() == gpb::FieldDescriptor::CPPTYPE_STRING     ? 40
                                                                       : 8;
    }
    return it->second = n;
  }
  static size_t elementSize(const gpb::FieldDescriptor* f) {
    return 2 * (f->cpp_type() == gpb::FieldDescriptor::CPPTYPE_STRING ? 40 : 8);
  }
  static constexpr size_t kMapEntrySize = 128;  // tree links, key and value strings, and the allocator's header
  static size_t textSize(size_t n) { return n > 15 ? n + 17 : 0; }

  utils::Error use(const std::string& where, size_t bytes) {
    if (bytes <= memory_) {
      memory_ -= bytes;
      return {};
    }
    return utils::Error::New("line " + std::to_string(line_) + ": " + (where.empty() ? "" : where + ": ") +
                             "the document's records would take more than " + std::to_string(memoryLimit_ >> 20) +
                             " MiB of memory (aliases included)");
  }

  utils::Error Field(const Ref& n, const gpb::FieldDescriptor* f, const std::string& where, std::string& out) {
    if (f->is_map()) {
      if (!n.IsMap()) return fail(n, where, "a mapping expected");
      const gpb::FieldDescriptor* key = f->message_type()->FindFieldByNumber(1);
      const gpb::FieldDescriptor* value = f->message_type()->FindFieldByNumber(2);
      std::map<std::string, int> seen;
      for (size_t i = 0; i < n.size(); ++i) {
        const Ref kn = n.Key(i), vn = n.Value(i);
        if (!kn.IsScalar()) return fail(kn, where, "a key must be a single value");
        const std::string k(kn.Scalar());
        at(kn);
        if (auto err = spend(where, k.size())) return err;
        if (auto err = use(where, kMapEntrySize)) return err;
        auto [it, fresh] = seen.emplace(k, kn.Line());
        if (!fresh)
          return fail(kn, join(where, k), "the key is given twice (first on line " + std::to_string(it->second) + ")");
        std::string entry;
        if (auto err = Value(kn, key, join(where, k), entry)) return err;
        if (auto err = Value(vn, value, join(where, k), entry)) return err;
        putBytes(out, f, entry);
      }
      return {};
    }
    if (f->is_repeated()) {
      if (!n.IsSequence()) return fail(n, where, "a list expected");
      for (size_t i = 0; i < n.size(); ++i) {
        std::string place = where + "[" + std::to_string(i) + "]";
        at(n[i]);
        if (n[i].IsNull() && f->cpp_type() == gpb::FieldDescriptor::CPPTYPE_MESSAGE)
          return fail(n[i], place, "an empty entry");
        if (auto err = use(place, elementSize(f))) return err;
        if (auto err = Value(n[i], f, place, out)) return err;
      }
      return {};
    }
    return Value(n, f, where, out);
  }

  // One value of the field, tag included.
  utils::Error Value(const Ref& n, const gpb::FieldDescriptor* f, const std::string& where, std::string& out) {
    using T = gpb::FieldDescriptor;
    if (f->cpp_type() == T::CPPTYPE_MESSAGE) {
      std::string inner;
      if (auto err = Record(n, f->message_type(), where, inner)) return err;
      putBytes(out, f, inner);
      return {};
    }
    if (!n.IsScalar()) return fail(n, where, "a single value expected");
    const std::string_view v = n.Scalar();  // NUL-terminated
    if (auto err = spend(where, v.size())) return err;
    if (auto err = use(where, textSize(v.size()))) return err;
    switch (f->cpp_type()) {
      case T::CPPTYPE_STRING:
        if (f->type() == T::TYPE_BYTES) {
          auto b = utils::Base64Decode(v);
          if (!b) b = utils::Base64Decode(v, utils::Base64Alphabet::kURL);
          if (!b) return fail(n, where, "Base64 expected");
          putBytes(out, f, *b);
        } else {
          putBytes(out, f, v);
        }
        return {};
      case T::CPPTYPE_BOOL:
        if (v == "true" || v == "True" || v == "yes") {
          putTag(out, f, 0);
          putVarint(out, 1);
        } else if (v == "false" || v == "False" || v == "no") {
          putTag(out, f, 0);
          putVarint(out, 0);
        } else {
          return fail(n, where, "true or false expected, got " + utils::JSONString(v));
        }
        return {};
      case T::CPPTYPE_ENUM: {
        int64_t number = 0;
        if (const NamedEnum* e = namedEnum(f)) {
          auto got = e->read(std::string(v));
          if (!got) return fail(n, where, got.error().Message());
          number = *got;
        } else if (const gpb::EnumValueDescriptor* ev = f->enum_type()->FindValueByName(std::string(v))) {
          number = ev->number();
        } else if (!integer(v, INT32_MIN, INT32_MAX, number)) {
          return fail(n, where, "unknown value " + utils::JSONString(v));
        }
        putTag(out, f, 0);
        putVarint(out, static_cast<uint64_t>(number));
        return {};
      }
      case T::CPPTYPE_FLOAT:
      case T::CPPTYPE_DOUBLE: {
        char* end = nullptr;
        double d = std::strtod(v.data(), &end);
        if (v.empty() || *end) return fail(n, where, "a number expected, got " + utils::JSONString(v));
        uint64_t bits = 0;
        if (f->cpp_type() == T::CPPTYPE_FLOAT) {
          auto x = static_cast<float>(d);
          uint32_t u;
          std::memcpy(&u, &x, sizeof u);
          bits = u;
        } else {
          std::memcpy(&bits, &d, sizeof bits);
        }
        putFixed(out, f, bits, f->cpp_type() == T::CPPTYPE_FLOAT ? 4 : 8);
        return {};
      }
      default: {
        int64_t lo = INT64_MIN, hi = INT64_MAX;
        if (f->cpp_type() == T::CPPTYPE_INT32) lo = INT32_MIN, hi = INT32_MAX;
        if (f->cpp_type() == T::CPPTYPE_UINT32) lo = 0, hi = UINT32_MAX;
        if (f->cpp_type() == T::CPPTYPE_UINT64) lo = 0;
        int64_t number = 0;
        if (!integer(v, lo, hi, number)) return fail(n, where, "a whole number expected, got " + utils::JSONString(v));
        if (f->type() == T::TYPE_SINT32 || f->type() == T::TYPE_SINT64) {
          putTag(out, f, 0);
          putVarint(out, (static_cast<uint64_t>(number) << 1) ^ static_cast<uint64_t>(number >> 63));
        } else if (f->type() == T::TYPE_FIXED32 || f->type() == T::TYPE_SFIXED32) {
          putFixed(out, f, static_cast<uint64_t>(number), 4);
        } else if (f->type() == T::TYPE_FIXED64 || f->type() == T::TYPE_SFIXED64) {
          putFixed(out, f, static_cast<uint64_t>(number), 8);
        } else {
          putTag(out, f, 0);
          putVarint(out, static_cast<uint64_t>(number));
        }
        return {};
      }
    }
  }

  // A decimal whole number within [lo, hi].
  static bool integer(std::string_view v, int64_t lo, int64_t hi, int64_t& out) {
    if (v.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long x = std::strtoll(v.data(), &end, 10);
    if (*end || errno == ERANGE || x < lo || x > hi) return false;
    out = x;
    return true;
  }

  size_t budget_;
  const size_t limit_;
  size_t memory_;
  const size_t memoryLimit_;
  std::map<const gpb::Descriptor*, size_t> recordSizes_;
  int depth_ = 0;
  int line_ = 1;
};

// Two assets under one name cannot be told apart in the answers.
utils::Error uniqueAssetNames(const Ref& root) {
  if (!root.IsMap()) return {};
  const std::optional<Ref> spec = root.Get("spec");
  if (!spec || !spec->IsMap()) return {};
  const std::optional<Ref> assets = spec->Get("assets");
  if (!assets || !assets->IsSequence()) return {};
  std::map<std::string_view, size_t> seen;
  for (size_t i = 0; i < assets->size(); ++i) {
    const std::optional<Ref> name = (*assets)[i].Get("name");
    if (!name || !name->IsScalar() || name->Scalar().empty()) continue;
    auto [it, fresh] = seen.emplace(name->Scalar(), i);
    if (!fresh)
      return utils::Error::New(lineOf(*name) + ": spec.assets[" + std::to_string(i) + "]: the name " +
                               utils::JSONString(name->Scalar()) + " is already the name of spec.assets[" +
                               std::to_string(it->second) + "]");
  }
  return {};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a text written plain could be read back as something else: null, a boolean (YAML 1.1
// spellings included), a number or a time, or a plain scalar that YAML cannot hold as it is.
bool NeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  static constexpr std::string_view kWords[] = {"~",   "null", "true", "false", "yes",  "no",   "on",
                                                "off", "y",    "n",    ".inf",  "-.inf", "+.inf", ".nan",
                                                "<<",  "="};
  const std::string lower = Lower(s);
  for (std::string_view w : kWords) {
    if (lower == w) return true;
  }
  // Numbers, times and sexagesimal numbers all begin with a digit, or with a sign or dot and one.
  if (IsDigit(s[0])) return true;
  if ((s[0] == '+' || s[0] == '-' || s[0] == '.') && s.size() > 1 && (IsDigit(s[1]) || s[1] == '.')) return true;
  // Indicators that may not begin a plain scalar.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(s[0]) != std::string_view::npos) return true;
  if (s.back() == ' ' || s.back() == '\t' || s.back() == ':') return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  if (s.find_first_of(",[]{}") != std::string_view::npos) return true;
  for (size_t i = 0; i < s.size();) {
    utils::DecodedRune r = utils::DecodeRune(s.substr(i));
    if (r.rune != ' ' && !utils::IsPrint(r.rune)) return true;
    i += static_cast<size_t>(r.size);
  }
  return false;
}

// Whether s holds a byte beyond printable ASCII (DEL or non-ASCII).
bool BeyondASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x7F; });
}

void EmitText(YAML::Emitter& out, std::string_view raw) {
  std::string s = utils::ReplaceInvalidUTF8(raw);
  if (!NeedsQuotes(s)) {
    out << s;
    return;
  }
  // Inside quotes DEL and non-ASCII are escaped, so that no reader takes a line or paragraph
  // separator for a break or refuses a control character.
  if (BeyondASCII(s)) out << YAML::EscapeNonAscii;
  out << YAML::DoubleQuoted << s;
}

void Emit(YAML::Emitter& out, Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull:
      out << YAML::Null;
      return;
    case Node::Kind::kBool:
      out << n.b;
      return;
    case Node::Kind::kInt:
      out << static_cast<long long>(n.i);
      return;
    case Node::Kind::kText:
      EmitText(out, n.s);
      return;
    case Node::Kind::kSeq:
      out << YAML::BeginSeq;
      for (auto& e : n.seq) Emit(out, e);
      out << YAML::EndSeq;
      return;
    case Node::Kind::kMap:
      if (n.keys.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      // Keys are repaired before sorting; of two keys that become one, the later one stays.
      for (auto& k : n.keys) k = utils::ReplaceInvalidUTF8(k);
      std::vector<size_t> order(n.keys.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return n.keys[a] < n.keys[b]; });
      out << YAML::BeginMap;
      for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && n.keys[order[i]] == n.keys[order[i + 1]]) continue;
        out << YAML::Key;
        EmitText(out, n.keys[order[i]]);
        out << YAML::Value;
        Emit(out, n.seq[order[i]]);
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

utils::Expected<std::string> ToYAML(const Inventory& inv) {
  const gpb::Descriptor* d = inventoryDescriptor();
  if (!d) return utils::Error::New("yaml: the inventory schema is not registered");
  Node root = Node::Map();
  if (auto err = decodeRecord(inv.MarshalVT(), d, root)) return err;
  YAML::Emitter out;
  Emit(out, root);
  if (!out.good()) return utils::Error::New("yaml: " + out.GetLastError());
  std::string text = out.c_str();
  text.push_back('\n');
  return text;
}

utils::Expected<Inventory> FromYAML(std::string_view text, const FromYAMLOptions& opts) {
  const gpb::Descriptor* d = inventoryDescriptor();
  if (!d) return utils::Error::New("the inventory schema is not registered");
  const size_t perByte = std::min(opts.memoryPerByte, SIZE_MAX / std::max<size_t>(text.size(), 1));
  const size_t memory = opts.memoryBase + std::min(perByte * text.size(), SIZE_MAX - opts.memoryBase);
  auto doc = Doc::Read(text, memory);
  if (!doc) return doc.error();
  std::string bytes;
  {
    const Doc tree = std::move(*doc);  // gone before the records are built
    Encoder enc(opts.maxExpanded, memory);
    if (auto err = enc.Record(tree.Root(), d, "", bytes)) return err;
    if (auto err = uniqueAssetNames(tree.Root())) return err;
  }
  Inventory inv;
  if (auto err = inv.UnmarshalVT(bytes)) return err;
  return inv;
}

}  // namespace inventory
