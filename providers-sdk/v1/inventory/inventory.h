// Operations over inventory documents: preprocessing (inline connection credentials become
// references into the inventory's credential map, key files are read), validation of those
// references, bulk edits of the assets, and the YAML form of the document.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inventory.vt.h"
#include "providers-sdk/v1/inventory/asset.h"
#include "providers-sdk/v1/vault/vault.h"
#include "utils/error.h"

namespace inventory {

using brastel::providers::v1::Inventory;

// The metadata label under which a loader records the file an inventory was read from;
// relative key file paths resolve in that file's directory.
inline const std::string kSourceFileLabel = std::string(kLabelDomain) + "/source-file";

// Key files larger than this are refused.
inline constexpr size_t kMaxKeyFileSize = 1 << 20;

struct PreProcessOptions {
  // The current user's home directory, for key paths beginning with "~/". Unset: the user
  // database's entry for the process's user.
  std::function<utils::Expected<std::string>()> homeDir;
};

// Prepares the inventory in place (creating spec, metadata and their maps when missing):
//  - every connection credential without secret_id gets a new KSUID as its id; a copy of it,
//    secrets included, is stored under that id in spec.credentials, and the connection keeps a
//    bare reference (id only, type undefined). A credential that has an id and still carries an
//    inline secret (secret, password, private key, key path or an env
//    credential's variable) is stored the same way under its
//    own id, unless spec.credentials already holds a different credential there (an error).
//    Every connection credential then loses secret, password, private_key and private_key_path;
//  - every credential of spec.credentials takes its key as secret_id, is preprocessed
//    (vault::PreProcess) and, with a private_key_path, gets the key file's content as secret
//    (type private_key when undefined). "~/" resolves under the home directory, a relative path
//    in the directory of kSourceFileLabel or else against the working directory. Only regular
//    files of at most kMaxKeyFileSize bytes are read; a key path together with a password or a
//    private key is an error.
// Stops at the first failure; what was changed before stays changed. Running it again changes
// nothing more.
utils::Error PreProcess(Inventory& inv, const PreProcessOptions& opts = {});

// The first connection credential that is not a bare reference: "credential is missing the
// secret_id" or "credential reference has a wrong type defined". Changes nothing.
utils::Error Validate(const Inventory& inv);

// The inventory as YAML: keys are the schema's field names (apiVersion and ownerReferences as
// written), sorted; empty fields are left out and a present record without content is "{}";
// bytes are standard Base64, credential and vault types their names, other enums numbers.
// Every text that a YAML reader would take for something else is quoted, and invalid UTF-8
// becomes U+FFFD.
// The YAML of a preprocessed inventory carries its secrets (spec.credentials holds them, Base64
// encoded, not encrypted): treat the text as the secrets themselves.
// Fails only for a credential or vault type number without a name.
utils::Expected<std::string> ToYAML(const Inventory& inv);

struct FromYAMLOptions {
  // What the document may expand to, aliases expanded (keys and texts, and a byte per node). The
  // expansion is held twice for a while (encoded, then as records): 32 MiB keeps a small file
  // with many aliases within the memory the file's size allows.
  size_t maxExpanded = size_t{32} << 20;
  // What the records read may take in memory, as the reader estimates it before building them,
  // and what the parser's look-ahead and the tree may take while the text is read: memoryBase,
  // and memoryPerByte for each byte of the text.
  size_t memoryBase = size_t{64} << 20;
  size_t memoryPerByte = 64;
};

// Reads the YAML form (the keys of ToYAML; the JSON names of the fields are taken too). Texts
// stay texts whatever they look like; bools are true/True/yes or false/False/no; bytes are Base64;
// credential and store types by name (or number), other enums by value name or number. A key with
// no value (null) is left out. Refused, with the line: a key given twice, an unknown key, an empty
// entry (`- ~`) in a list of records, two assets with one name, a document larger than
// maxExpanded once its aliases are expanded, records that would take more memory than the options
// allow, a flow list or mapping that the parser holds whole while it reads it (one that may be a
// key) whose tokens, with the tree read so far, would take more than that memory, records nested
// more than 100 deep, and a second YAML document (empty ones after the first are fine).
utils::Expected<Inventory> FromYAML(std::string_view text, const FromYAMLOptions& opts = {});

// The secret store that the inventory's spec names, built by the store factory. Without a spec
// or a vault configuration: "vault configuration cannot be empty".
utils::Expected<std::unique_ptr<vault::Vault>> GetVault(const Inventory& inv);

// Sets insecure on every connection of every asset.
void MarkConnectionsInsecure(Inventory& inv);
// Appends the assets, in order, creating the inventory's spec record when missing.
void AddAssets(Inventory& inv, std::vector<vt::Ptr<Asset>> assets);
// Copies every entry into the labels of every asset (new values win).
void ApplyLabels(Inventory& inv, const std::map<std::string, std::string>& labels);
// Sets the category of every asset.
void ApplyCategory(Inventory& inv, brastel::providers::v1::AssetCategory category);

}  // namespace inventory
