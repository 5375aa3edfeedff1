// The configuration-table read: the device request through a runtime's connection, and for list
// tables the stages that overlap while the body arrives (see providers/fortios/json/walk.cpp).
#include "providers/fortios/resources/fortios_fetch.h"

#include <pthread.h>

#include <thread>
#include <vector>

#include "utils/huge_pages.h"
#include "utils/syncx/queue.h"

namespace fortios::resources {

fortios::FortiosConnection* fortiosConnectionOf(plugin::Runtime& runtime) {
  return dynamic_cast<fortios::FortiosConnection*>(runtime.Connection.get());
}

namespace {

utils::Expected<HttpResponse> request(plugin::Runtime& runtime, const std::string& path) {
  auto res = fortios::ConnectionOf(runtime).Client().JsonResponse("GET", path, "root");
  if (!res) return utils::Wrap(res.error(), "error requesting " + path);
  if (res->body.empty()) return utils::Error::New("empty response from " + path);
  return res;
}

// A body that fails to decode names the error status it came with, if any.
utils::Error unparsed(const utils::Error& err, const std::string& path, long status, const std::string& status_text) {
  std::string answered = AnsweredWith(status, status_text);
  if (answered.empty()) return utils::Wrap(err, "could not parse response from " + path);
  return utils::Wrap(err, "could not parse response from " + path + ": " + answered.substr(0, answered.size() - 2));
}

template <class R>
utils::Expected<Response<R>> parsed(utils::Expected<Response<R>> res, const std::string& path, const HttpResponse& http) {
  if (!res) return unparsed(res.error(), path, http.status, http.status_text);
  return res;
}

}  // namespace

template <class R>
utils::Expected<Response<R>> fetchFortiOSCMDB(plugin::Runtime& runtime, const std::string& path) {
  auto res = request(runtime, path);
  if (!res) return res.error();
  return parsed<R>(decodeSettingsResponse<R>(std::move(res->body)), path, *res);
}

namespace {

// The heap room made ready on the threads of a list read (see fetchListTable).
constexpr size_t kMakingHeap = size_t{56} << 20;
constexpr size_t kDecodingHeap = size_t{16} << 20;

// Records on their way from the decoding thread to the one making instances of them, in batches
// on a bounded hand-off queue; a restart of the decoding travels in order with them. Spent
// batches come back and their records are filled again, so that their arrays are allocated once.
class RecordQueue {
 public:
  static constexpr size_t kBatch = 64;
  static constexpr size_t kMaxBatches = 8;

  struct Batch {
    std::vector<RecordView> records;
    bool restart = false;
  };

  // The decoding side: takes the record and leaves a spent one in `rec`.
  void push(RecordView& rec) {
    pending_.records.push_back(std::move(rec));
    if (!free_.empty()) {
      rec = std::move(free_.back());
      free_.pop_back();
    }
    if (pending_.records.size() >= kBatch) flush();
  }
  void restart() {
    flush();
    pending_.restart = true;
    send();
  }
  void close() {
    flush();
    queue_.Close();
  }

  // The making side: the next batch in place of the last one, or false once the queue is closed
  // and empty.
  bool pop(Batch& batch) { return queue_.Pop(batch); }

 private:
  void flush() {
    if (!pending_.records.empty()) send();
  }
  // Hands the pending batch over and starts the next one in the spent batch that comes back.
  void send() {
    queue_.Push(pending_);
    if (free_.empty()) free_ = std::move(pending_.records);
    pending_.records.clear();
    pending_.records.reserve(kBatch);
    pending_.restart = false;
  }

  Batch pending_;
  std::vector<RecordView> free_;
  utils::syncx::HandoffQueue<Batch> queue_{kMaxBatches};
};

}  // namespace

namespace {

// One read of a list table (see fetchListTable). With `whole`, the body keeps every byte; otherwise
// the pages of what the making is done with take the bytes still to come, and a body that turns
// out to need mending answers a WholeBodyNeeded.
utils::Error readListTable(RestClient& client, const std::string& path, std::span<const Column> columns,
                           const RecordViewSink& each, const std::function<void()>& restart, bool whole) {
  // Three stages overlap: the transfer, the decoding of what has arrived (itself in two, see
  // decodeListViews), and the making of instances on the calling thread. The views the records
  // hold point into the body, which stays in place until the end.
  BodyStream body;
  if (whole) (void)body.KeepWhole();
  RecordQueue queue;
  utils::Error err;
  {
    // Owns the two threads: when the making stops early (a failure thrown by `each` included), the
    // transfer is cancelled and the queue drained so that the decoding can end; then both are
    // joined, the decoding first.
    struct Stages {
      BodyStream& body;
      RecordQueue& queue;
      std::jthread transfer;
      std::jthread decoder;
      bool drained = false;
      ~Stages() {
        if (drained) return;
        body.Cancel();
        RecordQueue::Batch rest;
        while (queue.pop(rest)) rest.records.clear();
      }
    } stages{body, queue, {}, {}};
    // The stages' threads carry names, for whoever looks at the process's threads.
    stages.transfer = std::jthread([&] {
      ::pthread_setname_np(::pthread_self(), "fortios-fetch");
      try {
        client.StreamJsonRequest("GET", path, "root", body);
      } catch (const std::exception& e) {
        body.Finish(utils::Error::New(std::string("cannot get response body ") + e.what()));
      }
    });
    stages.decoder = std::jthread([&] {
      ::pthread_setname_np(::pthread_self(), "fortios-decode");
      try {
        utils::ReserveHeap(kDecodingHeap);
        RecordViewSink push = [&](RecordView& rec) { queue.push(rec); };
        err = decodeListViews(body, columns, push, [&] {
          queue.restart();
          return push;
        });
      } catch (const std::exception& e) {
        err = utils::Error::New(std::string("decoding stopped: ") + e.what());
      }
      // A decoding that stopped early stops the transfer too.
      if (err) body.Cancel();
      queue.close();
    });
    // The instances, their cells and the answer are made on this thread, the records on the
    // decoding one: their heaps grow in a step or two instead of a page at a time. Made while the
    // request goes out, which takes as long or longer (the connection and its handshake).
    utils::ReserveHeap(kMakingHeap);
    RecordQueue::Batch batch;
    while (queue.pop(batch)) {
      if (batch.restart) restart();
      for (RecordView& view : batch.records) each(view);
      // No record to come refers to the body before the last one made.
      if (!batch.records.empty()) body.Consumed(batch.records.back().at);
    }
    stages.drained = true;
  }
  if (err.As<json::WholeBodyNeeded>()) return err;
  if (auto failed = body.Error(); failed && !(err && body.CancelStopped())) {
    return utils::Wrap(failed, "error requesting " + path);
  }
  if (!err) return {};
  bool finished = false;
  if (body.WaitFor(0, &finished) == 0 && finished && !body.CancelStopped()) {
    return utils::Error::New("empty response from " + path);
  }
  return unparsed(err, path, body.Status(), body.StatusText());
}

}  // namespace

utils::Error fetchListTable(plugin::Runtime& runtime, const std::string& path, std::span<const Column> columns,
                            const RecordViewSink& each, const std::function<void()>& restart) {
  RestClient& client = fortios::ConnectionOf(runtime).Client();
  utils::Error err = readListTable(client, path, columns, each, restart, false);
  if (!err.As<json::WholeBodyNeeded>()) return err;
  // A body to mend whose first bytes are gone (rare: invalid UTF-8 in a large table) is read again
  // and kept whole; the records made so far are dropped.
  restart();
  return readListTable(client, path, columns, each, restart, true);
}

#define FORTIOS_FETCH_SETTINGS(R) \
  template utils::Expected<Response<R>> fetchFortiOSCMDB<R>(plugin::Runtime&, const std::string&);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) FORTIOS_SETTINGS_RECORD_##Shape(FORTIOS_FETCH_SETTINGS, Suffix)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_FETCH_SETTINGS

}  // namespace fortios::resources
