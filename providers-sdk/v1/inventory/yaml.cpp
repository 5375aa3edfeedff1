// ToYAML: the inventory's JSON form (field names as keys, empty fields left out) written as YAML.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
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

// Builds the members of one record, leaving out empty fields. The first failure is kept in err.
struct Obj {
  utils::Error* err;
  Node node = Node::Map();

  void Add(std::string key, Node v) { node.Put(std::move(key), std::move(v)); }
  void Text(std::string key, const std::string& v) {
    if (!v.empty()) Add(std::move(key), Node::Text(v));
  }
  void Int(std::string key, int64_t v) {
    if (v != 0) Add(std::move(key), Node::Int(v));
  }
  void Bool(std::string key, bool v) {
    if (v) Add(std::move(key), Node::Bool(true));
  }
  void Bytes(std::string key, const vt::Bytes& v) {
    if (!v.empty()) Add(std::move(key), Node::Text(utils::Base64Encode(v.view())));
  }
  void Texts(std::string key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    Node seq = Node::Seq();
    for (const auto& s : v) seq.seq.push_back(Node::Text(s));
    Add(std::move(key), std::move(seq));
  }
  void TextMap(std::string key, const std::map<std::string, std::string>& v) {
    if (v.empty()) return;
    Node m = Node::Map();
    for (const auto& [k, s] : v) m.Put(k, Node::Text(s));
    Add(std::move(key), std::move(m));
  }
  // An enum written by its JSON writer (a JSON string of its name).
  template <class E>
  void Named(std::string key, E v) {
    if (static_cast<int32_t>(v) == 0) return;
    auto json = vault::MarshalJSON(v);
    if (!json) {
      if (!*err) *err = json.error();
      return;
    }
    auto name = utils::ParseJSON(*json);
    if (name && name->IsString()) Add(std::move(key), Node::Text(name->AsString()));
  }
  template <class T, class F>
  void Rec(std::string key, const vt::Ptr<T>& p, F build) {
    if (p) Add(std::move(key), build(*p));
  }
  template <class T, class F>
  void Recs(std::string key, const std::vector<vt::Ptr<T>>& list, F build) {
    if (list.empty()) return;
    Node seq = Node::Seq();
    for (const auto& p : list) seq.seq.push_back(p ? build(*p) : Node());
    Add(std::move(key), std::move(seq));
  }
  template <class T, class F>
  void RecMap(std::string key, const std::map<std::string, vt::Ptr<T>>& m, F build) {
    if (m.empty()) return;
    Node out = Node::Map();
    for (const auto& [k, p] : m) out.Put(k, p ? build(*p) : Node());
    Add(std::move(key), std::move(out));
  }
};

class Builder {
 public:
  utils::Error err;

  Node Credential(const v1::Credential& c) {
    Obj o{&err};
    o.Text("secret_id", c.SecretId);
    o.Named("type", c.Type);
    o.Text("user", c.User);
    o.Bytes("secret", c.Secret);
    o.Text("password", c.Password);
    o.Text("private_key", c.PrivateKey);
    o.Text("private_key_path", c.PrivateKeyPath);
    o.Text("env", c.Env);
    return std::move(o.node);
  }

  Node Platform(const v1::Platform& p) {
    Obj o{&err};
    o.Text("name", p.Name);
    o.Text("arch", p.Arch);
    o.Text("title", p.Title);
    o.Texts("family", p.Family);
    o.Text("build", p.Build);
    o.Text("version", p.Version);
    o.Text("kind", p.Kind);
    o.Texts("technology_url_segments", p.TechnologyUrlSegments);
    o.Text("runtime", p.Runtime);
    o.TextMap("labels", p.Labels);
    o.TextMap("metadata", p.Metadata);
    return std::move(o.node);
  }

  Node Config(const v1::Config& c) {
    Obj o{&err};
    o.Int("backend", static_cast<int32_t>(c.Backend));
    o.Text("host", c.Host);
    o.Int("port", c.Port);
    o.Text("path", c.Path);
    o.Int("id", c.Id);
    o.Int("parent_connection_id", c.ParentConnectionId);
    o.Text("type", c.Type);
    o.Recs("credentials", c.Credentials, [this](const v1::Credential& x) { return Credential(x); });
    o.Bool("insecure", c.Insecure);
    o.Rec("sudo", c.Sudo, [this](const v1::Sudo& s) {
      Obj so{&err};
      so.Bool("active", s.Active);
      so.Text("user", s.User);
      so.Text("shell", s.Shell);
      so.Text("executable", s.Executable);
      return std::move(so.node);
    });
    o.Bool("record", c.Record);
    o.TextMap("options", c.Options);
    o.Rec("discover", c.Discover, [this](const v1::Discovery& d) {
      Obj d_o{&err};
      d_o.Texts("targets", d.Targets);
      d_o.TextMap("filter", d.Filter);
      return std::move(d_o.node);
    });
    o.Text("runtime", c.Runtime);
    o.Text("platform_id", c.PlatformId);
    o.Texts("capabilities", c.Capabilities);
    o.Bool("delay_discovery", c.DelayDiscovery);
    return std::move(o.node);
  }

  Node Asset(const v1::Asset& a) {
    Obj o{&err};
    o.Text("id", a.Id);
    o.Text("qrid", a.Qrid);
    o.Text("name", a.Name);
    o.Texts("platform_ids", a.PlatformIds);
    o.Int("state", static_cast<int32_t>(a.State));
    o.Rec("platform", a.Platform, [this](const v1::Platform& p) { return Platform(p); });
    o.Recs("connections", a.Connections, [this](const v1::Config& c) { return Config(c); });
    o.TextMap("labels", a.Labels);
    o.TextMap("annotations", a.Annotations);
    o.TextMap("options", a.Options);
    o.Texts("id_detector", a.IdDetector);
    o.Int("category", static_cast<int32_t>(a.Category));
    o.Recs("related_assets", a.RelatedAssets, [this](const v1::Asset& r) { return Asset(r); });
    o.Text("managed_by", a.ManagedBy);
    o.Text("url", a.Url);
    o.Text("kind_string", a.KindString);
    o.Text("fqdn", a.Fqdn);
    o.Text("trace_id", a.TraceId);
    return std::move(o.node);
  }

  Node Inventory(const v1::Inventory& inv) {
    Obj o{&err};
    o.Rec("metadata", inv.Metadata, [this](const v1::ObjectMeta& m) {
      Obj mo{&err};
      mo.Text("name", m.Name);
      mo.Text("namespace", m.Namespace);
      mo.TextMap("labels", m.Labels);
      mo.TextMap("annotations", m.Annotations);
      mo.Recs("ownerReferences", m.OwnerReferences, [this](const v1::OwnerReference& r) {
        Obj ro{&err};
        ro.Text("apiVersion", r.ApiVersion);
        ro.Text("kind", r.Kind);
        ro.Text("name", r.Name);
        ro.Text("uid", r.Uid);
        return std::move(ro.node);
      });
      return std::move(mo.node);
    });
    o.Rec("spec", inv.Spec, [this](const v1::InventorySpec& s) {
      Obj so{&err};
      so.Recs("assets", s.Assets, [this](const v1::Asset& a) { return Asset(a); });
      so.RecMap("credentials", s.Credentials, [this](const v1::Credential& c) { return Credential(c); });
      so.Rec("vault", s.Vault, [this](const v1::VaultConfiguration& v) {
        Obj vo{&err};
        vo.Text("name", v.Name);
        vo.Named("type", v.Type);
        vo.TextMap("options", v.Options);
        return std::move(vo.node);
      });
      so.Text("credential_query", s.CredentialQuery);
      so.Rec("upstream_credentials", s.UpstreamCredentials,
             [this](const kelvor::vesk::upstream::v1::ServiceAccountCredentials& u) {
               Obj uo{&err};
               uo.Text("qrid", u.Qrid);
               uo.Text("parent_qrid", u.ParentQrid);
               uo.Text("private_key", u.PrivateKey);
               uo.Text("certificate", u.Certificate);
               uo.Text("api_endpoint", u.ApiEndpoint);
               uo.Text("scope_qrid", u.ScopeQrid);
               return std::move(uo.node);
             });
      return std::move(so.node);
    });
    o.Rec("status", inv.Status, [](const v1::InventoryStatus&) { return Node::Map(); });
    return std::move(o.node);
  }
};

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
  Builder b;
  Node root = b.Inventory(inv);
  if (b.err) return b.err;
  YAML::Emitter out;
  Emit(out, root);
  if (!out.good()) return utils::Error::New("yaml: " + out.GetLastError());
  std::string text = out.c_str();
  text.push_back('\n');
  return text;
}

}  // namespace inventory
