// A host for tests and for llx-run: a catalogue, resources made on request, and field answers
// that arrive at once or later on threads of their own (after a pause, and more than once when
// asked). It counts the answers still on their way, so a caller can wait until everything has
// settled.
//
// The JSON form read by LoadHostJSON:
//   {
//     "schema":    {"RESOURCE": {"FIELD": "TYPE", ...}, ...},
//     "resources": [{"name": "RESOURCE", "id": "ID", "fields": {"FIELD": VALUE, ...}}, ...]
//   }
// TYPE is a type label: bool, int, float, string, time, dict, []TYPE, map[string]TYPE, or a
// resource name (a resource field; its VALUE is the id of a resource of the list). VALUEs are
// plain JSON of that type (a time is a number of Unix seconds). A field of the schema without a
// value answers an error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "llx/exec/executor.h"
#include "providers-sdk/v1/resources/schema.h"
#include "utils/sync.h"

namespace llx::exec::testing {

class FakeHost final : public Runtime {
 public:
  struct Options {
    bool late = false;        // answer every field read from another thread after `pauseMs`
    int pauseMs = 5;
    int repeat = 1;           // how many times each field answer is delivered
    bool notReady = false;    // late answers also return the not-ready error from WatchAndUpdate
  };

  FakeHost();
  explicit FakeHost(Options o);
  ~FakeHost() override;

  // ---- set-up (before the executor runs) ----
  resources::Catalogue& catalogue() { return catalogue_; }
  // Adds a field of a resource to the catalogue.
  void DefineField(const std::string& resource, const std::string& field, const types::Type& t,
                   bool embedded = false);
  // The value a field read of (resource, id, field) answers; an error-only value answers an error.
  void SetField(const std::string& resource, const std::string& id, const std::string& field, RawDataPtr v);
  // Reads of this field are accepted and never answered.
  void Silence(const std::string& resource, const std::string& field);
  // Creations of this resource name fail with err.
  void FailCreate(const std::string& resource, utils::Error err);
  Options& options() { return opts_; }
  // Clones fail with err from now on.
  void FailClone(utils::Error err);

  // ---- Runtime ----
  utils::Expected<ResourcePtr> CloneResource(const ResourcePtr& src, const std::string& id,
                                             const std::vector<std::string>& fields, const ArgMap& args) override;
  utils::Expected<ResourcePtr> CreateResource(const std::string& name, const ArgMap* args) override;
  const resources::ResourcesSchema* Schema() override { return &catalogue_; }
  utils::Error WatchAndUpdate(const ResourcePtr& r, const std::string& field, const std::string& watcherId,
                              FieldCallback cb) override;
  utils::Error Unregister(const std::string& watcherId) override;

  // ---- observing ----
  // Answers not delivered yet.
  int Pending() const { return pending_.load(); }
  // Waits until every answer has been delivered (bounded by timeoutMs); true when settled.
  bool WaitIdle(int timeoutMs);
  std::vector<std::string> Watchers() const;
  int Creations() const { return creations_.load(); }
  // Every CloneResource call, in order.
  struct CloneCall {
    std::string source;  // the source resource's name
    std::string id;
    std::vector<std::string> fields;
    ArgMap args;
  };
  std::vector<CloneCall> Clones() const;

 private:
  std::pair<RawDataPtr, utils::Error> answer(const ResourcePtr& r, const std::string& field) const SYNC_EXCLUDES(mu_);

  Options opts_;
  resources::Catalogue catalogue_;
  mutable utils::Mutex mu_;
  std::map<std::string, RawDataPtr> fields_ SYNC_GUARDED_BY(mu_);  // key: resource \0 id \0 field
  std::map<std::string, utils::Error> failures_ SYNC_GUARDED_BY(mu_);
  std::set<std::string> silent_ SYNC_GUARDED_BY(mu_);
  std::vector<std::string> watchers_ SYNC_GUARDED_BY(mu_);
  std::vector<CloneCall> clones_ SYNC_GUARDED_BY(mu_);
  utils::Error cloneFailure_ SYNC_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ SYNC_GUARDED_BY(mu_);
  std::condition_variable idle_;
  std::atomic<int> pending_{0};
  std::atomic<int> creations_{0};
};

// Reads the JSON form above into a new host with the options.
utils::Expected<std::shared_ptr<FakeHost>> LoadHostJSON(const std::string& json, FakeHost::Options opts);

// Turns a type label (bool, int, []string, map[string]int, a resource name, ...) into a type.
utils::Expected<types::Type> TypeFromLabel(const std::string& label);

}  // namespace llx::exec::testing
