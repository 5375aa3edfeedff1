/*
 * Turns inline connection credentials into references to the inventory's credential map, then
 * completes each stored credential and reads its key file. PreProcess makes two passes in order.
 * The first walks assets, connections and credentials, moving secrets out of connections: a
 * credential without an id gets a new KSUID, and one with an id and an inline secret goes through
 * storeInline. The second runs preprocessStored on each map entry, with resolveKeyPath locating
 * key files. Validate checks what the first pass leaves behind, and the remaining functions edit
 * all assets in bulk, skipping null entries.
 */
#include "providers-sdk/v1/inventory/inventory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "providers-sdk/v1/inventory/keyfile.h"
#include "providers-sdk/v1/inventory/ksuid.h"
#include "providers-sdk/v1/vault/config/config.h"
#include "providers-sdk/v1/vault/preprocess.h"
#include "utils/strconv.h"

namespace inventory {
namespace {

using brastel::providers::v1::Credential;
using brastel::providers::v1::CredentialType;
using brastel::providers::v1::InventorySpec;
using brastel::providers::v1::ObjectMeta;

// Forces spec and metadata to exist, so PreProcess can dereference inv.Spec without checking it
// first.
void ensureRequireMetadataStructs(Inventory& inv) {
  inv.Spec.mut();
  inv.Metadata.mut();
  // The credential and label maps are plain members: present once their record is.
}

// What a connection credential may carry that preprocessing would otherwise drop. An env
// credential names its secret's place, so it is stored like one.
bool hasInlineSecret(const Credential& c) {
  return !c.Secret.empty() || !c.Password.empty() || !c.PrivateKey.empty() || !c.PrivateKeyPath.empty() ||
         (c.Type == CredentialType::env && !c.Env.empty());
}

// Whether two credentials hold the same inputs (their ids aside).
bool sameInputs(const Credential& a, const Credential& b) {
  // SecretId is left out of the comparison because the slot's map key already equals c.SecretId
  // when storeInline calls this.
  return a.Type == b.Type && a.User == b.User && a.Secret.view() == b.Secret.view() && a.Password == b.Password &&
         a.PrivateKey == b.PrivateKey && a.PrivateKeyPath == b.PrivateKeyPath && a.Env == b.Env;
}

vt::Ptr<Credential> cloneCred(const Credential& c) { return vt::Ptr<Credential>(c.CloneVT()); }

// SecretId is kept, so the connection holds a bare reference (an id and an undefined type), which
// is exactly what Validate accepts.
void cleanCred(Credential& c) {
  c.User.clear();
  c.Type = CredentialType::undefined;
}

// Runs for every connection credential, including one just copied, so no connection credential
// keeps these fields; the copy in spec.Credentials was taken before this runs.
void cleanSecrets(Credential& c) {
  c.Secret.reset();
  c.PrivateKey.clear();
  c.PrivateKeyPath.clear();
  c.Password.clear();
}

// Moves the connection credential's inline secret into spec.credentials under its own id.
utils::Error storeInline(InventorySpec& spec, Credential& c) {
  // operator[] inserts an empty slot for a new id. A slot already holding the same inputs counts
  // as the same credential and is kept as it is.
  auto& slot = spec.Credentials[c.SecretId];
  if (!slot) {
    slot = cloneCred(c);
  } else if (!sameInputs(*slot, c)) {
    return utils::Error::New("credential " + utils::Quote(c.SecretId) +
                             " carries an inline secret that differs from the inventory's credential with that id");
  }
  cleanCred(c);
  return {};
}

utils::Expected<std::string> resolveKeyPath(const std::string& path, const Inventory& inv,
                                            const PreProcessOptions& opts) {
  // Example: with home "/home/u", the path "~/k/id" gives "/home/u/k/id". When set, opts.homeDir
  // supplies the home directory instead of the user database.
  if (path.starts_with("~/")) {
    auto home = opts.homeDir ? opts.homeDir() : keyfile::UserHomeDir();
    if (!home) return home.error();
    return keyfile::Join(*home, std::string_view(path).substr(2));
  }
  if (path.starts_with("/")) return path;
  // A relative path resolves in the directory of the source-file label: a label of
  // "/etc/inv/a.yaml" and the path "keys/id" give "/etc/inv/keys/id".
  const auto& labels = ObjectMeta::GetLabels(inv.Metadata);
  if (auto it = labels.find(kSourceFileLabel); it != labels.end()) {
    return keyfile::Join(keyfile::Dir(it->second), path);
  }
  std::string cwd(4096, '\0');
  // getcwd fails with ERANGE when the buffer is too short. The buffer doubles from 4096 bytes
  // until the path fits, and the loop gives up on any other error or once the buffer passes 1 MiB.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) {
      return utils::Error::New(std::string("cannot determine the working directory: ") + std::strerror(errno));
    }
    cwd.resize(cwd.size() * 2);
  }
  // Drops the NUL-filled tail that the fixed-size buffer leaves after the path.
  cwd.resize(std::strlen(cwd.c_str()));
  return keyfile::Join(cwd, path);
}

utils::Error preprocessStored(const std::string& id, Credential& cred, const Inventory& inv,
                              const PreProcessOptions& opts) {
  cred.SecretId = id;
  // This conflict is checked before vault::PreProcess, so it is reported with this message.
  if (!cred.PrivateKeyPath.empty() && (!cred.Password.empty() || !cred.PrivateKey.empty())) {
    return utils::Error::New("credential " + utils::Quote(id) +
                             " has a key file together with a password or a private key; give only one");
  }
  if (auto err = vault::PreProcess(cred)) return utils::Wrap(err, "credential " + utils::Quote(id));
  if (cred.PrivateKeyPath.empty()) return {};

  auto path = resolveKeyPath(cred.PrivateKeyPath, inv, opts);
  if (!path) return path.error();
  auto content = keyfile::Read(*path, kMaxKeyFileSize);
  if (!content) return content.error();
  cred.Secret = vt::Bytes(std::move(*content));
  // The key file's content replaces Secret. An undefined type becomes private_key, and any other
  // type is kept.
  if (cred.Type == CredentialType::undefined) cred.Type = CredentialType::private_key;
  return {};
}

}  // namespace

utils::Error PreProcess(Inventory& inv, const PreProcessOptions& opts) {
  ensureRequireMetadataStructs(inv);
  InventorySpec& spec = *inv.Spec;

  for (auto& asset : spec.Assets) {
    if (!asset) continue;
    for (auto& conn : asset->Connections) {
      if (!conn) continue;
      for (auto& cred : conn->Credentials) {
        if (!cred) continue;
        // A KSUID failure stops PreProcess here, and the credentials moved before it stay moved.
        if (cred->SecretId.empty()) {
          auto id = NewKSUID();
          if (!id) return id.error();
          cred->SecretId = std::move(*id);
          spec.Credentials[cred->SecretId] = cloneCred(*cred);
          cleanCred(*cred);
        } else if (hasInlineSecret(*cred)) {
          if (auto err = storeInline(spec, *cred)) return err;
        }
        cleanSecrets(*cred);
      }
    }
  }

  // This pass covers both the entries added above and those the document already held, and it sets
  // each entry's SecretId to its map key.
  for (auto& [id, cred] : spec.Credentials) {
    if (!cred) continue;
    if (auto err = preprocessStored(id, *cred, inv, opts)) return err;
  }
  return {};
}

utils::Expected<std::unique_ptr<vault::Vault>> GetVault(const Inventory& inv) {
  return vault::config::New(inv.Spec ? inv.Spec->Vault.get() : nullptr);
}

utils::Error Validate(const Inventory& inv) {
  if (!inv.Spec) return {};
  for (const auto& asset : inv.Spec->Assets) {
    if (!asset) continue;
    for (const auto& conn : asset->Connections) {
      if (!conn) continue;
      for (const auto& cred : conn->Credentials) {
        if (!cred) continue;
        if (cred->SecretId.empty()) return utils::Error::New("credential is missing the secret_id");
        if (cred->Type != CredentialType::undefined) {
          return utils::Error::New("credential reference has a wrong type defined");
        }
      }
    }
  }
  return {};
}

void MarkConnectionsInsecure(Inventory& inv) {
  if (!inv.Spec) return;
  for (auto& asset : inv.Spec->Assets) {
    if (!asset) continue;
    for (auto& conn : asset->Connections) {
      if (conn) conn->Insecure = true;
    }
  }
}

void AddAssets(Inventory& inv, std::vector<vt::Ptr<Asset>> assets) {
  // Unlike the other bulk edits, this one creates the spec when it is missing, because it needs a
  // list to append to.
  auto& list = inv.Spec.mut().Assets;
  for (auto& a : assets) list.push_back(std::move(a));
}

void ApplyLabels(Inventory& inv, const std::map<std::string, std::string>& labels) {
  if (!inv.Spec) return;
  for (auto& asset : inv.Spec->Assets) {
    if (asset) AddLabels(*asset, labels);
  }
}

void ApplyCategory(Inventory& inv, brastel::providers::v1::AssetCategory category) {
  if (!inv.Spec) return;
  for (auto& asset : inv.Spec->Assets) {
    if (asset) asset->Category = category;
  }
}

}  // namespace inventory
