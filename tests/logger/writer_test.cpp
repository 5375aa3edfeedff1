/*
 * Checks the writers under the logger: BufferedWriter, which forwards each Write until paused,
 * then keeps text and sends it all in one Write on Resume or Flush; FdWriter on a raw descriptor;
 * and the writer ProcessLogWriter returns. CaptureWriter records each write, counts flushes and
 * can be made to fail.
 */
#include "logger/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/logger/capture.h"

namespace {

using logger_test::CaptureWriter;
using Writes = std::vector<std::string>;

TEST(BufferedWriterTest, ForwardsWhileNotPaused) {
  CaptureWriter out;
  logger::BufferedWriter w(out);
  auto r = w.Write("one\n");
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.err);
  w.Write("two\n");
  EXPECT_EQ(out.Writes(), (Writes{"one\n", "two\n"}));
}

// While not paused, the output's byte count and error pass through unchanged, here 0 and "disk
// full".
TEST(BufferedWriterTest, PassesTheOutputsResultOn) {
  CaptureWriter out;
  out.FailWith("disk full");
  logger::BufferedWriter w(out);
  auto r = w.Write("line\n");
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err.Message(), "disk full");
}

// A paused Write reports the full length with no error though nothing reaches the output; Resume
// joins the kept text into one write and unpauses.
TEST(BufferedWriterTest, PauseKeepsAndResumeWritesAllInOneWrite) {
  CaptureWriter out;
  logger::BufferedWriter w(out);
  w.Write("before\n");
  w.Pause();
  w.Pause();  // pausing again changes nothing
  for (std::string_view text : {"first\n", "second\n"}) {
    auto r = w.Write(text);
    EXPECT_EQ(r.n, text.size());
    EXPECT_FALSE(r.err);
  }
  EXPECT_EQ(out.Writes(), (Writes{"before\n"}));
  w.Resume();
  EXPECT_EQ(out.Writes(), (Writes{"before\n", "first\nsecond\n"}));
  w.Resume();  // nothing kept, nothing written
  w.Write("after\n");
  EXPECT_EQ(out.Writes(), (Writes{"before\n", "first\nsecond\n", "after\n"}));
}

TEST(BufferedWriterTest, ResumeWithoutPauseOrWithoutTextWritesNothing) {
  CaptureWriter out;
  logger::BufferedWriter w(out);
  w.Resume();
  w.Pause();
  w.Resume();
  EXPECT_TRUE(out.Writes().empty());
}

// While paused, Write reports all five bytes and no error whatever the output does; the output is
// only reached at Resume.
TEST(BufferedWriterTest, PauseSucceedsEvenWhenTheOutputFails) {
  CaptureWriter out;
  out.FailWith("broken pipe");
  logger::BufferedWriter w(out);
  w.Pause();
  auto r = w.Write("kept\n");
  EXPECT_EQ(r.n, 5u);
  EXPECT_FALSE(r.err);
  // The failed write of the kept text loses it: a later pause and resume don't send it again.
  w.Resume();
  w.Pause();
  w.Resume();
  EXPECT_EQ(out.Writes(), (Writes{"kept\n"}));
}

// Flush sends the kept text and flushes the output once, but the writer stays paused, so later
// text is kept until Resume.
TEST(BufferedWriterTest, FlushWritesKeptTextAndStaysPaused) {
  CaptureWriter out;
  logger::BufferedWriter w(out);
  w.Pause();
  w.Write("a\n");
  w.Flush();
  EXPECT_EQ(out.Writes(), (Writes{"a\n"}));
  EXPECT_EQ(out.Flushes(), 1);
  w.Write("b\n");
  EXPECT_EQ(out.Writes(), (Writes{"a\n"}));
  w.Resume();
  EXPECT_EQ(out.Writes(), (Writes{"a\n", "b\n"}));
}

// Reads until read returns 0 or an error, so the write end must be closed first.
std::string readAll(int fd) {
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, n);
  return got;
}

TEST(FdWriterTest, WritesToTheDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  logger::FdWriter w(p[1]);
  auto r = w.Write("hello\n");
  EXPECT_EQ(r.n, 6u);
  EXPECT_FALSE(r.err);
  close(p[1]);
  EXPECT_EQ(readAll(p[0]), "hello\n");
  close(p[0]);

  logger::FdWriter closed(-1);
  r = closed.Write("x");
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.err);
}

// The process-wide writer keeps the standard error the process started with: redirecting
// descriptor 2 later does not take its output along.
TEST(ProcessLogWriterTest, IgnoresLaterRedirectionOfStandardError) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Non-blocking, so readAll returns at once on an empty pipe instead of waiting.
  ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(p[1], STDERR_FILENO), STDERR_FILENO);

  auto r = logger::ProcessLogWriter().Write("(log output check: this line belongs on the test's standard error)\n");

  // Descriptor 2 is restored and the write end closed before reading, so an empty pipe means the
  // line went to the saved standard error.
  ASSERT_EQ(dup2(saved, STDERR_FILENO), STDERR_FILENO);
  close(saved);
  close(p[1]);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(readAll(p[0]), "");
  close(p[0]);
}

}  // namespace
