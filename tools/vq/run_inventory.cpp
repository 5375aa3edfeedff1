// Inventories for `vq run`: the YAML file read into an Inventory record, and the credentials of
// each FortiOS asset made ready: preprocessed, then taken from the inventory's own credentials or
// read from its secret store.
#include <google/protobuf/descriptor.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "providers-sdk/v1/inventory/inventory.h"
#include "providers-sdk/v1/vault/secret_decode.h"
#include "tools/vq/run.h"
#include "utils/json.h"
#include "vault.vt.h"

namespace vq {
namespace {

namespace gpb = google::protobuf;
namespace v1 = brastel::providers::v1;

// The YAML node as the JSON form of a value of the field (or of a message type when field is
// null): the schema says which scalars are texts, numbers, bools or enum names, so a text that
// looks like a number stays a text.
utils::Error toJSON(const YAML::Node& n, const gpb::Descriptor* msg, const gpb::FieldDescriptor* field,
                    bool element, const std::string& where, std::string& out);

utils::Error scalarJSON(const YAML::Node& n, const gpb::FieldDescriptor* f, const std::string& where,
                        std::string& out) {
  if (!n.IsScalar()) return utils::Error::New(where + ": a single value expected");
  const std::string& v = n.Scalar();
  using T = gpb::FieldDescriptor;
  switch (f->cpp_type()) {
    case T::CPPTYPE_STRING:
      out += utils::JSONString(v);
      return {};
    case T::CPPTYPE_BOOL:
      if (v == "true" || v == "True" || v == "yes") {
        out += "true";
      } else if (v == "false" || v == "False" || v == "no") {
        out += "false";
      } else {
        return utils::Error::New(where + ": true or false expected, got " + utils::JSONString(v));
      }
      return {};
    case T::CPPTYPE_ENUM: {
      if (f->enum_type()->full_name() == "brastel.providers.v1.VaultType") {
        auto t = vault::NewVaultType(v);
        if (!t) return utils::Error::New(where + ": " + t.error().Message());
        out += std::to_string(static_cast<int>(*t));
        return {};
      }
      out += utils::JSONString(v);  // a value name, or a number the JSON reader takes as text too
      return {};
    }
    default:
      out += utils::JSONString(v);  // numbers are read from their text
      return {};
  }
}

utils::Error messageJSON(const YAML::Node& n, const gpb::Descriptor* msg, const std::string& where, std::string& out) {
  if (n.IsNull()) {
    out += "{}";
    return {};
  }
  if (!n.IsMap()) return utils::Error::New(where + ": a mapping expected");
  out += "{";
  bool first = true;
  for (const auto& kv : n) {
    std::string key = kv.first.as<std::string>();
    const gpb::FieldDescriptor* f = msg->FindFieldByName(key);
    if (!f) f = msg->FindFieldByCamelcaseName(key);
    if (!f) return utils::Error::New(where + ": unknown key " + utils::JSONString(key));
    if (kv.second.IsNull()) continue;
    if (!first) out += ",";
    first = false;
    out += utils::JSONString(f->name()) + ":";
    if (auto err = toJSON(kv.second, msg, f, false, where + "." + key, out)) return err;
  }
  out += "}";
  return {};
}

utils::Error toJSON(const YAML::Node& n, const gpb::Descriptor* msg, const gpb::FieldDescriptor* f, bool element,
                    const std::string& where, std::string& out) {
  if (!f) return messageJSON(n, msg, where, out);
  if (f->is_map() && !element) {
    if (!n.IsMap()) return utils::Error::New(where + ": a mapping expected");
    const gpb::FieldDescriptor* value = f->message_type()->FindFieldByName("value");
    out += "{";
    bool first = true;
    for (const auto& kv : n) {
      if (!first) out += ",";
      first = false;
      out += utils::JSONString(kv.first.as<std::string>()) + ":";
      if (auto err = toJSON(kv.second, nullptr, value, true, where + "." + kv.first.as<std::string>(), out)) return err;
    }
    out += "}";
    return {};
  }
  if (f->is_repeated() && !element) {
    if (!n.IsSequence()) return utils::Error::New(where + ": a list expected");
    out += "[";
    for (size_t i = 0; i < n.size(); ++i) {
      if (i) out += ",";
      if (auto err = toJSON(n[i], nullptr, f, true, where + "[" + std::to_string(i) + "]", out)) return err;
    }
    out += "]";
    return {};
  }
  if (f->cpp_type() == gpb::FieldDescriptor::CPPTYPE_MESSAGE) return messageJSON(n, f->message_type(), where, out);
  return scalarJSON(n, f, where, out);
}

// A secret read from the store as the token it holds.
utils::Expected<std::string> tokenOf(const v1::Credential& c) {
  if (!c.Password.empty()) return c.Password;
  if (!c.Secret.empty()) return std::string(c.Secret.view());
  return utils::Error::New("the credential holds no token (password or secret)");
}

}  // namespace

utils::Expected<v1::Inventory> LoadInventory(const std::string& path) {
  ::vt::gen::Register_inventory_proto();
  YAML::Node doc;
  try {
    doc = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    return utils::Error::New("cannot read the inventory " + path);
  } catch (const YAML::Exception& e) {
    return utils::Error::New("cannot read the inventory " + path + ": " + e.what());
  }
  const gpb::Descriptor* d = gpb::DescriptorPool::generated_pool()->FindMessageTypeByName("brastel.providers.v1.Inventory");
  if (!d) return utils::Error::New("the inventory schema is not registered");
  std::string json;
  if (auto err = messageJSON(doc, d, "inventory", json))
    return utils::Error::New("cannot read the inventory " + path + ": " + err.Message());
  std::string bytes;
  if (auto err = ::vt::BytesFromJson(d->full_name(), json, &bytes))
    return utils::Error::New("cannot read the inventory " + path + ": " + err.Message());
  v1::Inventory inv;
  if (auto err = inv.UnmarshalVT(bytes)) return utils::Error::New("cannot read the inventory " + path + ": " + err.Message());
  return inv;
}

utils::Expected<std::vector<Target>> InventoryTargets(v1::Inventory inv, const std::string& path) {
  if (!inv.Metadata) inv.Metadata.emplace();
  inv.Metadata->Labels[inventory::kSourceFileLabel] = path;
  if (auto err = inventory::PreProcess(inv))
    return utils::Error::New("cannot prepare the inventory's credentials: " + err.Message());
  std::unique_ptr<vault::Vault> store;
  utils::Error storeErr;
  if (inv.Spec && inv.Spec->Vault) {
    auto v = inventory::GetVault(inv);
    if (!v) return utils::Error::New("cannot open the inventory's secret store: " + v.error().Message());
    store = std::move(*v);
  }
  std::vector<Target> out;
  if (!inv.Spec) return out;
  for (const auto& asset : inv.Spec->Assets) {
    if (!asset) continue;
    Target t;
    t.name = asset->Name;
    const v1::Config* conf = asset->Connections.empty() || !asset->Connections.front() ? nullptr
                                                                                       : &*asset->Connections.front();
    if (t.name.empty() && conf) t.name = conf->Host;
    if (!conf) {
      t.error = "the asset has no connection";
    } else if (conf->Type != "fortios") {
      t.error = "connection type " + utils::JSONString(conf->Type) + " is not one vq reaches; use type: fortios";
    } else if (conf->Host.empty()) {
      t.error = "the connection has no host";
    } else if (conf->Credentials.empty() || !conf->Credentials.front()) {
      t.error = "the connection has no credential";
    } else {
      t.host = HostWithPort(conf->Host, conf->Port);
      auto opt = conf->Options.find("insecure");
      t.insecure = conf->Insecure || (opt != conf->Options.end() && opt->second == "true");
      const std::string& id = conf->Credentials.front()->SecretId;
      auto inline_cred = inv.Spec->Credentials.find(id);
      utils::Expected<std::string> token = utils::Error::New("");
      if (inline_cred != inv.Spec->Credentials.end() && inline_cred->second) {
        token = tokenOf(*inline_cred->second);
      } else if (!store) {
        token = utils::Error::New("secret " + utils::JSONString(id) + " is not in the inventory and it names no vault");
      } else {
        v1::SecretID sid;
        sid.Key = id;
        auto secret = store->Get(vault::Context::WithDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30)), sid);
        if (!secret && secret.error().Is(vault::ErrSecretNotFound())) {
          token = utils::Error::New("secret " + utils::JSONString(id) + " is not in the vault " +
                                    utils::JSONString(inv.Spec->Vault->Name));
        } else if (!secret) {
          token = utils::Error::New("cannot read secret " + utils::JSONString(id) + " from the vault " +
                                    utils::JSONString(inv.Spec->Vault->Name) + ": " + secret.error().Message());
        } else {
          auto cred = vault::CredentialFromSecret(*secret);
          token = cred ? tokenOf(*cred) : utils::Error::New("secret " + utils::JSONString(id) + ": " + cred.error().Message());
        }
      }
      if (token) {
        t.token = *token;
      } else {
        t.error = token.error().Message();
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vq
