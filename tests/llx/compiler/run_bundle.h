// Runs block 1 of a compiled bundle against the fake host until every entrypoint has a value and
// no host answer is pending; the compiler's tests share it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "llx/exec/executor.h"
#include "llx/exec/testing/fake_host.h"

namespace llx::compiler::testrun {

// The problem met (a run error, an abort, a timeout), or empty with each entrypoint's value in
// `got`, keyed by its checksum.
inline std::string RunToSettled(const std::shared_ptr<exec::testing::FakeHost>& host,
                                std::shared_ptr<const vesk::llx::CodeV2> code, const std::vector<std::string>& sums,
                                exec::PropsMap props, std::map<std::string, RawDataPtr>& got) {
  std::mutex mu;
  std::map<std::string, RawDataPtr> reported;
  auto e = exec::VeskExecutorV2::New(host, std::move(code), std::move(props));
  if (auto err = e->Run(uint64_t{1} << 32, [&](const RawResult& res) {
        std::lock_guard<std::mutex> l(mu);
        reported[res.CodeID] = res.Data;
      }))
    return "run error: " + err.Message();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    if (auto text = e->AbortText()) {
      e->Unregister();
      return "aborted: " + *text;
    }
    bool all = true;
    {
      std::lock_guard<std::mutex> l(mu);
      for (const auto& s : sums) all = all && reported.count(s);
    }
    if (all && host->Pending() == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      e->Unregister();
      return "timeout";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> l(mu);
    got = reported;
  }
  e->Unregister();
  return "";
}

}  // namespace llx::compiler::testrun
