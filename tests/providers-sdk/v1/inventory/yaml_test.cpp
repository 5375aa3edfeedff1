// The YAML form of inventories.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <string>
#include <vector>

#include "providers-sdk/v1/inventory/inventory.h"

namespace {

namespace v1 = brastel::providers::v1;
using v1::Inventory;

// An inventory whose one asset has `text` as its name and as a label key and value.
Inventory WithText(const std::string& text) {
  Inventory inv;
  // mut() makes the Spec record present and returns it for writing; Make gives a real asset to
  // fill.
  auto& a = inv.Spec.mut().Assets.emplace_back(vt::Ptr<v1::Asset>::Make());
  a->Name = text;
  a->Labels[text] = text;
  return inv;
}

// What the parser read back for the first asset; the quoted flags rely on yaml-cpp tagging a
// quoted scalar "!" and a plain one "?".
struct ReadBack {
  std::string name, labelKey, labelValue;
  bool nameQuoted = false, keyQuoted = false;
};

// n copies of s; an n of zero or less gives an empty text.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Parses with yaml-cpp rather than the inventory reader, so the quoting is judged by another
// parser; with several labels the last one iterated would win, so callers give one.
ReadBack Read(const std::string& yaml) {
  YAML::Node root = YAML::Load(yaml);
  YAML::Node asset = root["spec"]["assets"][0];
  ReadBack r;
  r.name = asset["name"].Scalar();
  r.nameQuoted = asset["name"].Tag() == "!";
  for (const auto& kv : asset["labels"]) {
    r.labelKey = kv.first.Scalar();
    r.keyQuoted = kv.first.Tag() == "!";
    r.labelValue = kv.second.Scalar();
  }
  return r;
}

TEST(ToYAML, LookAlikeTextsAreQuotedAndReadBackUnchanged) {
  // Texts a YAML reader could take as a bool, null, number, date, anchor, alias, tag, indicator or
  // comment, or that carry blanks at the ends, line breaks, tabs or control characters; "\x01"
  // "control" is split so the hex escape stops after one byte instead of taking in the 'c'.
  const std::vector<std::string> texts = {
      "true", "True", "TRUE", "false", "yes", "Yes", "no", "NO", "on", "On", "off", "y", "n", "Y",
      "null", "Null", "NULL", "~", "123", "-1", "+1", "0", "0x1F", "0o17", "017", "0b101", "1_000", "1e3",
      "1.5", ".5", "-.5", ".inf", "-.Inf", "+.inf", ".nan", ".NaN", "2024-01-01", "2024-01-01T10:00:00Z",
      "12:30:00", " leading blank", "trailing blank ", "a: b", "key:", "#comment", "a #b", "- item", "-",
      "? q", "[x]", "{x}", "a,b", "*alias", "&anchor", "!tag", "|", "> folded", "'single'", "\"double\"",
      "%dir", "@at", "`tick", "<<", "=", "line\nbreak", "tab\tinside", "\x01" "control", "del\x7f",
      "nel\xc2\x85" "x", "ls\xe2\x80\xa8" "x",
  };
  for (const auto& t : texts) {
    auto yaml = inventory::ToYAML(WithText(t));
    ASSERT_TRUE(yaml) << t;
    ReadBack r;
    // YAML::Load throws on text it cannot parse, so bad quoting shows as a failed assertion with
    // the document printed.
    ASSERT_NO_THROW(r = Read(*yaml)) << *yaml;
    EXPECT_EQ(r.name, t) << *yaml;
    EXPECT_EQ(r.labelKey, t) << *yaml;
    EXPECT_EQ(r.labelValue, t) << *yaml;
    // The mapping key as well as the scalar value must come out quoted, not just readable.
    EXPECT_TRUE(r.nameQuoted) << *yaml;
    EXPECT_TRUE(r.keyQuoted) << *yaml;
  }
}

TEST(ToYAML, OrdinaryTextsStayPlain) {
  // Texts with inner blanks, dots, dashes, underscores, slashes and non-ASCII letters hold nothing
  // a reader could misread, so they must stay plain; `const std::string t` copies each literal
  // into a string.
  for (const std::string t : {"fw1", "hello world", "a-b_c.d", "FortiOS 7.4", "k8s.kelvor.com/x", "ümlaut",
                              "dash-in-middle", "v7.4.5"}) {
    auto yaml = inventory::ToYAML(WithText(t));
    ASSERT_TRUE(yaml) << t;
    ReadBack r = Read(*yaml);
    EXPECT_EQ(r.name, t) << *yaml;
    EXPECT_EQ(r.labelKey, t) << *yaml;
    EXPECT_FALSE(r.nameQuoted) << *yaml;
  }
}

TEST(ToYAML, InvalidUTF8BecomesReplacementCharacter) {
  // 0xff is never valid in UTF-8; the writer replaces it with U+FFFD, the bytes EF BF BD, in the
  // value and in the key alike.
  auto yaml = inventory::ToYAML(WithText("bad\xff" "name"));
  ASSERT_TRUE(yaml);
  ReadBack r = Read(*yaml);
  EXPECT_EQ(r.name, "bad\xEF\xBF\xBDname");
  EXPECT_EQ(r.labelKey, "bad\xEF\xBF\xBDname");

  // Two keys that become one after the repair: one entry, the later key's.
  Inventory inv = WithText("x");
  // The map orders "k\xfe" before "k\xff", because string comparison goes by unsigned bytes, so
  // "second" belongs to the later key.
  inv.Spec->Assets[0]->Labels = {{"k\xfe", "first"}, {"k\xff", "second"}};
  yaml = inventory::ToYAML(inv);
  ASSERT_TRUE(yaml);
  YAML::Node labels = YAML::Load(*yaml)["spec"]["assets"][0]["labels"];
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels["k\xEF\xBF\xBD"].Scalar(), "second");
}

TEST(ToYAML, EmptyRecordsAndFields) {
  // An inventory with no record set is written as the empty flow mapping, not as empty text.
  EXPECT_EQ(*inventory::ToYAML(Inventory{}), "{}\n");
  Inventory inv;
  // Calling mut() alone makes an empty record present, and that record is written as `{}` rather
  // than left out.
  inv.Metadata.mut();
  inv.Status.mut();
  inv.Spec.mut().Assets.emplace_back(vt::Ptr<v1::Asset>::Make());
  inv.Spec->Assets.emplace_back(nullptr);
  // A list's absent element is written as the empty record it is encoded as: the reader refuses
  // an empty entry (`- ~`).
  EXPECT_EQ(*inventory::ToYAML(inv), "metadata: {}\nspec:\n  assets:\n    - {}\n    - {}\nstatus: {}\n");
}

// An inventory that uses every kind of field: records, lists, maps of texts and of records,
// bytes, enums by name and by number.
Inventory FullDocument() {
  Inventory inv;
  auto& meta = inv.Metadata.mut();
  meta.Name = "lab";
  meta.Labels[inventory::kSourceFileLabel] = "/etc/inv.yaml";
  auto& owner = meta.OwnerReferences.emplace_back(vt::Ptr<v1::OwnerReference>::Make());
  owner->ApiVersion = "v1";
  owner->Kind = "Space";
  auto& spec = inv.Spec.mut();
  auto& asset = spec.Assets.emplace_back(vt::Ptr<v1::Asset>::Make());
  asset->Name = "fw";
  asset->PlatformIds = {"//platformid.kelvor.net/runtime/fortios/hostname/fw"};
  asset->State = v1::State::STATE_ONLINE;
  asset->Category = v1::AssetCategory::CATEGORY_CICD;
  auto& platform = asset->Platform.mut();
  platform.Name = "fortios";
  platform.Version = "7.4.5";
  auto& conn = asset->Connections.emplace_back(vt::Ptr<v1::Config>::Make());
  conn->Backend = v1::ProviderType::HOST;
  conn->Host = "10.0.0.1";
  conn->Port = 443;
  conn->Type = "fortios";
  conn->Insecure = true;
  conn->Options = {{"insecure", "true"}};
  // Present but empty, so it is written as `sudo: {}`.
  conn->Sudo.mut();
  // emplace_back returns the new Ptr, so its field is set in the same statement.
  conn->Credentials.emplace_back(vt::Ptr<v1::Credential>::Make())->SecretId = "cred1";
  auto& cred = spec.Credentials["cred1"].mut();
  cred.SecretId = "cred1";
  cred.Type = v1::CredentialType::bearer;
  // Bytes are written as base64 (`dG9rZW4=` below).
  cred.Secret = vt::Bytes("token");
  auto& vaultCfg = spec.Vault.mut();
  vaultCfg.Name = "v";
  vaultCfg.Type = v1::VaultType::HashiCorp;
  vaultCfg.Options = {{"url", "http://127.0.0.1:8200"}};
  spec.UpstreamCredentials.mut().Qrid = "//q";
  return inv;
}

TEST(ToYAML, Document) {
  auto yaml = inventory::ToYAML(FullDocument());
  ASSERT_TRUE(yaml) << yaml.error().Message();
  EXPECT_EQ(*yaml, R"(metadata:
  labels:
    kelvor.io/source-file: /etc/inv.yaml
  name: lab
  ownerReferences:
    - apiVersion: v1
      kind: Space
spec:
  assets:
    - category: 1
      connections:
        - backend: 27
          credentials:
            - secret_id: cred1
          host: "10.0.0.1"
          insecure: true
          options:
            insecure: "true"
          port: 443
          sudo: {}
          type: fortios
      name: fw
      platform:
        name: fortios
        version: "7.4.5"
      platform_ids:
        - //platformid.kelvor.net/runtime/fortios/hostname/fw
      state: 9
  credentials:
    cred1:
      secret: dG9rZW4=
      secret_id: cred1
      type: bearer
  upstream_credentials:
    qrid: //q
  vault:
    name: v
    options:
      url: http://127.0.0.1:8200
    type: hashicorp-vault
)");
}

TEST(ToYAML, UnnamedTypesFail) {
  Inventory inv;
  // 11 is a CredentialType value with no name, so the writer fails instead of writing a number; a
  // VaultType with no name fails the same way.
  inv.Spec.mut().Credentials["c"].mut().Type = static_cast<v1::CredentialType>(11);
  auto yaml = inventory::ToYAML(inv);
  ASSERT_FALSE(yaml);
  EXPECT_EQ(yaml.error().Message(), "could not marshal CredentialType");

  Inventory withVault;
  withVault.Spec.mut().Vault.mut().Type = static_cast<v1::VaultType>(42);
  EXPECT_FALSE(inventory::ToYAML(withVault));
}

// What ToYAML writes, FromYAML reads back as it was.
TEST(FromYAML, ReadsWhatToYAMLWrites) {
  // Covers every kind of field, plus texts that must be quoted, a line break and an alias-like
  // text; equality is checked on the whole Inventory with ==.
  for (const Inventory& inv : {FullDocument(), WithText("true"), WithText("line\nbreak"), WithText("*alias")}) {
    auto yaml = inventory::ToYAML(inv);
    ASSERT_TRUE(yaml) << yaml.error().Message();
    auto back = inventory::FromYAML(*yaml);
    ASSERT_TRUE(back) << back.error().Message() << "\n" << *yaml;
    EXPECT_TRUE(*back == inv) << *yaml << "\nread back as\n" << *inventory::ToYAML(*back);
  }
}

TEST(FromYAML, ReadsTheDocumentAsWritten) {
  // Holds a `- ~` entry in the credentials list; the error gives its line, 19, and its full path.
  auto inv = inventory::FromYAML(R"(spec:
  vault: {name: v, type: Encrypted-File}
  assets:
    - name: "0123"
      category: 2
      state: STATE_ONLINE
      labels: {a: "1", b: yes}
      connections:
        - type: fortios
          host: 192.0.2.1
          port: 8443
          insecure: yes
          options: {}
          credentials:
            - secretId: c1
              type: env
              env: VQ_TOKEN
              secret: dG9rZW4=
            - ~
)");
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().Message(), "line 19: spec.assets[0].connections[0].credentials[1]: an empty entry");

  // Shows what the reader accepts: keys in any order (vault before assets), a quoted "0123" kept
  // as text, an enum by number (category) or by name (state, vault type), the JSON spelling
  // secretId, `yes` as true for a bool field but kept as the text "yes" in a label, and a base64
  // secret.
  auto ok = inventory::FromYAML(R"(spec:
  vault: {name: v, type: Encrypted-File}
  assets:
    - name: "0123"
      category: 2
      state: STATE_ONLINE
      labels: {a: "1", b: yes}
      connections:
        - type: fortios
          host: 192.0.2.1
          port: 8443
          insecure: yes
          credentials:
            - secretId: c1
              type: env
              env: VQ_TOKEN
              secret: dG9rZW4=
)");
  ASSERT_TRUE(ok) << ok.error().Message();
  const auto& a = *ok->Spec->Assets.at(0);
  EXPECT_EQ(a.Name, "0123");
  EXPECT_EQ(a.Category, static_cast<v1::AssetCategory>(2));
  EXPECT_EQ(a.State, v1::State::STATE_ONLINE);
  EXPECT_EQ(a.Labels, (std::map<std::string, std::string>{{"a", "1"}, {"b", "yes"}}));
  const auto& c = *a.Connections.at(0);
  EXPECT_EQ(c.Port, 8443);
  EXPECT_TRUE(c.Insecure);
  EXPECT_EQ(c.Credentials.at(0)->SecretId, "c1");
  EXPECT_EQ(c.Credentials.at(0)->Type, v1::CredentialType::env);
  EXPECT_EQ(c.Credentials.at(0)->Env, "VQ_TOKEN");
  EXPECT_EQ(c.Credentials.at(0)->Secret.view(), "token");
  EXPECT_EQ(ok->Spec->Vault->Type, v1::VaultType::EncryptedFile);
}

// Documents refused, each naming the line and the place.
TEST(FromYAML, RefusesBadDocuments) {
  const std::string big(20000, 'x');
  std::string bomb = "metadata:\n  name: &n " + big + "\n  labels:\n";
  for (int i = 0; i < 100; ++i) bomb += "    k" + std::to_string(i) + ": *n\n";
  struct Case {
    std::string name, yaml, err;
    // 64 MiB unless the case gives its own cap.
    size_t maxExpanded = size_t{64} << 20;
  } cases[] = {
      {"duplicate key", "spec:\n  assets:\n    - name: a\n      name: b\n",
       "line 4: spec.assets[0].name: the key is given twice (first on line 3)"},
      {"duplicate key by its JSON name", "spec:\n  credentials:\n    c:\n      secret_id: a\n      secretId: b\n",
       "line 5: spec.credentials.c.secretId: the key is given twice (first on line 4)"},
      {"duplicate map key", "metadata:\n  labels:\n    a: x\n    a: y\n",
       "line 4: metadata.labels.a: the key is given twice (first on line 3)"},
      {"duplicate asset name", "spec:\n  assets:\n    - name: fw\n    - name: gw\n    - name: fw\n",
       "line 5: spec.assets[2]: the name \"fw\" is already the name of spec.assets[0]"},
      {"empty asset", "spec:\n  assets:\n    - name: fw\n    - ~\n", "line 4: spec.assets[1]: an empty entry"},
      {"unknown key", "spec:\n  asets: []\n", "line 2: spec: unknown key \"asets\""},
      {"list where a record goes", "spec:\n  vault: [a]\n", "line 2: spec.vault: a mapping expected"},
      {"record where a text goes", "metadata:\n  name: {a: b}\n", "line 2: metadata.name: a single value expected"},
      {"not a bool", "spec:\n  assets:\n    - connections:\n        - insecure: maybe\n",
       "line 4: spec.assets[0].connections[0].insecure: true or false expected, got \"maybe\""},
      {"port out of range", "spec:\n  assets:\n    - connections:\n        - port: 99999999999\n",
       "line 4: spec.assets[0].connections[0].port: a whole number expected, got \"99999999999\""},
      {"unknown store", "spec:\n  vault:\n    type: safe\n", "line 3: spec.vault.type: unknown type value: safe"},
      {"aliases beyond the cap", bomb,
       "line 55: metadata.labels.k51: the document expands to more than 1 MiB (aliases included)", size_t{1} << 20},
  };
  // Each refusal names the line of the offending key or entry and its dotted path. A field given
  // once as secret_id and once as secretId counts as a duplicate. An out-of-range port is reported
  // as not a whole number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces set the first field of FromYAMLOptions, the expansion cap, and leave the other
    // fields at their defaults.
    auto inv = inventory::FromYAML(c.yaml, {c.maxExpanded});
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error().Message(), c.err);
  }
  // The same document within a larger cap is read.
  EXPECT_TRUE(inventory::FromYAML(bomb, {size_t{4} << 20}));
}


// The reader estimates what the records will take before it builds them: a document of short
// entries that make large records is refused for its size, and an ordinary one is read whatever
// its size.
TEST(FromYAML, RefusesRecordsFarLargerThanTheText) {
  // A memoryBase of 0 leaves only the per-byte part of the bound, so the refusals below come from
  // records that are large for their text.
  inventory::FromYAMLOptions perByteOnly;
  perByteOnly.memoryBase = 0;  // the bound is then the per-byte one alone

  std::string ordinary = "spec:\n  assets:\n";
  // 1000 assets of ordinary entries: their records grow with their text, so the per-byte bound
  // alone still reads them.
  for (int i = 0; i < 1000; ++i)
    ordinary += "    - name: fw-" + std::to_string(i) +
                "\n      labels: {site: paris}\n      connections:\n        - type: fortios\n"
                "          host: 192.0.2.1\n          credentials:\n            - secret_id: t" +
                std::to_string(i) + "\n";
  auto inv = inventory::FromYAML(ordinary, perByteOnly);
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_EQ(inv->Spec->Assets.size(), 1000u);

  struct Case {
    std::string name, yaml, prefix;
  } cases[] = {
      // 3 bytes of text, a record of some 500 bytes each
      {"empty assets", "spec:\n  assets: [{}" + repeat(",{}", 20000) + "]\n", "line 2: spec.assets["},
      {"empty connections", "spec:\n  assets:\n    - connections: [{}" + repeat(",{}", 20000) + "]\n",
       "line 3: spec.assets[0].connections["},
      // one short document naming a list of records many times
      {"aliases", "spec:\n  assets:\n    - connections: &c [{}" + repeat(",{}", 1000) + "]\n" +
                      repeat("    - connections: *c\n", 100),
       "line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = inventory::FromYAML(c.yaml, perByteOnly);
    ASSERT_FALSE(refused);
    const std::string msg = refused.error().Message();
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix; only the start is
    // fixed, since the index named depends on where the estimate first passes the bound.
    EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << msg;
    EXPECT_NE(msg.find("]: the document's records would take more than "), std::string::npos) << msg;
    // Within the default base they are read.
    EXPECT_TRUE(inventory::FromYAML(c.yaml));
  }
}

// The parser holds a flow list or mapping that may be a key (one that begins the document, a flow
// entry or a block list's entry) whole until it ends, some hundred bytes a one-character entry:
// a long one is refused as it is read, by the line before it. The same entries are read where
// the parser hands them out as it goes, and an ordinary inventory written as JSON is read.
TEST(FromYAML, RefusesFlowCollectionsTooLongToHold) {
  inventory::FromYAMLOptions small;
  small.memoryBase = size_t{4} << 20;  // 4 MiB and 64 bytes a byte
  // 100001 one-character entries.
  const std::string list = "[a" + repeat(",a", 100000) + "]";
  std::string map = "{";
  const std::string digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Each key is four characters taken from i in base 36 (for i = 37, "bbaa"). Every i below 36^4 =
  // 1,679,616 gets its own key, so no key is given twice.
  for (size_t i = 0; i < 100000; ++i)
    map += std::string(i ? "," : "") + digits[i % 36] + digits[i / 36 % 36] + digits[i / 1296 % 36] +
           digits[i / 46656] + ": a";
  map += "}";
  struct Case {
    std::string name, yaml, err;  // err empty: read
  } cases[] = {
      {"a flow document", "{spec: {assets: [{name: x, platform_ids: " + list + "}]}}\n", "line 1: "},
      {"a flow asset in a block list", "spec:\n  assets:\n    - {name: x, platform_ids: " + list + "}\n",
       "line 3: "},
      {"a flow asset in a flow list", "spec:\n  assets: [\n    {name: x,\n     labels: " + map + "}]\n",
       "line 2: "},
      {"a flow list after its key", "spec:\n  assets:\n    - name: x\n      platform_ids: " + list + "\n", ""},
      {"a flow mapping after its key", "spec:\n  assets:\n    - name: x\n      labels: " + map + "\n", ""},
      {"a block list", "spec:\n  assets:\n    - name: x\n      platform_ids:\n" + repeat("        - a\n", 100000),
       ""},
  };
  // The first three collections could be keys and are held whole, so they fail with the line where
  // they begin; the same entries after a key, or as a block list, are read under the same 4 MiB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = inventory::FromYAML(c.yaml, small);
    if (c.err.empty()) {
      ASSERT_TRUE(inv) << inv.error().Message();
      EXPECT_EQ(inv->Spec->Assets.size(), 1u);
      continue;
    }
    ASSERT_FALSE(inv);
    const std::string msg = inv.error().Message();
    EXPECT_EQ(msg.rfind(c.err, 0), 0u) << msg;
    EXPECT_NE(msg.find(": reading the document would take more than "), std::string::npos) << msg;
    EXPECT_NE(msg.find(" MiB of memory (a flow list or mapping, `[...]` or `{...}`, is held whole"), std::string::npos)
        << msg;
    // Within the default base they are read.
    EXPECT_TRUE(inventory::FromYAML(c.yaml));
  }

  // One flow mapping holding the whole inventory, 1000 assets written as JSON; it must be read
  // even with memoryBase 0.
  std::string json = "{\"spec\": {\"assets\": [";
  for (int i = 0; i < 1000; ++i)
    json += std::string(i ? "," : "") + "{\"name\": \"fw-" + std::to_string(i) +
            "\", \"labels\": {\"site\": \"paris\"}, \"connections\": [{\"type\": \"fortios\", "
            "\"host\": \"192.0.2.1\", \"credentials\": [{\"secret_id\": \"t" + std::to_string(i) + "\"}]}]}";
  json += "]}}\n";
  inventory::FromYAMLOptions perByteOnly;
  perByteOnly.memoryBase = 0;
  auto inv = inventory::FromYAML(json, perByteOnly);
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_EQ(inv->Spec->Assets.size(), 1000u);
}

// An alias inside its own anchor nests records without end: refused by depth rather than left to
// run out of stack.
TEST(FromYAML, RefusesRecordsNestedTooDeep) {
  // Anchor a is put on the asset and `*a` inside it, so each related asset holds the asset again,
  // without end.
  auto inv = inventory::FromYAML("spec:\n  assets:\n    - &a\n      name: x\n      related_assets: [*a]\n");
  ASSERT_FALSE(inv);
  const std::string msg = inv.error().Message();
  // substr keeps the failure output short, since the path repeats `related_assets[0]` up to the
  // depth limit.
  EXPECT_EQ(msg.rfind("line 3: spec.assets[0].related_assets[0].related_assets[0].", 0), 0u) << msg.substr(0, 200);
  EXPECT_NE(msg.find(": records nested more than 100 deep"), std::string::npos) << msg.substr(0, 200);

  // Written out, 90 levels are read.
  std::string deep = "spec:\n  assets:\n    - name: x\n      related_assets: ";
  // Ninety levels, each opened by `[{` and closed below by `}]`, with the innermost list empty.
  for (int i = 0; i < 90; ++i) deep += "[{name: y, related_assets: ";
  deep += "[]" + repeat("}]", 90) + "\n";
  auto ok = inventory::FromYAML(deep);
  EXPECT_TRUE(ok) << ok.error().Message();
}

// An inventory is one YAML document: a second one (two files concatenated) would otherwise be
// dropped without a word. Empty documents after the first hold nothing to drop.
TEST(FromYAML, OneDocument) {
  const std::string one = "spec:\n  assets:\n    - name: fw\n";
  struct Case {
    std::string name, yaml, err;  // err empty: read, with the one asset "fw"
  } cases[] = {
      {"one document", one, ""},
      {"--- at the start", "---\n" + one, ""},
      {"a trailing ---", one + "---\n", ""},
      {"a trailing ...", one + "...\n", ""},
      {"a trailing --- with a null", one + "--- ~\n", ""},
      {"comments after the end", one + "...\n# the end\n", ""},
      {"a comment after a trailing ---", one + "--- # nothing more\n# the end\n", ""},
      {"several empty documents", one + "---\n---\n...\n", ""},
      {"two documents", one + "---\nspec:\n  assets:\n    - name: gw\n",
       "line 4: a second YAML document begins here; an inventory file holds one document"},
      {"two documents, both with ---", "---\n" + one + "---\n" + one,
       "line 5: a second YAML document begins here; an inventory file holds one document"},
      {"a second document after ...", one + "...\nmetadata: {name: x}\n",
       "line 5: a second YAML document begins here; an inventory file holds one document"},
      {"a second document after an empty one", one + "---\n---\n- x\n",
       "line 5: a second YAML document begins here; an inventory file holds one document"},
      {"a second document of one text", one + "--- x\n",
       "line 4: a second YAML document begins here; an inventory file holds one document"},
      {"a document after an empty first one", "---\n---\n" + one,
       "line 2: a second YAML document begins here; an inventory file holds one document"},
      {"a second document that is not valid YAML", one + "---\n{\n",
       "line 4: a second YAML document begins here; an inventory file holds one document"},
      // Text the parser stops short of: it must be refused, not read as empty documents for ever.
      {"a stray , after a tag", "!,s", "line 1: text after the document that is not YAML"},
      {"a stray , on the line after a tag", "# an inventory\n!\n,s\n",
       "line 3: text after the document that is not YAML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = inventory::FromYAML(c.yaml);
    if (!c.err.empty()) {
      ASSERT_FALSE(inv);
      EXPECT_EQ(inv.error().Message(), c.err);
      continue;
    }
    // An accepted document must carry the one asset "fw"; trailing markers, empty documents and
    // comments add nothing.
    ASSERT_TRUE(inv) << inv.error().Message();
    ASSERT_TRUE(inv->Spec);
    ASSERT_EQ(inv->Spec->Assets.size(), 1u);
    EXPECT_EQ(inv->Spec->Assets[0]->Name, "fw");
  }
}

}  // namespace
