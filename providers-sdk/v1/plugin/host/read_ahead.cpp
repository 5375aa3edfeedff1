#include "providers-sdk/v1/plugin/host/read_ahead.h"

#include <algorithm>
#include <utility>

#include "types/types.h"
#include "utils/thread.h"

namespace plugin::host {

namespace {
// A read this many children past the last one still counts as reading in order (a filtered list
// skips some).
constexpr size_t kMostSkipped = 8;
}  // namespace

FieldReadAhead::FieldReadAhead(Fetch fetch, WorkerFetch workerFetch, size_t workers, size_t window)
    : fetch_(std::move(fetch)),
      workerFetch_(std::move(workerFetch)),
      workers_(std::max<size_t>(workers, 1)),
      window_(std::max<size_t>(window, 2)) {}

FieldReadAhead::~FieldReadAhead() { Stop(); }

void FieldReadAhead::Stop() {
  std::vector<std::thread> threads;
  {
    utils::MutexLock lock(mu_);
    stopping_ = true;
    queued_cv_.notify_all();
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::string FieldReadAhead::key(const std::string& resource, const std::string& id, const std::string& field) {
  std::string k;
  k.reserve(resource.size() + id.size() + field.size() + 2);
  k.append(resource).push_back('\0');
  k.append(id).push_back('\0');
  k.append(field);
  return k;
}

void FieldReadAhead::Noticed(const pb::DataRes& res) {
  const auto& data = res.Data;
  if (!data || data->Type.size() < 3 || data->Array.size() < 2) return;
  if (static_cast<uint8_t>(data->Type[0]) != types::KindArray.code ||
      static_cast<uint8_t>(data->Type[1]) != types::KindResource.code) {
    return;
  }
  auto row = std::make_shared<Row>();
  row->resource = data->Type.substr(2);
  row->ids.reserve(data->Array.size());
  for (const auto& e : data->Array) row->ids.push_back(e ? e->Value.str() : std::string());
  utils::MutexLock lock(mu_);
  auto& places = places_[row->resource];
  for (size_t i = 0; i < row->ids.size(); ++i) places[row->ids[i]] = Place{row, i};
}

grpc::Status FieldReadAhead::Read(const pb::DataReq& req, pb::DataRes* res) {
  if (req.Field.empty() || !req.Args.empty()) {
    {
      utils::MutexLock lock(mu_);
      ++sent_;
    }
    return fetch_(req, res);
  }
  std::shared_ptr<Pending> ahead;
  {
    utils::UniqueLock lock(mu_);
    if (auto it = pending_.find(key(req.Resource, req.ResourceId, req.Field)); it != pending_.end()) {
      ahead = std::move(it->second);
      pending_.erase(it);
      if (!ahead->started) ahead->taken = true;
    }
    followed(req);
    if (ahead && !ahead->taken) {
      while (!ahead->done) done_cv_.wait(lock.Native());
      // A read ahead that failed is made again as it would have been: its failure may be its
      // connection's alone.
      if (ahead->status.ok()) {
        *res = std::move(ahead->res);
        return ahead->status;
      }
    }
    ++sent_;
  }
  return fetch_(req, res);
}

// Notes the read of `req`'s field of its child and, when the reads of that field go through the
// child's row in order, asks for the children ahead of it.
void FieldReadAhead::followed(const pb::DataReq& req) {
  auto of = places_.find(req.Resource);
  if (of == places_.end()) return;
  auto at = of->second.find(req.ResourceId);
  if (at == of->second.end()) return;
  Row& row = *at->second.row;
  const size_t index = at->second.index;
  Progress& p = row.fields[req.Field];
  const bool inOrder = p.last != SIZE_MAX && index > p.last && index - p.last <= kMostSkipped;
  if (inOrder) {
    // The children passed over will not be read in this pass.
    drop(row, p.last + 1, index, req.Field);
  } else if (p.last != SIZE_MAX) {
    // Another pass, or reads out of order: what was asked for ahead serves none of them.
    drop(row, p.last + 1, p.ahead, req.Field);
    p.ahead = 0;
  }
  p.last = index;
  // Topped up once half the window is read, so that the requests go out in batches.
  if (!inOrder || stopping_ || p.ahead > index + window_ / 2) return;
  // Without a thread to read ahead on, every read is made as it comes: the answers stay the same.
  if (!startWorkers()) return;
  const size_t to = std::min(row.ids.size(), index + 1 + window_);
  for (size_t i = std::max(p.ahead, index + 1); i < to; ++i) {
    std::string k = key(row.resource, row.ids[i], req.Field);
    if (pending_.count(k) != 0) continue;
    auto next = std::make_shared<Pending>();
    next->req.Connection = req.Connection;
    next->req.Resource = row.resource;
    next->req.ResourceId = row.ids[i];
    next->req.Field = req.Field;
    queue_.push_back(next);
    pending_.emplace(std::move(k), std::move(next));
  }
  p.ahead = std::max(p.ahead, to);
  queued_cv_.notify_all();
}

// Starts the workers not started yet; after the first start that fails, the reads ahead make do
// with those that did. Answers whether there is one.
bool FieldReadAhead::startWorkers() {
  while (threads_.size() < workers_ && !startFailed_) {
    auto t = utils::StartThread([this, worker = threads_.size()] { work(worker); });
    if (!t) {
      startFailed_ = true;
      break;
    }
    threads_.push_back(std::move(*t));
  }
  return !threads_.empty();
}

// Drops the reads ahead of `field` of the children in [from, to) that no read has taken: those
// not started yet are never sent, the answers of the others are not kept.
void FieldReadAhead::drop(const Row& row, size_t from, size_t to, const std::string& field) {
  to = std::min(to, row.ids.size());
  for (size_t i = from; i < to; ++i) {
    auto it = pending_.find(key(row.resource, row.ids[i], field));
    if (it == pending_.end()) continue;
    it->second->taken = true;
    pending_.erase(it);
  }
}

// A failure in making a read answers like a failed read: the reader asks again for itself.
grpc::Status FieldReadAhead::guarded(const Fetch& fetch, const pb::DataReq& req, pb::DataRes* res) {
  try {
    return fetch(req, res);
  } catch (const std::exception& e) {
    return grpc::Status(grpc::StatusCode::INTERNAL, e.what());
  }
}

void FieldReadAhead::work(size_t worker) {
  Fetch fetch;
  try {
    if (workerFetch_) fetch = workerFetch_(worker);
  } catch (const std::exception&) {
    fetch = nullptr;
  }
  if (!fetch) fetch = fetch_;
  utils::UniqueLock lock(mu_);
  for (;;) {
    while (!stopping_ && queue_.empty()) queued_cv_.wait(lock.Native());
    if (stopping_) return;
    std::shared_ptr<Pending> p = std::move(queue_.front());
    queue_.pop_front();
    if (p->taken) continue;
    p->started = true;
    ++sent_;
    // Unlocked while the read goes out: it touches only its request, which nobody changes once
    // queued, and this thread's own answer.
    lock.Native().unlock();
    pb::DataRes res;
    grpc::Status status = guarded(fetch, p->req, &res);
    lock.Native().lock();
    p->res = std::move(res);
    p->status = std::move(status);
    p->done = true;
    done_cv_.notify_all();
  }
}

size_t FieldReadAhead::sent() const {
  utils::MutexLock lock(mu_);
  return sent_;
}

}  // namespace plugin::host
