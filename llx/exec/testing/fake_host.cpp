// The fake host.
#include "llx/exec/testing/fake_host.h"

#include <chrono>
#include <cmath>

#include "utils/json.h"

namespace llx::exec::testing {

namespace {
// Joins resource name, id and field with NUL separators so that ("a.b","c") and ("a","b.c") cannot
// share a key, e.g. ("os","1","name") gives "os\0" "1\0name".
std::string fieldKey(const std::string& r, const std::string& id, const std::string& f) {
  std::string k = r;
  k.push_back('\0');
  k += id;
  k.push_back('\0');
  k += f;
  return k;
}
}  // namespace

FakeHost::FakeHost() = default;
FakeHost::FakeHost(Options o) : opts_(o) {}

// The threads are swapped out under mu_ and joined only after the lock is released, because
// running threads take mu_ in answer and when they notify idle_.
FakeHost::~FakeHost() {
  std::vector<std::thread> threads;
  {
    utils::MutexLock l(mu_);
    threads.swap(threads_);
  }
  // The last reference to the host may be dropped by one of its own threads (an answer's
  // callback owns the executor, which owns the host): that thread is ending and is not joined.
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // std::thread::join on the calling thread itself fails with a deadlock error, so that thread
    // is detached instead.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

// Creates the resource entry on first use, with both Name and Id set to the resource name;
// defining the same field again replaces its entry.
void FakeHost::DefineField(const std::string& resource, const std::string& field, const types::Type& t,
                           bool embedded) {
  auto& s = catalogue_.schema();
  s.Resources.SetPresent();
  auto& info = s.Resources[resource];
  if (!info) {
    info = ::vt::Ptr<kelvor::resources::ResourceInfo>::Make();
    info->Name = resource;
    info->Id = resource;
  }
  info->Fields.SetPresent();
  kelvor::resources::Field f;
  f.Name = field;
  f.Type = t.bytes();
  f.IsEmbedded = embedded;
  info->Fields[field] = ::vt::Ptr<kelvor::resources::Field>(std::move(f));
}

void FakeHost::SetField(const std::string& resource, const std::string& id, const std::string& field, RawDataPtr v) {
  utils::MutexLock l(mu_);
  // Answers read values by this key, so the resource name, id and field must match the watched
  // resource exactly.
  fields_[fieldKey(resource, id, field)] = std::move(v);
}

void FakeHost::Silence(const std::string& resource, const std::string& field) {
  utils::MutexLock l(mu_);
  // Stored as "resource.field"; WatchAndUpdate then returns without any callback or error for that
  // pair.
  silent_.insert(resource + "." + field);
}

void FakeHost::FailCreate(const std::string& resource, utils::Error err) {
  utils::MutexLock l(mu_);
  // CreateResource returns this error for every later request of that resource name; a second call
  // replaces the error.
  failures_[resource] = std::move(err);
}

void FakeHost::FailClone(utils::Error err) {
  utils::MutexLock l(mu_);
  cloneFailure_ = std::move(err);
}

std::vector<FakeHost::CloneCall> FakeHost::Clones() const {
  utils::MutexLock l(mu_);
  return clones_;
}

utils::Expected<ResourcePtr> FakeHost::CloneResource(const ResourcePtr& src, const std::string& id,
                                                     const std::vector<std::string>& fields, const ArgMap& args) {
  // The call is recorded before the failure check, so Clones() lists failed clones too; fields and
  // args are only recorded, and the clone gets the source's name with the new id.
  if (!src) return utils::Error::New("cannot clone a null resource");
  {
    utils::MutexLock l(mu_);
    clones_.push_back({src->VeskName(), id, fields, args});
    if (cloneFailure_) return cloneFailure_;
  }
  return ResourcePtr(std::make_shared<MockResource>(src->VeskName(), id));
}

utils::Expected<ResourcePtr> FakeHost::CreateResource(const std::string& name, const ArgMap* args) {
  // Counted before the failure lookup, so failed creations are included.
  creations_++;
  {
    utils::MutexLock l(mu_);
    if (auto it = failures_.find(name); it != failures_.end()) return it->second;
  }
  std::string id;
  // The id is the raw bytes of the "id" argument; without args or without "id" it is empty, which
  // matches fields loaded for a resource with no id.
  if (args)
    if (auto it = args->find("id"); it != args->end()) id = std::string(it->second.Value.view());
  return ResourcePtr(std::make_shared<MockResource>(name, id));
}

// Three outcomes: no entry or a null entry gives an error naming field and resource; an error with
// an absent value gives only the error; otherwise the data comes back with whatever error it
// carries.
std::pair<RawDataPtr, utils::Error> FakeHost::answer(const ResourcePtr& r, const std::string& field) const {
  utils::MutexLock l(mu_);
  auto it = fields_.find(fieldKey(r->VeskName(), r->VeskID(), field));
  if (it == fields_.end() || !it->second)
    return {nullptr, utils::Error::New("cannot find field '" + field + "' of resource '" + r->VeskName() + "'")};
  if (it->second->Value.IsAbsent() && it->second->Error) return {nullptr, it->second->Error};
  return {it->second, it->second->Error};
}

utils::Error FakeHost::WatchAndUpdate(const ResourcePtr& r, const std::string& field, const std::string& watcherId,
                                      FieldCallback cb) {
  {
    // The watcher id is recorded before the null check, so Watchers() also lists watches that
    // failed.
    utils::MutexLock l(mu_);
    watchers_.push_back(watcherId);
  }
  if (!r) return utils::Error::New("cannot watch a null resource");
  {
    utils::MutexLock l(mu_);
    if (silent_.count(r->VeskName() + "." + field)) return {};
  }
  if (!opts_.late) {
    // Without the late option, all repeat answers reach cb before this returns; repeat 0 means no
    // callback at all.
    for (int i = 0; i < opts_.repeat; ++i) {
      auto [v, err] = answer(r, field);
      cb(v, err);
    }
    return {};
  }
  // pending_ is raised before the thread exists, so a WaitIdle that runs right away cannot see
  // zero too early.
  pending_ += opts_.repeat;
  utils::MutexLock l(mu_);
  // The thread captures this, so it depends on the destructor joining it; each answer waits
  // pauseMs first.
  threads_.emplace_back([this, r, field, cb = std::move(cb)] {
    for (int i = 0; i < opts_.repeat; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(opts_.pauseMs));
      auto [v, err] = answer(r, field);
      cb(v, err);
      // The last answer notifies while holding mu_, so a WaitIdle between its predicate check and
      // its wait cannot miss the wakeup.
      if (--pending_ == 0) {
        utils::MutexLock g(mu_);
        idle_.notify_all();
      }
    }
  });
  // The not-ready error is returned even though the thread keeps delivering answers afterwards.
  if (opts_.notReady) return resources::NewNotReadyError();
  return {};
}

utils::Error FakeHost::Unregister(const std::string&) { return {}; }

bool FakeHost::WaitIdle(int timeoutMs) {
  utils::UniqueLock l(mu_);
  // True once pending_ reaches zero within timeoutMs, false if the timeout passes first.
  return idle_.wait_for(l.Native(), std::chrono::milliseconds(timeoutMs), [this] { return pending_.load() == 0; });
}

std::vector<std::string> FakeHost::Watchers() const {
  utils::MutexLock l(mu_);
  return watchers_;
}

// ---- the JSON form ----

utils::Expected<types::Type> TypeFromLabel(const std::string& label) {
  // Labels are read recursively by prefix: "[]map[string]int" becomes the array code, then the map
  // code and string code, then the int type bytes; 11 is the length of "map[string]".
  static const std::map<std::string, types::Kind> kScalars = {
      {"bool", types::KindBool},     {"int", types::KindInt},   {"float", types::KindFloat},
      {"string", types::KindString}, {"time", types::KindTime}, {"dict", types::KindDict},
      {"regex", types::KindRegex},   {"version", types::KindVersion}};
  if (auto it = kScalars.find(label); it != kScalars.end()) return types::Type(it->second);
  if (label.rfind("[]", 0) == 0) {
    auto child = TypeFromLabel(label.substr(2));
    if (!child) return child;
    return types::Type(std::string(1, static_cast<char>(types::KindArray.code)) + child->bytes());
  }
  if (label.rfind("map[string]", 0) == 0) {
    auto child = TypeFromLabel(label.substr(11));
    if (!child) return child;
    return types::Type(std::string(1, static_cast<char>(types::KindMap.code)) +
                       static_cast<char>(types::KindString.code) + child->bytes());
  }
  // Any other label with no space or bracket becomes a resource type named by the label, e.g.
  // "os.user"; an empty label or one like "map[int]string" is an error.
  if (label.empty() || label.find_first_of(" []") != std::string::npos)
    return utils::Error::New("unknown type " + utils::JSONString(label));
  return types::Type(std::string(1, static_cast<char>(types::KindResource.code)) + label);
}

namespace {

Dict dictOf(const utils::JSONValue& j) {
  switch (j.kind()) {
    case utils::JSONValue::Kind::kNull:
      return Dict();
    case utils::JSONValue::Kind::kBool:
      return Dict(j.AsBool());
    case utils::JSONValue::Kind::kNumber:
      // Whole numbers below 9.2e18 in magnitude stay within int64 and become ints, so 3.0 gives
      // int 3 while 3.5 stays a double.
      if (std::trunc(j.AsNumber()) == j.AsNumber() && std::fabs(j.AsNumber()) < 9.2e18)
        return Dict(static_cast<int64_t>(j.AsNumber()));
      return Dict(j.AsNumber());
    case utils::JSONValue::Kind::kString:
      return Dict(j.AsString());
    case utils::JSONValue::Kind::kArray: {
      DictList l;
      for (const auto& e : j.AsArray()) l.push_back(dictOf(e));
      return Dict(MakeDictList(std::move(l)));
    }
    case utils::JSONValue::Kind::kObject: {
      DictMap m;
      for (const auto& [key, e] : j.AsObject()) m.emplace(key, dictOf(e));
      return Dict(MakeDictMap(std::move(m)));
    }
  }
  // Reached only for a kind that none of the cases above lists.
  return Dict();
}

utils::Expected<Value> valueOf(const utils::JSONValue& j, const types::Type& t) {
  // JSON null yields an empty Value whatever the declared type.
  if (j.IsNull()) return Value();
  uint8_t k = t.KindCode();
  auto wrong = [&] { return utils::Error::New("a value of type " + t.Label() + " expected"); };
  if (k == types::KindBool.code) {
    if (!j.IsBool()) return wrong();
    return Value(j.AsBool());
  }
  if (k == types::KindInt.code) {
    // Rejects fractions and magnitudes above 9.2e18, so 2.5 or 1e19 for an int field is a type
    // error.
    if (!j.IsNumber() || std::trunc(j.AsNumber()) != j.AsNumber() || std::fabs(j.AsNumber()) > 9.2e18) return wrong();
    return Value(static_cast<int64_t>(j.AsNumber()));
  }
  if (k == types::KindFloat.code) {
    if (!j.IsNumber()) return wrong();
    return Value(j.AsNumber());
  }
  if (k == types::KindString.code || k == types::KindRegex.code || k == types::KindVersion.code) {
    if (!j.IsString()) return wrong();
    return Value(j.AsString());
  }
  if (k == types::KindTime.code) {
    if (!j.IsNumber() || std::fabs(j.AsNumber()) > 9.2e18) return wrong();
    // The number is read as Unix seconds, and the cast drops any fraction, e.g. 1.9 becomes 1
    // second.
    return Value(MakeTime(utils::Time::Unix(static_cast<int64_t>(j.AsNumber()), 0)));
  }
  if (k == types::KindDict.code) return Value(dictOf(j));
  if (k == types::KindArray.code) {
    if (!j.IsArray()) return wrong();
    List l;
    for (const auto& e : j.AsArray()) {
      // The first element that fails ends the whole array with that element's error, unwrapped.
      auto v = valueOf(e, t.Child());
      if (!v) return v.error();
      l.push_back(*v);
    }
    return Value(MakeList(std::move(l)));
  }
  if (k == types::KindMap.code) {
    if (!j.IsObject()) return wrong();
    Map m;
    for (const auto& [key, e] : j.AsObject()) {
      auto v = valueOf(e, t.Child());
      if (!v) return v.error();
      m.emplace(key, *v);
    }
    return Value(MakeMap(std::move(m)));
  }
  if (k == types::KindResource.code) {
    if (!j.IsString()) return wrong();
    // A resource value is written as its id text, and the resource name comes from the type.
    return Value(ResourcePtr(std::make_shared<MockResource>(t.ResourceName(), j.AsString())));
  }
  return wrong();
}

}  // namespace

// The schema is read first because resource fields are checked against the types it records;
// "silent" entries follow, and then "resources", each with a name, an optional id and a fields
// object.
utils::Expected<std::shared_ptr<FakeHost>> LoadHostJSON(const std::string& json, FakeHost::Options opts) {
  auto doc = utils::ParseJSON(json);
  if (!doc) return doc.error();
  if (!doc->IsObject()) return utils::Error::New("the host description must be a JSON object");
  auto host = std::make_shared<FakeHost>(opts);
  std::map<std::string, std::map<std::string, types::Type>> types;
  if (const auto* schema = doc->Find("schema")) {
    if (!schema->IsObject()) return utils::Error::New("\"schema\" must be an object");
    for (const auto& [res, fields] : schema->AsObject()) {
      if (!fields.IsObject()) return utils::Error::New("the fields of " + utils::JSONString(res) + " must be an object");
      for (const auto& [name, label] : fields.AsObject()) {
        if (!label.IsString()) return utils::Error::New("the type of " + res + "." + name + " must be a text");
        auto t = TypeFromLabel(label.AsString());
        if (!t) return utils::Wrap(t.error(), res + "." + name);
        types[res][name] = *t;
        host->DefineField(res, name, *t);
      }
    }
  }
  if (const auto* silent = doc->Find("silent")) {
    if (!silent->IsArray()) return utils::Error::New("\"silent\" must be a list");
    for (const auto& s : silent->AsArray()) {
      // The text is split at its last dot, so "a.b.c" silences field "c" of resource "a.b".
      if (!s.IsString() || s.AsString().rfind('.') == std::string::npos)
        return utils::Error::New("\"silent\" entries are RESOURCE.FIELD texts");
      const std::string& text = s.AsString();
      size_t dot = text.rfind('.');
      host->Silence(text.substr(0, dot), text.substr(dot + 1));
    }
  }
  if (const auto* list = doc->Find("resources")) {
    if (!list->IsArray()) return utils::Error::New("\"resources\" must be a list");
    for (const auto& r : list->AsArray()) {
      const auto* name = r.Find("name");
      const auto* id = r.Find("id");
      if (!name || !name->IsString()) return utils::Error::New("a resource needs a \"name\" text");
      // A missing or non-text id becomes the empty id, and a resource without "fields" adds
      // nothing.
      std::string idText = id && id->IsString() ? id->AsString() : std::string();
      const auto* fields = r.Find("fields");
      if (!fields) continue;
      if (!fields->IsObject()) return utils::Error::New("\"fields\" must be an object");
      for (const auto& [fname, value] : fields->AsObject()) {
        // operator[] adds an empty type map for a resource missing from the schema, so each of its
        // fields fails the check as not in the schema.
        auto tit = types[name->AsString()].find(fname);
        if (tit == types[name->AsString()].end())
          return utils::Error::New("field " + name->AsString() + "." + fname + " is not in the schema");
        auto v = valueOf(value, tit->second);
        if (!v) return utils::Wrap(v.error(), name->AsString() + "." + fname);
        // Each value is stored with its schema type under the resource's name and id, the key that
        // answer later looks up.
        host->SetField(name->AsString(), idText, fname, std::make_shared<RawData>(tit->second, *v));
      }
    }
  }
  return host;
}

}  // namespace llx::exec::testing
