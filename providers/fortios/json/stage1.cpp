// The first stage of the device-JSON reader (see stage1.h).
#include "providers/fortios/json/stage1.h"

#include <pthread.h>
#include <simdjson.h>

#include <cstring>
#include <limits>

#include "providers/fortios/json/scanner.h"
#include "utils/huge_pages.h"
#include "utils/utf8.h"

namespace fortios::json {
namespace {

using simdjson::error_code;

utils::Error jsonError(error_code e) { return utils::Error::New(std::string("invalid JSON: ") + simdjson::error_message(e)); }

}  // namespace

utils::Error depthError() { return jsonError(simdjson::DEPTH_ERROR); }

utils::Error prepareBody(std::string& body) {
  if (body.empty()) return utils::Error::New("invalid JSON: empty body");
  if (!simdjson::validate_utf8(body.data(), body.size())) body = utils::ReplaceInvalidUTF8(body);
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  if (body.size() > std::numeric_limits<uint32_t>::max() - 16) return jsonError(simdjson::CAPACITY);
  return {};
}

struct SegmentIndexer::Stage {
  std::unique_ptr<simdjson::internal::dom_parser_implementation> impl;
};

SegmentIndexer::SegmentIndexer(BodyStream& body) : body_(body), stage_(std::make_unique<Stage>()) {}

SegmentIndexer::~SegmentIndexer() = default;

// Where a segment that starts at `from` ends, in the `avail` bytes that have arrived: after the
// last line feed within kMaxSegment, else after the first one beyond; 0 when there is none yet.
// The bound keeps the index's buffers the same few in use however far the transfer runs ahead
// (it can be tens of megabytes ahead once the walk falls behind).
size_t SegmentIndexer::cutAfterLine(size_t from, size_t avail) const {
  size_t bound = std::min(avail, from + kMaxSegment);
  if (bound > from) {
    if (const void* nl = memrchr(buf_ + from, '\n', bound - from)) {
      return static_cast<size_t>(static_cast<const char*>(nl) - buf_) + 1;
    }
  }
  if (avail > bound) {
    if (const void* nl = std::memchr(buf_ + bound, '\n', avail - bound)) {
      return static_cast<size_t>(static_cast<const char*>(nl) - buf_) + 1;
    }
  }
  return 0;
}

// One segment; false when it held no token.
bool SegmentIndexer::segment(Segment& out) {
  // A segment ends after a line feed of what has arrived, once there is enough of it. A body that
  // is whole when first looked at is indexed in one go.
  size_t want = done_ + kSegment;
  size_t cut = 0;
  for (;;) {
    bool finished = false;
    size_t avail = body_.WaitFor(want, &finished);
    if (avail > 0 && !buf_) {
      buf_ = body_.Data();
      whole_ = finished;
    }
    if (finished) {
      if (auto err = body_.Error()) return fail(err);
      cut = whole_ ? 0 : cutAfterLine(done_, avail);
      if (cut == 0) cut = avail;
      all_ = cut == avail;
      break;
    }
    cut = cutAfterLine(done_, avail);
    if (cut > 0) break;
    want = avail + kSegment;
  }
  if (cut > std::numeric_limits<uint32_t>::max() - 16) return fail(jsonError(simdjson::CAPACITY));
  size_t base = done_;
  size_t size = cut - base;
  if (size == 0) return indexed_ ? false : fail(jsonError(simdjson::EMPTY));
  if (!stage_->impl || stage_->impl->capacity() < size) {
    // Room for the segments to come, unless this is the whole body.
    size_t capacity = all_ && base == 0 ? size : std::max(size, 2 * kSegment);
    if (auto e = simdjson::get_active_implementation()->create_dom_parser_implementation(capacity, kMaxDepth, stage_->impl)) {
      return fail(jsonError(e));
    }
  }
  error_code e = stage_->impl->stage1(reinterpret_cast<const uint8_t*>(buf_ + base), size, simdjson::stage1_mode::regular);
  done_ = cut;
  if (e == simdjson::UTF8_ERROR) repair_ = true;
  // A segment of blanks holds no token; a body of nothing else fails.
  if (e == simdjson::EMPTY) return indexed_ || !all_ ? false : fail(jsonError(e));
  if (e) return fail(jsonError(e));
  const uint32_t* from = stage_->impl->structural_indexes.get();
  uint32_t n = stage_->impl->n_structural_indexes;
  out.tokens.resize(n);
  for (uint32_t k = 0; k < n; ++k) out.tokens[k] = from[k] + static_cast<uint32_t>(base);
  out.data = buf_;
  out.end = cut;
  indexed_ = indexed_ || n > 0;
  return n > 0;
}

IndexingThread::IndexingThread(SegmentIndexer& indexer)
    : thread_([this, &indexer] {
        ::pthread_setname_np(::pthread_self(), "fortios-index");
        try {
          // The index's buffers (a few megabytes) come from this thread's heap in one step.
          utils::ReserveHeap(size_t{4} << 20);
          Segment s;
          while (indexer.next(s) && queue_.Push(s)) {
          }
        } catch (const std::exception& e) {
          indexer.stop(utils::Error::New(std::string("indexing stopped: ") + e.what()));
        }
        queue_.Close();
      }) {}

void IndexingThread::stop() {
  queue_.Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace fortios::json
