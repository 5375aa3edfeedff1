// Field reads made ahead for the children of a list. A query that filters or maps a list of
// resources reads the same field of each child in turn, one request each: the answers then come
// one round trip at a time. When a field of the children of one list answer is read in their
// order, the same field of the next children is asked for ahead, several requests at once on
// threads of their own, and each read takes its answer when it comes to it. Reads out of order,
// of other fields, or of a single child are made as they come. An answer read ahead serves one
// read; those of the children a filter passes over are dropped as it passes them. When no thread
// can be started for them, every read is made as it comes.
//
//   FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return client.GetData(q, r, deadline); },
//                        {});                // or what each worker sends its reads with
//   ahead.Noticed(listAnswer);               // a field answered with a list of resources
//   grpc::Status st = ahead.Read(req, &res);
//   ahead.Stop();                            // or its end: the reads on their way end first
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <grpcpp/support/status.h>

#include "plugin.vt.h"
#include "utils/sync.h"

namespace plugin::host {

namespace pb = ::brastel::providers::v1;

class FieldReadAhead {
 public:
  using Fetch = std::function<grpc::Status(const pb::DataReq&, pb::DataRes*)>;
  using WorkerFetch = std::function<Fetch(size_t worker)>;

  // `fetch` sends one field read from the reading thread; each of `workers` threads of this
  // object's own sends its reads with what `workerFetch` answers for it when it starts (with
  // `fetch` when there is no `workerFetch` or it answers none). At most `window` children past the one read last are asked for
  // ahead.
  explicit FieldReadAhead(Fetch fetch, WorkerFetch workerFetch = {}, size_t workers = 8, size_t window = 128);
  ~FieldReadAhead();
  FieldReadAhead(const FieldReadAhead&) = delete;
  FieldReadAhead& operator=(const FieldReadAhead&) = delete;

  // A field's answer: a list of resources makes its children a row whose fields can be read ahead.
  void Noticed(const pb::DataRes& res);
  // A field read (a request with a resource, an id and a field, without arguments): its answer
  // read ahead, waited for if still on its way, or asked for now (also when the read ahead failed).
  grpc::Status Read(const pb::DataReq& req, pb::DataRes* res);

  // Asks for nothing more ahead, drops what is not on its way yet, and waits for what is: only
  // reads made as they come are sent from here on.
  void Stop();

  // Field reads sent so far, those made ahead included.
  size_t sent() const;

 private:
  // How a field of one row is being read: the child read last and how far the reads ahead reach.
  struct Progress {
    size_t last = SIZE_MAX;
    size_t ahead = 0;  // the children before this one are asked for already
  };
  // The children of one list answer, in its order.
  struct Row {
    std::string resource;
    std::vector<std::string> ids;
    std::map<std::string, Progress> fields;  // by field, under mu_
  };
  // Where a child stands: its row and its place in it.
  struct Place {
    std::shared_ptr<Row> row;
    size_t index = 0;
  };
  // A read made ahead: its request, and its answer once it came. A read that comes to it before a
  // worker does takes it and asks for itself.
  struct Pending {
    pb::DataReq req;
    bool taken = false;
    bool started = false;
    bool done = false;
    grpc::Status status;
    pb::DataRes res;
  };

  static std::string key(const std::string& resource, const std::string& id, const std::string& field);
  void followed(const pb::DataReq& req) SYNC_REQUIRES(mu_);
  void drop(const Row& row, size_t from, size_t to, const std::string& field) SYNC_REQUIRES(mu_);
  bool startWorkers() SYNC_REQUIRES(mu_);
  void work(size_t worker);
  static grpc::Status guarded(const Fetch& fetch, const pb::DataReq& req, pb::DataRes* res);

  const Fetch fetch_;
  const WorkerFetch workerFetch_;
  const size_t workers_;
  const size_t window_;

  mutable utils::Mutex mu_;
  std::condition_variable queued_cv_;  // a read ahead waits for a worker
  std::condition_variable done_cv_;    // a read waits for its answer
  bool stopping_ SYNC_GUARDED_BY(mu_) = false;
  size_t sent_ SYNC_GUARDED_BY(mu_) = 0;
  // By resource, then id: one entry per child, so its key is the id alone (most fit in the
  // string's own room).
  std::unordered_map<std::string, std::unordered_map<std::string, Place>> places_ SYNC_GUARDED_BY(mu_);
  std::unordered_map<std::string, std::shared_ptr<Pending>> pending_ SYNC_GUARDED_BY(mu_);  // by resource, id and field
  std::deque<std::shared_ptr<Pending>> queue_ SYNC_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ SYNC_GUARDED_BY(mu_);  // started on the first read ahead
  bool startFailed_ SYNC_GUARDED_BY(mu_) = false;          // a thread could not start: no more are tried
};

}  // namespace plugin::host
