// A response body read while it arrives: the transfer appends to it on its own thread, a reader
// decodes what has arrived so far. When the answer announces its length the body is kept in one
// buffer that never moves, and every byte is readable as soon as it is appended; otherwise the
// bytes become readable together once the transfer ends. A large announced body gets memory of
// its own, backed by huge pages before its first byte is written: it is written once and read a
// few times in order, and costs a fault per 2 MB instead of one per page. Once its reader has said
// which bytes it is done with, the pages behind them are moved ahead to take the bytes still to
// come: fresh memory costs the system the clearing of every page, more than the bytes' transfer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/sync.h"

namespace fortios {

class BodyStream {
 public:
  BodyStream() = default;
  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // A stream already complete with `body`.
  explicit BodyStream(std::string body);

  // ---- the transfer's side ----

  // The length the answer announced, before its first byte; `slack` more bytes are kept free
  // behind the body (for parsers that read ahead in blocks). Ignored after the first byte.
  void Expect(uint64_t length, size_t slack);
  // Appends the next bytes. False when the reader has given up, or when more arrives than was
  // announced: the transfer should stop.
  bool Append(const char* data, size_t n);
  // Forgets an attempt that ended before its first byte.
  void Reset();
  // The end of the transfer: every byte has arrived, or it failed with `err`.
  void Finish(utils::Error err);
  // What has arrived so far (after KeepWhole, all of it); for the transfer's own use once it has
  // appended its last byte.
  std::string_view Received() const;
  // The status of the answer, before Finish.
  void SetStatus(long status, std::string text);

  // ---- the reader's side (one reader) ----

  // Waits until at least `want` bytes are readable or the transfer has ended (or the reader has
  // given up); returns how many bytes are readable and tells whether no more will come. Once it
  // returned more than zero, Data() stays valid and unmoved.
  size_t WaitFor(size_t want, bool* finished);
  const char* Data() const;
  // The room kept for the announced length (and its slack); zero when none was announced.
  size_t Capacity() const;
  // The failure of the transfer, once finished.
  utils::Error Error() const;
  // The answer's status code and text ("500 Internal Server Error"), once finished; zero and
  // empty when unknown.
  long Status() const;
  std::string StatusText() const;
  // The reader gives up: further appends fail. Whether an append was refused for it is
  // CancelStopped(), so that the transfer's failure is not mistaken for the device's.
  void Cancel();
  bool CancelStopped() const;
  // The smallest announced body (with its slack) kept in memory of its own.
  static constexpr size_t kMappedFrom = size_t{4} << 20;

  // The reader is done with the bytes before `offset`: the pages they lie in may take bytes still
  // to come. Only in a large announced body, and unless KeepWhole was called.
  void Consumed(size_t offset);
  // From now on every byte stays where it was written. False when some have been given up already
  // (Data() then no longer shows the whole body).
  bool KeepWhole();

  // A complete stream over `body` (a mended copy of this one) that lives as long as this stream,
  // so that views into either stay valid until whoever owns this stream is done with them.
  BodyStream& Mended(std::string body);

 private:
  mutable utils::Mutex mu_;
  std::condition_variable cv_;
  const char* data() const SYNC_REQUIRES(mu_) { return mapped_ ? mapped_ : body_.data(); }
  size_t size() const SYNC_REQUIRES(mu_) { return mapped_ ? mapped_size_ : body_.size(); }
  void unmap() SYNC_REQUIRES(mu_);

  std::string body_ SYNC_GUARDED_BY(mu_);
  // A large announced body: its own memory, its room, and how much of it is written.
  char* mapped_ SYNC_GUARDED_BY(mu_) = nullptr;
  size_t mapped_room_ SYNC_GUARDED_BY(mu_) = 0;
  size_t mapped_size_ SYNC_GUARDED_BY(mu_) = 0;
  // Pages moved ahead: the body up to `touched_` has had its pages, `reused_` pages from its start
  // were moved on, and the reader is done with the body before `consumed_`.
  size_t touched_ SYNC_GUARDED_BY(mu_) = 0;
  size_t reused_ SYNC_GUARDED_BY(mu_) = 0;
  size_t consumed_ SYNC_GUARDED_BY(mu_) = 0;
  bool keep_whole_ SYNC_GUARDED_BY(mu_) = false;
  bool reuse_failed_ SYNC_GUARDED_BY(mu_) = false;
  void reusePage(size_t page) SYNC_REQUIRES(mu_);
  size_t readable_ SYNC_GUARDED_BY(mu_) = 0;
  size_t announced_ SYNC_GUARDED_BY(mu_) = 0;
  size_t slack_ SYNC_GUARDED_BY(mu_) = 0;
  bool fixed_ SYNC_GUARDED_BY(mu_) = false;  // the buffer is reserved for the announced length
  bool finished_ SYNC_GUARDED_BY(mu_) = false;
  bool cancelled_ SYNC_GUARDED_BY(mu_) = false;
  bool cancel_stopped_ SYNC_GUARDED_BY(mu_) = false;
  bool waiting_ SYNC_GUARDED_BY(mu_) = false;  // the reader waits for `wanted_` readable bytes
  size_t wanted_ SYNC_GUARDED_BY(mu_) = 0;
  utils::Error error_ SYNC_GUARDED_BY(mu_);
  long status_ SYNC_GUARDED_BY(mu_) = 0;
  std::string status_text_ SYNC_GUARDED_BY(mu_);
  std::unique_ptr<BodyStream> mended_ SYNC_GUARDED_BY(mu_);
};

}  // namespace fortios
