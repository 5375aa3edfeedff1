/*
 * Implements the shared part of a provider process. Runtimes live in a map keyed by connection id
 * and guarded by runtimesLock_; they are added under a host-chosen id or under an id issued from a
 * counter. A child connection is linked to its parent's resource cache, and runtimes are dropped
 * or disconnected, with the memoizer flushed once none remain. Each heartbeat stamps the wall
 * clock and starts a detached watchdog that ends the process if no newer heartbeat has come.
 * GetData and StoreData look up the runtime and route requests through its installed functions and
 * instance cache.
 */
#include "providers-sdk/v1/plugin/args.h"
#include "providers-sdk/v1/plugin/service.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "llx/convert.h"
#include "logger/logger.h"

namespace plugin {
namespace {

// Wall-clock nanoseconds since the epoch; the watchdog only compares these stamps for equality.
int64_t WallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Service::Service()
    : exit_process([](int status) {
        // _exit runs no exit handlers, so buffered log output is flushed first or it would be
        // lost.
        logger::ProcessLogWriter().Flush();
        _exit(status);
      }),
      memoizer_(memoize::New(std::chrono::hours(3), std::chrono::hours(6))) {}

// Returns a shared_ptr copy, so the caller keeps the runtime alive after the lock is released.
utils::Expected<std::shared_ptr<Runtime>> Service::GetRuntime(uint32_t id) {
  utils::MutexLock lock(runtimesLock_);
  return doGetRuntime(id);
}

utils::Expected<std::shared_ptr<Runtime>> Service::doGetRuntime(uint32_t id) {
  auto it = runtimes_.find(id);
  if (it == runtimes_.end()) return utils::Error::New("connection " + std::to_string(id) + " not found");
  return it->second;
}

// Replaces the runtime's own fresh cache with its parent's cache, so instances made through either
// connection land in one cache. A parent id of 0 means there is no parent, and an unregistered
// parent fails the add.
utils::Error Service::linkParent(Runtime& rt) {
  if (!rt.Connection) return {};
  uint32_t parent_id = rt.Connection->ParentID();
  if (parent_id == 0) return {};
  auto parent = doGetRuntime(parent_id);
  if (!parent) return utils::Error::New("parent connection " + std::to_string(parent_id) + " not found");
  rt.Resources = (*parent)->Resources;
  return {};
}

utils::Expected<std::shared_ptr<Runtime>> Service::AddRuntime(pb::Config& conf, const RuntimeFactory& factory,
                                                              bool* created) {
  if (created) *created = false;
  if (conf.Id == 0) {
    auto rt = deprecatedAddRuntime(conf, factory);
    if (created) *created = static_cast<bool>(rt);
    return rt;
  }
  // An id already registered returns the existing runtime and leaves *created false.
  if (auto existing = GetRuntime(conf.Id)) return existing;
  // A host-chosen id: no lock is held while the factory runs.
  auto rt = factory(conf.Id);
  // A failing factory registers nothing.
  if (!rt) return rt.error();
  {
    utils::MutexLock lock(runtimesLock_);
    // When linking fails the runtime is not registered, and *created stays false.
    if (auto err = linkParent(**rt)) return err;
    runtimes_[conf.Id] = *rt;
  }
  if (created) *created = true;
  return rt;
}

// Removes the entry only if it still holds this same runtime, so a runtime later registered under
// the id stays.
void Service::DropRuntime(uint32_t id, const std::shared_ptr<Runtime>& rt) {
  std::shared_ptr<Runtime> dropped;
  {
    utils::MutexLock lock(runtimesLock_);
    auto it = runtimes_.find(id);
    if (it == runtimes_.end() || it->second != rt) return;
    dropped = std::move(it->second);
    runtimes_.erase(it);
  }
  // Close runs outside the lock; `dropped` keeps the runtime alive until it returns. Only
  // connections that also implement Closer are closed.
  if (auto* closer = dynamic_cast<Closer*>(dropped->Connection.get())) closer->Close();
}

size_t Service::RuntimeCount() {
  utils::MutexLock lock(runtimesLock_);
  return runtimes_.size();
}

utils::Expected<std::shared_ptr<Runtime>> Service::deprecatedAddRuntime(pb::Config& conf, const RuntimeFactory& factory) {
  // This option is set on the caller's config even when the factory later fails.
  conf.Options["disable-delayed-discovery"] = "true";
  utils::MutexLock lock(runtimesLock_);
  // The whole add runs under the lock, so issued ids follow call order. For example, with the
  // counter at 4 the factory gets 5; if it fails the counter goes back to 4, and the next call is
  // offered 5 again.
  uint32_t id = ++lastConnectionID_;
  auto rt = factory(id);
  if (!rt) {
    --lastConnectionID_;
    return rt.error();
  }
  if (auto err = linkParent(**rt)) return err;  // the id stays used up
  runtimes_[id] = *rt;
  return rt;
}

void Service::doDisconnect(uint32_t id) {
  auto it = runtimes_.find(id);
  if (it == runtimes_.end()) return;
  // Unlike DropRuntime, this closes the connection while runtimesLock_ is held.
  if (auto* closer = dynamic_cast<Closer*>(it->second->Connection.get())) closer->Close();
  runtimes_.erase(it);
}

utils::Expected<pb::DisconnectRes> Service::Disconnect(const pb::DisconnectReq& req) {
  utils::MutexLock lock(runtimesLock_);
  doDisconnect(req.Connection);
  // The memoizer is flushed only when the last runtime has gone.
  if (runtimes_.empty()) memoizer_->Flush();
  return pb::DisconnectRes();
}

utils::Expected<pb::ShutdownRes> Service::Shutdown(const pb::ShutdownReq&) {
  utils::MutexLock lock(runtimesLock_);
  while (!runtimes_.empty()) doDisconnect(runtimes_.begin()->first);
  memoizer_->Flush();
  return pb::ShutdownRes();
}

utils::Expected<pb::HeartbeatRes> Service::Heartbeat(const pb::HeartbeatReq& req) {
  // A zero interval would make the watchdog fire at once, so it is rejected.
  if (req.Interval == 0) return utils::Error::New("heartbeat failed, requested interval is 0");
  int64_t now = WallNanos();
  {
    utils::MutexLock lock(heartbeatLock_);
    lastHeartbeat_ = now;
  }
  // Intervals beyond the signed range mean "no limit" here rather than an immediate check.
  if (req.Interval <= static_cast<uint64_t>(INT64_MAX)) {
    auto interval = std::chrono::nanoseconds(static_cast<int64_t>(req.Interval));
    // Each heartbeat starts its own watchdog. For example, a heartbeat at t=100s with interval 10s
    // and another at t=105s: the first watchdog wakes at 110s, sees stamp 105 rather than 100, and
    // returns; the second checks at 115s.
    std::thread([this, interval, now] { heartbeatWatchdog(interval, now); }).detach();
  }
  return pb::HeartbeatRes();
}

void Service::heartbeatWatchdog(std::chrono::nanoseconds interval, int64_t stamp) {
  std::this_thread::sleep_for(interval);
  int64_t last;
  {
    utils::MutexLock lock(heartbeatLock_);
    last = lastHeartbeat_;
  }
  // Status 4 is used only when no heartbeat has arrived since this stamp was taken.
  if (last == stamp) exit_process(4);
}

utils::Expected<pb::DataRes> Service::GetData(const pb::DataReq& req) {
  auto rt_or = GetRuntime(req.Connection);
  if (!rt_or) return rt_or.error();
  Runtime& rt = **rt_or;
  Args args = PrimitiveArgsToRawDataArgs(req.Args, rt);

  // An id or a field means the request reads from an existing instance; otherwise a new instance
  // is made and its reference returned.
  if (!req.ResourceId.empty() || !req.Field.empty()) {
    if (auto cached = rt.Resources->Get(ResourceCacheKey(req.Resource, req.ResourceId))) {
      return rt.GetData(*cached, req.Field, args);
    }
    // Without a recording, an instance missing from the cache cannot be rebuilt.
    if (!rt.HasRecording) {
      return utils::Error::New("resource '" + req.Resource + "' (id: " + req.ResourceId + ") doesn't exist");
    }
    auto recorded = rt.ResourceFromRecording(req.Resource, req.ResourceId);
    if (!recorded) {
      return utils::Error::New("attempted to load resource '" + req.Resource + "' (id: " + req.ResourceId +
                               ") from recording failed: " + recorded.error().Message());
    }
    // When nothing is recorded, the instance is created from empty arguments.
    auto created = rt.CreateResource(rt, req.Resource, recorded->value_or(Args()));
    if (!created) {
      return utils::Error::New("attempted to create resource '" + req.Resource + "' (id: " + req.ResourceId +
                               ") from recording failed: " + created.error().Message());
    }
    return rt.GetData(*created, req.Field, args);
  }

  auto made = rt.NewResource(rt, req.Resource, args);
  if (!made) return made.error();
  ResourcePtr instance = *made;
  // Wraps the new instance as a resource reference; the reply carries only that reference's data.
  auto ref = ::llx::ResourceData(instance, instance->VeskName());
  pb::DataRes res;
  res.Data = ref->Result().Data;
  return res;
}

utils::Expected<pb::StoreRes> Service::StoreData(const pb::StoreReq& req) {
  auto rt_or = GetRuntime(req.Connection);
  if (!rt_or) return rt_or.error();
  Runtime& rt = **rt_or;
  std::vector<std::string> errs;
  // Each entry is handled on its own: a failure is collected and the loop goes on, so earlier
  // entries stay stored.
  for (const auto& rd_ptr : req.Resources) {
    // A null entry is treated as an empty ResourceData with default name and id.
    static const pb::ResourceData kEmpty;
    const pb::ResourceData& rd = rd_ptr ? *rd_ptr : kEmpty;
    Args fields = ProtoArgsToRawDataArgs(rd.Fields);
    std::string key = ResourceCacheKey(rd.Name, rd.Id);
    ResourcePtr instance;
    if (auto cached = rt.Resources->Get(key)) {
      instance = *cached;
    } else {
      // A new instance is created from the stored fields and cached under its key before its
      // fields are set.
      auto created = rt.CreateResource(rt, rd.Name, fields);
      if (!created) {
        errs.push_back("failed to add cached " + rd.Name + " (id: " + rd.Id +
                       "), creation failed: " + created.error().Message());
        continue;
      }
      instance = *created;
      rt.Resources->Set(key, instance);
    }
    // Fields are set on cached instances too; one failing field does not skip the rest.
    for (const auto& [name, value] : fields) {
      if (auto err = rt.SetData(instance, name, value)) {
        errs.push_back("failed to add cached " + rd.Name + " (id: " + rd.Id + "), field error: " + err.Message());
      }
    }
  }
  if (errs.empty()) return pb::StoreRes();
  // All collected errors are joined with ", " into one error, e.g. two failures give "first,
  // second".
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) text += ", ";
    text += errs[i];
  }
  return utils::Error::New(text);
}

}  // namespace plugin
