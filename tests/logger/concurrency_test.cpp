// Several threads log at once through the process-wide logger while another pauses and resumes
// the writer: every line arrives whole, and each thread's lines arrive in the order written.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/theme/colors/colors.h"
#include "logger/logger.h"
#include "tests/logger/capture.h"

namespace {

TEST(ConcurrencyTest, WholeLinesInOrderFromEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;

  // Logger, level and profile are process-wide. They are saved here and restored before any ASSERT
  // below, so a failing check cannot leave them changed.
  logger::Logger savedLogger = logger::Get();
  logger::Level savedLevel = logger::GlobalLevel();
  colors::Profile savedProfile = colors::CurrentProfile();

  // ANSI256 makes the colour codes match the fixed escape sequences in the pattern.
  colors::SetProfile(colors::Profile::ANSI256);
  logger::SetGlobalLevel(logger::Level::Trace);
  logger_test::CaptureWriter out;
  logger::BufferedWriter buffered(out);
  logger::CliCompactLogger(buffered);

  std::atomic<bool> done{false};
  // Pausing and resuming in a tight loop makes the logging threads' writes race with the buffer's
  // pause state.
  std::thread toggler([&] {
    while (!done.load()) {
      buffered.Pause();
      std::this_thread::yield();
      buffered.Resume();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        logger::Info().Int("thread", t).Int("seq", i).Str("text", "some words here").Msg("entry");
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  toggler.join();
  // Resume runs once more after the toggler stops, so the writer is not left paused when the
  // output is read.
  buffered.Resume();

  logger::SetLogger(savedLogger);
  logger::SetGlobalLevel(savedLevel);
  colors::SetProfile(savedProfile);

  // Fields appear as seq, text, thread, which is key order rather than the order they were added,
  // so group 1 is the sequence number and group 2 the thread.
  const std::regex line(
      "\x1b\\[38;5;78m\xe2\x86\x92\x1b\\[0m entry \x1b\\[38;5;75mseq=\x1b\\[0m([0-9]+) "
      "\x1b\\[38;5;75mtext=\x1b\\[0m\"some words here\" \x1b\\[38;5;75mthread=\x1b\\[0m([0-9]+)");
  std::istringstream in(out.Text());
  std::map<int, int> next;
  std::string l;
  int count = 0;
  while (std::getline(in, l)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << "broken line: " << l;
    int t = std::stoi(m[2]), seq = std::stoi(m[1]);
    EXPECT_EQ(seq, next[t]) << "thread " << t;
    next[t] = seq + 1;
    ++count;
  }
  // The full count shows that no line was lost or merged with another.
  EXPECT_EQ(count, kThreads * kPerThread);
}

}  // namespace
