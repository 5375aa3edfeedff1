// The executor's host over the provider protocol, and the run of a compiled query against it.
// Resources are created with a GetData request that names only the resource (and its arguments);
// a field is read with a GetData request for the instance and the field, answered on the
// calling thread. When the fields of a list's children are read in order, the next children's
// are asked for ahead (see read_ahead.h). Every call carries the run's deadline, so a slow or lost
// device ends the run in time with an error in place of each value still missing.
//
// A field's answer does not change during a run, and neither does the resource that a name and
// its arguments create: each is asked for once per runtime (one connection, one run) and kept,
// so a block run per element that reads a list again costs one request, not one per element.
// Readers that come while it is on its way wait for that request instead of sending their own.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx.vt.h"
#include "llx/exec/executor.h"
#include "providers-sdk/v1/plugin/host/read_ahead.h"
#include "providers-sdk/v1/plugin/host/session.h"
#include "providers-sdk/v1/resources/schema.h"

namespace plugin::host {

class ProviderRuntime final : public llx::exec::Runtime {
 public:
  // The most connections other than the run's that the reads made ahead go out on.
  static constexpr size_t kReadAheadConnections = 2;
  // How many of them reads ahead from `readAhead` threads use.
  static constexpr size_t ReadAheadConnections(size_t readAhead) {
    return readAhead < 1 ? 1 : readAhead > kReadAheadConnections ? kReadAheadConnections : readAhead;
  }
  // A client of the same provider on a connection of its own, the same one for the same `slot`
  // (below kReadAheadConnections): workers that share a slot share its connection. Called from the
  // workers' threads, several at once.
  using ClientMaker = std::function<std::shared_ptr<ProviderClient>(size_t slot)>;

  // The field reads made ahead go out from `readAhead` threads; with `moreClients`, on as many
  // connections other than `client`'s (kReadAheadConnections at most), asked for when first needed.
  ProviderRuntime(ProviderClient& client, uint32_t connection, const resources::ResourcesSchema* schema,
                  Deadline deadline, ClientMaker moreClients = {}, size_t readAhead = 8);

  utils::Expected<llx::ResourcePtr> CloneResource(const llx::ResourcePtr& src, const std::string& id,
                                                  const std::vector<std::string>& fields,
                                                  const llx::exec::ArgMap& args) override;
  utils::Expected<llx::ResourcePtr> CreateResource(const std::string& name, const llx::exec::ArgMap* args) override;
  const resources::ResourcesSchema* Schema() override { return schema_; }
  utils::Error WatchAndUpdate(const llx::ResourcePtr& r, const std::string& field, const std::string& watcherId,
                              FieldCallback cb) override;

  // Ends the reads made ahead: those on their way are waited for, no more go out.
  void StopReadingAhead() { ahead_.Stop(); }

 private:
  // One field's answer or one creation's resource (a resource value), asked for once; under
  // keptMu_. An answer not kept reaches the readers that waited for it, and the next reader asks
  // again. Only the value is kept (the executor takes no more of an answer), not its RawData.
  struct Kept {
    enum class State : uint8_t { kNew, kAsking, kAnswered, kKept };
    State state = State::kNew;
    llx::Value value;
    utils::Error err;
  };
  // What a request answered, and whether later reads may take it.
  struct Asked {
    llx::RawDataPtr value;
    utils::Error err;
    bool keep = true;
  };

  // The answer kept for `what` (a resource and field, or a creation request) of the instance
  // `id`, waited for while another thread asks for it, or asked for here with `ask` (an Asked()).
  template <class Ask>
  std::pair<llx::RawDataPtr, utils::Error> once(const std::string& what, const std::string& id, const Ask& ask)
      SYNC_EXCLUDES(keptMu_);
  void settle(Kept& entry, const Asked& a) SYNC_EXCLUDES(keptMu_);

  ProviderClient& client_;
  uint32_t connection_;
  const resources::ResourcesSchema* schema_;
  Deadline deadline_;
  const ClientMaker moreClients_;
  const size_t connections_;  // the connections the reads made ahead share
  utils::Mutex keptMu_;
  std::condition_variable answered_;  // a kept entry is done
  // One entry per field read, so kept small: keyed by the number of its `what` and its id (short
  // enough for the string's own room), and never removed (readers wait on an entry in place).
  std::unordered_map<std::string, uint32_t> names_ SYNC_GUARDED_BY(keptMu_);
  std::unordered_map<std::string, Kept> kept_ SYNC_GUARDED_BY(keptMu_);
  FieldReadAhead ahead_;  // last: its workers use the members above
};

// The answer to one statement (an entrypoint of the query's first block).
struct Statement {
  std::string label;   // the statement's text, as the compiler labelled it
  std::string codeId;  // its checksum
  std::string json;    // the value's JSON form; empty when error is set
  std::string error;
};

struct QueryAnswers {
  std::vector<Statement> statements;
  bool ok() const;
};

// The statements of a bundle, each with its label and code id and no answer yet.
std::vector<Statement> Statements(const vesk::llx::CodeBundle& bundle);

// Runs the bundle's first block against the runtime and answers every statement: its value, the
// error its value carries, or why no value came.
QueryAnswers RunQuery(std::shared_ptr<llx::exec::Runtime> runtime, const vesk::llx::CodeBundle& bundle,
                      llx::exec::PropsMap props = {});

}  // namespace plugin::host
