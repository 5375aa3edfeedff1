// Catalogue lookups and merge.
#include "providers-sdk/v1/resources/schema.h"

#include <algorithm>

#include "types/types.h"

namespace resources {

using kelvor::resources::Field;
using kelvor::resources::ProviderInfo;
using kelvor::resources::ResourceInfo;

// Exact-name lookup in the merged map; a name that is not there gives null.
const ResourceInfo* Catalogue::Lookup(std::string_view name) const {
  auto it = schema_.Resources.find(std::string(name));
  if (it == schema_.Resources.end()) return nullptr;
  return it->second.get();
}

std::pair<const ResourceInfo*, const Field*> Catalogue::LookupField(std::string_view resource,
                                                                    std::string_view field) const {
  const ResourceInfo* r = Lookup(resource);
  if (!r) return {nullptr, nullptr};
  const std::string key(field);
  // The primary record's fields are searched whenever it has a fields map at all, even an empty
  // one. The other providers' records kept by Add are tried in order only when that map is nil,
  // and a hit there answers with that other record.
  if (!r->Fields.IsNil()) {
    auto it = r->Fields.find(key);
    return {r, it == r->Fields.end() ? nullptr : it->second.get()};
  }
  for (const auto& other : r->Others) {
    if (!other || other->Fields.IsNil()) continue;
    auto it = other->Fields.find(key);
    if (it != other->Fields.end()) return {other.get(), it->second.get()};
  }
  // The resource exists but no record holds the field, so the resource is still returned. This
  // lets a caller tell an unknown field from an unknown resource.
  return {r, nullptr};
}

namespace {

// Depth first through embedded fields; `onPath` holds the resources on the way so that a catalogue
// whose embedded fields lead back to one of them ends the search on that branch.
FoundField findField(const Catalogue& c, const ResourceInfo* r, const std::string& name,
                     std::vector<const ResourceInfo*>& onPath) {
  FoundField out;
  if (!r) return out;
  // A direct field wins over any field reached through embedding, so the search ends here with a
  // one-step path.
  if (auto it = r->Fields.find(name); it != r->Fields.end()) {
    out.path = {name};
    out.fields = {it->second.get()};
    out.found = true;
    return out;
  }
  onPath.push_back(r);
  for (const auto& [key, f] : r->Fields) {
    if (!f || !f->IsEmbedded) continue;
    // An embedded field whose type names no resource cannot be followed: it is passed over.
    const std::string& t = f->Type;
    // A resource type is the resource kind's code byte followed by the resource's name, and the
    // substring passes that name to Lookup.
    if (t.empty() || static_cast<uint8_t>(t[0]) != types::KindResource.code) continue;
    const ResourceInfo* inner = c.Lookup(std::string_view(t).substr(1));
    // Skipping a resource already on the path stops a cycle, such as A embedding B embedding A,
    // from recursing without end.
    if (!inner || std::find(onPath.begin(), onPath.end(), inner) != onPath.end()) continue;
    FoundField sub = findField(c, inner, name, onPath);
    if (!sub.found) continue;
    // The first embedded field in map order that leads to the name wins. If A embeds b of resource
    // B, which has field x, the path is {b, x} and the fields are {b's record, x's record}.
    out.path.push_back(f->Name);
    out.path.insert(out.path.end(), sub.path.begin(), sub.path.end());
    out.fields.push_back(f.get());
    out.fields.insert(out.fields.end(), sub.fields.begin(), sub.fields.end());
    out.found = true;
    break;
  }
  // Popped after the push so that sibling branches may visit the same resource again.
  onPath.pop_back();
  return out;
}

}  // namespace

FoundField Catalogue::FindField(const ResourceInfo* resource, std::string_view field) const {
  std::vector<const ResourceInfo*> onPath;
  return findField(*this, resource, std::string(field), onPath);
}

ResourcesSchema& Catalogue::Add(const ResourcesSchema* other) {
  if (!other || other == this) return *this;
  for (const auto& [key, incomingPtr] : other->AllResources()) {
    static const ResourceInfo kEmpty;
    // A null incoming record is merged as a default one.
    const ResourceInfo& in = incomingPtr ? *incomingPtr : kEmpty;
    auto it = schema_.Resources.find(key);
    // A new name gets a fresh record with every property copied except Others.
    if (it == schema_.Resources.end() || !it->second) {
      ResourceInfo fresh;
      fresh.Id = in.Id;
      fresh.Name = in.Name;
      fresh.Init = in.Init;
      fresh.ListType = in.ListType;
      fresh.Title = in.Title;
      fresh.Desc = in.Desc;
      fresh.Private = in.Private;
      fresh.IsExtension = in.IsExtension;
      fresh.Defaults = in.Defaults;
      fresh.Context = in.Context;
      fresh.Provider = in.Provider;
      fresh.Fields.SetPresent();
      for (const auto& [fk, fv] : in.Fields) fresh.Fields[fk] = fv;
      schema_.Resources.SetPresent();
      schema_.Resources[key] = ::vt::Ptr<ResourceInfo>(std::move(fresh));
      continue;
    }
    ResourceInfo& ex = *it->second;
    // Two base definitions from different providers are not merged. The incoming one is kept whole
    // in Others, which LookupField consults only when the primary has no fields map.
    if (!ex.IsExtension && !in.IsExtension && ex.Provider != in.Provider) {
      ex.Others.emplace_back(in);
      continue;
    }
    // A base definition takes over provider, init and the extension flag from any record. An
    // extension takes them over only from another extension, so an extension arriving over a base
    // keeps the base's.
    if (!in.IsExtension || ex.IsExtension) {
      ex.IsExtension = in.IsExtension;
      ex.Provider = in.Provider;
      ex.Init = in.Init;
    }
    if (!in.Title.empty()) ex.Title = in.Title;
    if (!in.Name.empty()) ex.Name = in.Name;
    if (!in.Desc.empty()) ex.Desc = in.Desc;
    // The merged resource stays private only while every record merged so far is private.
    if (!in.Private) ex.Private = false;
    if (!in.Defaults.empty()) ex.Defaults = in.Defaults;
    if (!in.Context.empty()) ex.Context = in.Context;
    ex.Fields.SetPresent();
    for (const auto& [fk, fv] : in.Fields) {
      auto fit = ex.Fields.find(fk);
      const std::string& inProvider = fv ? fv->Provider : std::string();
      // A field already defined by another provider keeps its record, and the incoming one goes
      // into that field's Others. A null incoming field counts as one with an empty provider.
      if (fit != ex.Fields.end() && fit->second && fit->second->Provider != inProvider) {
        fit->second->Others.emplace_back(fv ? *fv : Field());
      } else {
        ex.Fields[fk] = fv;
      }
    }
  }
  for (const auto& [key, inPtr] : other->AllDependencies()) {
    static const ProviderInfo kEmpty;
    const ProviderInfo& in = inPtr ? *inPtr : kEmpty;
    auto it = schema_.Dependencies.find(key);
    // An existing dependency keeps its id; only a non-empty name replaces its own.
    if (it != schema_.Dependencies.end() && it->second) {
      if (!in.Name.empty()) it->second->Name = in.Name;
      continue;
    }
    ProviderInfo p;
    p.Id = in.Id;
    p.Name = in.Name;
    schema_.Dependencies.SetPresent();
    schema_.Dependencies[key] = ::vt::Ptr<ProviderInfo>(std::move(p));
  }
  return *this;
}

}  // namespace resources
