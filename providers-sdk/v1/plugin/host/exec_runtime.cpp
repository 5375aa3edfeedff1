#include "providers-sdk/v1/plugin/host/exec_runtime.h"

#include <map>

#include "llx/convert.h"
#include "llx/json_form.h"
#include "llx/resource.h"
#include "types/types.h"
#include "utils/sync.h"

namespace plugin::host {

namespace {

// Whether a failed call's answer is kept for the run: only when the run's deadline has passed, as
// asking again could only fail the same way. Any other failure (a lost connection, a provider
// that is ending) may be its moment's alone, so the next read asks again; the readers already
// waiting for that call share its failure. The provider's own error answers are kept like any
// other answer: it answers the same for the rest of the run.
bool Keeps(const grpc::Status& st) { return st.ok() || st.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED; }

}  // namespace

ProviderRuntime::ProviderRuntime(ProviderClient& client, uint32_t connection, const resources::ResourcesSchema* schema,
                                 Deadline deadline, ClientMaker moreClients, size_t readAhead)
    : client_(client),
      connection_(connection),
      schema_(schema),
      deadline_(deadline),
      moreClients_(std::move(moreClients)),
      connections_(ReadAheadConnections(readAhead)),
      ahead_([this](const pb::DataReq& req, pb::DataRes* res) { return client_.GetData(req, res, deadline_); },
             [this](size_t worker) -> FieldReadAhead::Fetch {
               // The worker keeps its client; workers share the `connections_` slots.
               std::shared_ptr<ProviderClient> c = moreClients_ ? moreClients_(worker % connections_) : nullptr;
               if (!c) return {};
               return [this, c](const pb::DataReq& req, pb::DataRes* res) { return c->GetData(req, res, deadline_); };
             },
             readAhead) {}

utils::Expected<llx::ResourcePtr> ProviderRuntime::CloneResource(const llx::ResourcePtr& src, const std::string& id,
                                                                 const std::vector<std::string>&,
                                                                 const llx::exec::ArgMap&) {
  if (!src) return utils::Error::New("cannot clone a null resource");
  return llx::ResourcePtr(std::make_shared<llx::MockResource>(src->VeskName(), id));
}

template <class Ask>
std::pair<llx::RawDataPtr, utils::Error> ProviderRuntime::once(const std::string& what, const std::string& id,
                                                               const Ask& ask) {
  using State = Kept::State;
  // A value read again is handed over in a RawData of its own; the executor takes its value only.
  auto kept = [](const Kept& e) -> std::pair<llx::RawDataPtr, utils::Error> {
    if (e.value.IsAbsent()) return {nullptr, e.err};
    return {std::make_shared<llx::RawData>(types::Type(), e.value), e.err};
  };
  Kept* entry;
  {
    utils::UniqueLock lock(keptMu_);
    uint32_t n = names_.try_emplace(what, static_cast<uint32_t>(names_.size())).first->second;
    std::string key(reinterpret_cast<const char*>(&n), sizeof n);
    key += id;
    entry = &kept_[key];
    if (entry->state == State::kAsking) {
      // The thread asking bounds this wait: its call carries the run's deadline. What it answers
      // is this read's answer, kept or not.
      while (entry->state == State::kAsking) answered_.wait(lock.Native());
      return kept(*entry);
    }
    if (entry->state == State::kKept) return kept(*entry);
    entry->state = State::kAsking;
  }
  Asked a;
  try {
    a = ask();
  } catch (const std::exception& e) {
    // The readers waiting for it must not wait for ever.
    settle(*entry, Asked{nullptr, utils::Error::New(e.what()), false});
    throw;
  } catch (...) {
    settle(*entry, Asked{nullptr, utils::Error::New("the read failed"), false});
    throw;
  }
  settle(*entry, a);
  return {std::move(a.value), std::move(a.err)};
}

void ProviderRuntime::settle(Kept& entry, const Asked& a) {
  utils::MutexLock lock(keptMu_);
  entry.value = a.value ? a.value->Value : llx::Value();
  entry.err = a.err;
  entry.state = a.keep ? Kept::State::kKept : Kept::State::kAnswered;
  answered_.notify_all();
}

utils::Expected<llx::ResourcePtr> ProviderRuntime::CreateResource(const std::string& name,
                                                                  const llx::exec::ArgMap* args) {
  pb::DataReq req;
  req.Connection = connection_;
  req.Resource = name;
  if (args) {
    for (const auto& [k, v] : *args) req.Args[k] = ::vt::Ptr<vesk::llx::Primitive>(v);
  }
  // The request itself is the key: its arguments are written in key order, so equal arguments
  // give equal bytes.
  auto [value, err] = once('c' + req.MarshalVT(), {}, [&] {
    pb::DataRes res;
    auto st = client_.GetData(req, &res, deadline_);
    if (!st.ok()) return Asked{nullptr, utils::Error::New(CallError(st)), Keeps(st)};
    if (!res.Error.empty()) return Asked{nullptr, utils::Error::New(res.Error)};
    std::string id = res.Data ? res.Data->Value.str() : res.Id;
    types::Type t(std::string(1, static_cast<char>(types::KindResource.code)) + name);
    llx::ResourcePtr r = std::make_shared<llx::MockResource>(name, std::move(id));
    return Asked{std::make_shared<llx::RawData>(std::move(t), llx::Value(std::move(r))), utils::Error()};
  });
  if (err) return err;
  const auto* r = value ? std::get_if<llx::ResourcePtr>(&value->Value) : nullptr;
  if (!r || !*r) return utils::Error::New("no resource " + name + " was created");
  return *r;
}

utils::Error ProviderRuntime::WatchAndUpdate(const llx::ResourcePtr& r, const std::string& field,
                                             const std::string&, FieldCallback cb) {
  if (!r) return utils::Error::New("cannot read a field of a null resource");
  pb::DataReq req;
  req.Connection = connection_;
  req.Resource = r->VeskName();
  req.ResourceId = r->VeskID();
  req.Field = field;
  auto [value, err] = once('f' + req.Resource + '\0' + field, req.ResourceId, [&] {
    pb::DataRes res;
    auto st = ahead_.Read(req, &res);
    if (!st.ok()) return Asked{nullptr, utils::Error::New(CallError(st)), Keeps(st)};
    if (res.Error.empty()) ahead_.Noticed(res);
    return Asked{res.Data ? llx::RawDataOf(*res.Data) : nullptr,
                 res.Error.empty() ? utils::Error() : utils::Error::New(res.Error)};
  });
  cb(std::move(value), std::move(err));
  return {};
}

bool QueryAnswers::ok() const {
  for (const auto& s : statements)
    if (!s.error.empty()) return false;
  return true;
}

std::vector<Statement> Statements(const vesk::llx::CodeBundle& bundle) {
  std::vector<Statement> out;
  if (!bundle.CodeV2 || bundle.CodeV2->Blocks.empty() || !bundle.CodeV2->Blocks[0]) return out;
  const auto& code = *bundle.CodeV2;
  for (uint64_t ref : code.Blocks[0]->Entrypoints) {
    Statement s;
    if (auto it = code.Checksums.find(ref); it != code.Checksums.end()) s.codeId = it->second;
    if (bundle.Labels) {
      if (auto it = bundle.Labels->Labels.find(s.codeId); it != bundle.Labels->Labels.end()) s.label = it->second;
    }
    if (s.label.empty()) s.label = s.codeId;
    out.push_back(std::move(s));
  }
  return out;
}

QueryAnswers RunQuery(std::shared_ptr<llx::exec::Runtime> runtime, const vesk::llx::CodeBundle& bundle,
                      llx::exec::PropsMap props) {
  QueryAnswers out;
  out.statements = Statements(bundle);
  if (out.statements.empty()) return out;
  auto code = std::make_shared<const vesk::llx::CodeV2>(*bundle.CodeV2);

  struct Reports {
    utils::Mutex mu;
    std::map<std::string, llx::RawDataPtr> last SYNC_GUARDED_BY(mu);
  };
  auto reports = std::make_shared<Reports>();
  auto exec = llx::exec::VeskExecutorV2::New(runtime, code, std::move(props));
  utils::Error err = exec->Run(uint64_t{1} << 32, [reports](const llx::RawResult& r) {
    utils::MutexLock l(reports->mu);
    reports->last[r.CodeID] = r.Data;
  });
  // The runtime answers every field on the calling thread: once Run is back, every value that
  // will come has come.
  std::optional<std::string> abort = exec->AbortText();
  exec->Unregister();
  utils::MutexLock l(reports->mu);
  for (auto& s : out.statements) {
    auto it = reports->last.find(s.codeId);
    if (err) {
      s.error = err.Message();
    } else if (it == reports->last.end() || !it->second) {
      s.error = abort ? "the query stopped: " + *abort : "no value was reported";
    } else if (it->second->Error) {
      s.error = it->second->Error.Message();
    } else {
      s.json = llx::JSON(*it->second, s.codeId, &bundle);
    }
  }
  return out;
}

}  // namespace plugin::host
