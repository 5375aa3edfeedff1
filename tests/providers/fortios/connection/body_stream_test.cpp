// A body read while it arrives: what becomes readable when, the buffer staying in place, and the
// ways a transfer ends (complete, failed, refused by the reader, longer than announced).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>

#include "providers/fortios/connection/body_stream.h"

namespace fortios {
namespace {

// Reads the stream as it arrives until it is finished, checking that every byte reads as `text`
// and that the buffer never moves; answers how many bytes were read.
size_t ReadAsItArrives(BodyStream& stream, std::string_view text) {
  bool finished = false;
  const char* first = nullptr;
  size_t seen = 0;
  do {
    size_t got = stream.WaitFor(seen + 1, &finished);
    if (!first) first = stream.Data();
    if (got == 0 || stream.Data() != first) {
      ADD_FAILURE() << (got == 0 ? "nothing readable" : "the buffer moved while being read");
      break;
    }
    if (std::string_view(first + seen, got - seen) != text.substr(seen, got - seen)) {
      ADD_FAILURE() << "bytes " << seen << " to " << got << " read differently";
      break;
    }
    seen = got;
  } while (!finished);
  return seen;
}

TEST(BodyStream, AnnouncedBodyIsReadableAsItArrivesAndStaysInPlace) {
  const std::string text(200000, 'x');
  BodyStream stream;
  stream.Expect(text.size(), 64);
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += 1000) ASSERT_TRUE(stream.Append(text.data() + at, 1000));
    stream.Finish(utils::Error());
  });
  const size_t seen = ReadAsItArrives(stream, text);
  writer.join();
  EXPECT_EQ(seen, text.size());
  EXPECT_FALSE(stream.Error());
  EXPECT_GE(stream.Capacity(), text.size() + 64);
}

TEST(BodyStream, LargeAnnouncedBodyInMemoryOfItsOwn) {
  // Past kMappedFrom the body lives outside the heap: the same promises hold.
  std::string text(BodyStream::kMappedFrom + 12345, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  BodyStream stream;
  stream.Expect(text.size(), 64);
  EXPECT_GE(stream.Capacity(), text.size() + 64);
  std::thread writer([&] {
    constexpr size_t kChunk = 1 << 16;
    for (size_t at = 0; at < text.size(); at += kChunk) {
      ASSERT_TRUE(stream.Append(text.data() + at, std::min(kChunk, text.size() - at)));
    }
    EXPECT_FALSE(stream.Append("x", 1)) << "more than announced";
    stream.Finish(utils::Error());
  });
  EXPECT_EQ(ReadAsItArrives(stream, text), text.size());
  writer.join();
  EXPECT_EQ(stream.Received(), text);
}

// Whether this system moves a range's pages onto another range of the same mapping and leaves the
// first range mapped, as the stream does with the pages its reader is done with. Where it does
// not, the stream takes fresh pages instead.
bool SystemMovesPages() {
  constexpr size_t kRange = size_t{2} << 20;
  void* p = ::mmap(nullptr, 2 * kRange, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  char* from = static_cast<char*>(p);
  from[0] = 1;
  const bool moved =
      ::mremap(from, kRange, kRange, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, from + kRange) != MAP_FAILED;
  ::munmap(p, 2 * kRange);
  return moved;
}

// The reader says which bytes it is done with; the pages behind them take later bytes. What it has
// not said it is done with must read as written, and a body asked to stay whole stays whole.
TEST(BodyStream, PagesTheReaderIsDoneWithTakeLaterBytes) {
  std::string text(BodyStream::kMappedFrom + (4 << 20) + 777, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 26);
  struct Case {
    const char* name;
    bool keep_whole_first;
    size_t lag;  // how far behind the written end the reader says it is done
  };
  const Case cases[] = {
      {"reader close behind", false, 64 << 10},
      {"reader one page behind", false, 2 << 20},
      {"kept whole", true, 64 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyStream stream;
    stream.Expect(text.size(), 64);
    if (c.keep_whole_first) {
      ASSERT_TRUE(stream.KeepWhole());
    }
    constexpr size_t kChunk = 100000;  // pieces that straddle page boundaries
    size_t checked = 0, seen = 0;
    for (size_t at = 0; at < text.size(); at += kChunk) {
      ASSERT_TRUE(stream.Append(text.data() + at, std::min(kChunk, text.size() - at)));
      bool finished = false;
      const size_t got = stream.WaitFor(at + 1, &finished);
      // The bytes just written, and the oldest not given up, read as written.
      ASSERT_EQ(std::string_view(stream.Data() + seen, got - seen), std::string_view(text).substr(seen, got - seen));
      const size_t oldest = std::min<size_t>(4096, got - checked);
      ASSERT_EQ(std::string_view(stream.Data() + checked, oldest), std::string_view(text).substr(checked, oldest));
      seen = got;
      if (got > c.lag) {
        checked = std::max(checked, got - c.lag);
        stream.Consumed(checked);
      }
    }
    stream.Finish(utils::Error());
    bool finished = false;
    ASSERT_EQ(stream.WaitFor(SIZE_MAX, &finished), text.size());
    EXPECT_EQ(std::string_view(stream.Data() + checked, text.size() - checked),
              std::string_view(text).substr(checked));
    // The room behind the body reads as nothing.
    EXPECT_EQ(std::string(stream.Data() + text.size(), 64), std::string(64, '\0'));
    if (c.keep_whole_first) {
      EXPECT_EQ(stream.Received(), text);
    } else {
      // Every byte read as written either way; where the system cannot move pages, none are taken.
      EXPECT_EQ(stream.KeepWhole(), !SystemMovesPages()) << "pages taken for later bytes";
    }
  }
}

TEST(BodyStream, UnannouncedBodyIsReadableOnlyAtTheEnd) {
  BodyStream stream;
  ASSERT_TRUE(stream.Append("abc", 3));
  ASSERT_TRUE(stream.Append("def", 3));
  EXPECT_EQ(stream.Capacity(), 0u);
  std::thread writer([&] { stream.Finish(utils::Error()); });
  bool finished = false;
  size_t got = stream.WaitFor(1, &finished);
  writer.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(std::string(stream.Data(), got), "abcdef");
}

TEST(BodyStream, EndsOfATransfer) {
  {
    BodyStream stream;
    stream.Expect(4, 0);
    EXPECT_TRUE(stream.Append("abcd", 4));
    EXPECT_FALSE(stream.Append("e", 1)) << "more than announced";
  }
  {
    BodyStream stream;
    stream.Expect(10, 0);
    EXPECT_TRUE(stream.Append("ab", 2));
    EXPECT_FALSE(stream.CancelStopped());
    stream.Cancel();
    EXPECT_FALSE(stream.Append("cd", 2));
    EXPECT_TRUE(stream.CancelStopped());
  }
  {
    // An attempt that ended before its first byte is forgotten; one that delivered bytes is not.
    BodyStream stream;
    stream.Expect(100, 0);
    stream.Reset();
    EXPECT_EQ(stream.Capacity(), 0u);
    stream.Expect(3, 0);
    ASSERT_TRUE(stream.Append("abc", 3));
    stream.Reset();
    bool finished = false;
    EXPECT_EQ(stream.WaitFor(0, &finished), 3u);
  }
  {
    BodyStream stream;
    stream.Finish(utils::Error::New("cannot get response body: connection reset"));
    bool finished = false;
    EXPECT_EQ(stream.WaitFor(1, &finished), 0u);
    EXPECT_TRUE(finished);
    EXPECT_EQ(stream.Error().Message(), "cannot get response body: connection reset");
  }
  {
    BodyStream stream(std::string("{}"));
    bool finished = false;
    EXPECT_EQ(stream.WaitFor(5, &finished), 2u);
    EXPECT_TRUE(finished);
    EXPECT_EQ(stream.Received(), "{}");
  }
}

}  // namespace
}  // namespace fortios
