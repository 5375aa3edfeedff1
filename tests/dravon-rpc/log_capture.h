// Test helper: while it lives, the process-wide logger writes compact console lines, at every
// level, into memory; afterwards the previous logger and level come back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace dravon_test {

class LogCapture {
 public:
  LogCapture() : previous_(logger::Get()), level_(logger::GlobalLevel()) {
    logger::SetLogger(logger::NewConsoleWriter(out_, true));
    logger::SetGlobalLevel(logger::Level::Trace);
  }
  ~LogCapture() {
    logger::SetLogger(previous_);
    logger::SetGlobalLevel(level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written so far, newline removed.
  std::vector<std::string> Lines() const { return out_.lines(); }

 private:
  class memoryWriter final : public logger::Writer {
   public:
    logger::WriteResult Write(std::string_view p) override {
      std::lock_guard<std::mutex> lock(mu_);
      std::string line(p);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines_.push_back(std::move(line));
      return {p.size(), {}};
    }
    std::vector<std::string> lines() const {
      std::lock_guard<std::mutex> lock(mu_);
      return lines_;
    }

   private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
  };

  memoryWriter out_;
  logger::Logger previous_;
  logger::Level level_;
};

}  // namespace dravon_test
