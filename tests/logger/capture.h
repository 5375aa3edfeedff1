// A Writer for tests that keeps every write it is given, each as one piece.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logger/writer.h"

namespace logger_test {

class CaptureWriter final : public logger::Writer {
 public:
  logger::WriteResult Write(std::string_view p) override {
    std::lock_guard l(mu_);
    writes_.emplace_back(p);
    if (!failure_.empty()) return {0, utils::Error::New(failure_)};
    return {p.size(), {}};
  }
  void Flush() override {
    std::lock_guard l(mu_);
    ++flushes_;
  }
  // Every later write reports this error (the text is kept all the same).
  void FailWith(std::string text) {
    std::lock_guard l(mu_);
    failure_ = std::move(text);
  }
  std::vector<std::string> Writes() const {
    std::lock_guard l(mu_);
    return writes_;
  }
  std::string Text() const {
    std::lock_guard l(mu_);
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }
  int Flushes() const {
    std::lock_guard l(mu_);
    return flushes_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    writes_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
  std::string failure_;
  int flushes_ = 0;
};

}  // namespace logger_test
