// The first stage of the device-JSON reader: the body indexed a segment at a time (the position
// of every structural character and value start, with the UTF-8, string and control-character
// checks), and the indexing run on a thread of its own ahead of the walk. The only part of the
// reader that uses the JSON library's internal interface.
//
// The body is indexed just ahead of the walk, so that the walk reads what the first stage has only
// just read: a table of many megabytes does not fit in the processor's caches, and walking it
// after indexing all of it would read it from memory twice. Segments end after a line feed, which
// can only stand between tokens (a string cannot hold one unescaped), so every segment starts
// between tokens and indexes exactly as it would inside the whole body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "providers/fortios/connection/body_stream.h"
#include "utils/error.h"
#include "utils/syncx/queue.h"

namespace fortios::json {

using fortios::BodyStream;

// The failure of a walk nested deeper than kMaxDepth, as the first stage words it.
utils::Error depthError();

// Readies a whole body for indexing: room behind it for the first stage's block reads, and invalid
// UTF-8 replaced by U+FFFD, one per invalid byte (outside strings it stays invalid JSON).
utils::Error prepareBody(std::string& body);

// A segment of the body and its tokens (the offsets of its structural characters and value
// starts in the whole body).
struct Segment {
  std::vector<uint32_t> tokens;
  const char* data = nullptr;  // the body
  size_t end = 0;              // the body is indexed up to here
};

// Indexes a body a segment at a time, from the bytes that have arrived so far.
class SegmentIndexer {
 public:
  static constexpr size_t kSegment = 128 * 1024;
  static constexpr size_t kMaxSegment = 2 * kSegment;

  explicit SegmentIndexer(BodyStream& body);
  ~SegmentIndexer();
  SegmentIndexer(const SegmentIndexer&) = delete;
  SegmentIndexer& operator=(const SegmentIndexer&) = delete;

  // What stopped the indexing early (a malformed body or a failed transfer), if anything.
  const utils::Error& error() const { return error_; }
  // The body holds invalid UTF-8: it must be mended whole and read again.
  bool needsRepair() const { return repair_; }

  // Indexes the next segment into `out` (its tokens replaced). False when the body has no more:
  // its end, or a failure kept in error().
  bool next(Segment& out) {
    while (!all_ && !error_) {
      if (segment(out)) return true;
    }
    return false;
  }

 private:
  // One segment; false when it held no token.
  bool segment(Segment& out);
  size_t cutAfterLine(size_t from, size_t avail) const;

  bool fail(utils::Error err) {
    error_ = std::move(err);
    return false;
  }

 public:
  // Ends the indexing with a failure met outside it.
  void stop(utils::Error err) { fail(std::move(err)); }

 private:
  BodyStream& body_;
  const char* buf_ = nullptr;
  size_t done_ = 0;
  bool all_ = false;
  bool whole_ = false;  // the body was complete when first looked at
  bool repair_ = false;
  bool indexed_ = false;  // a token was found
  struct Stage;  // the JSON library's first stage
  std::unique_ptr<Stage> stage_;
  utils::Error error_;
};

// Segments on their way from an indexing thread to the walk, a few at most, so that the indexing
// runs ahead of the walk without holding the tokens of the whole body. Spent token arrays go
// back to the indexing side.
using SegmentQueue = utils::syncx::HandoffQueue<Segment>;
constexpr size_t kSegmentQueueDepth = 4;

// The tokens of the body as the walk needs them, a segment at a time, from the indexer itself or
// from an indexing thread. Only the tokens the walk has not passed are kept.
class TokenIndex {
 public:
  explicit TokenIndex(SegmentIndexer& indexer) : indexer_(indexer) {}
  TokenIndex(SegmentIndexer& indexer, SegmentQueue& queue) : indexer_(indexer), queue_(&queue) {}

  // The body, once a token is known.
  const char* data() const { return buf_; }
  // How far the body is indexed; the whole length once every token is known.
  size_t end() const { return done_; }
  // The tokens kept: the one the walk stands on and those after it that are indexed.
  const uint32_t* tokens() const { return tokens_.data(); }
  uint32_t count() const { return count_; }
  // What stopped the indexing early, once the tokens have run out.
  const utils::Error& error() const { return indexer_.error(); }
  bool needsRepair() const { return indexer_.needsRepair(); }
  // Every segment has been taken: the indexing has ended.
  bool exhausted() const { return all_; }

  // Drops the first `drop` tokens kept (the walk is past them), then takes segments until more
  // than `want` tokens are kept. False when the body has no more.
  bool fill(uint32_t drop, uint32_t want) {
    if (drop > 0) {
      std::copy(tokens_.begin() + drop, tokens_.begin() + count_, tokens_.begin());
      count_ -= drop;
    }
    while (count_ <= want) {
      if (all_) return false;
      if (!(queue_ ? queue_->Pop(segment_) : indexer_.next(segment_))) {
        all_ = true;
        return false;
      }
      buf_ = segment_.data;
      done_ = segment_.end;
      size_t n = segment_.tokens.size();
      if (tokens_.size() < count_ + n) tokens_.resize(count_ + n);
      std::copy(segment_.tokens.begin(), segment_.tokens.end(), tokens_.begin() + count_);
      count_ += static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  SegmentIndexer& indexer_;
  SegmentQueue* queue_ = nullptr;
  Segment segment_;
  const char* buf_ = nullptr;
  size_t done_ = 0;
  bool all_ = false;
  std::vector<uint32_t> tokens_;
  uint32_t count_ = 0;
};

// The indexing of an arriving body on a thread of its own, its segments queued for a TokenIndex.
// The owner stops and joins the thread when it goes, however the walk ended.
class IndexingThread {
 public:
  explicit IndexingThread(SegmentIndexer& indexer);
  ~IndexingThread() { stop(); }
  IndexingThread(const IndexingThread&) = delete;
  IndexingThread& operator=(const IndexingThread&) = delete;

  SegmentQueue& queue() { return queue_; }
  // Stops the indexing (the walk needs no more) and waits for the thread to end.
  void stop();

 private:
  SegmentQueue queue_{kSegmentQueueDepth};
  std::jthread thread_;
};

}  // namespace fortios::json
