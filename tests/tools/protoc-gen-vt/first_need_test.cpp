// This program adds the test schemas' descriptors at their first need, as the provider does with
// its own: nothing at load, then every file at once, whichever record asks first and from
// whichever thread.
// test-label: tsan
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <gtest/gtest.h>

#include "vtdep.vt.h"
#include "vtmaps.vt.h"
#include "vttest.vt.h"

namespace {

std::atomic<int> g_adds{0};

bool InDatabase(const char* file) {
  // The database, not the pool: a pool remembers a file it once missed.
  google::protobuf::FileDescriptorProto proto;
  return google::protobuf::DescriptorPool::internal_generated_database()->FindFileByName(file, &proto);
}

}  // namespace

extern "C" void vt_register_descriptors() {
  static thread_local bool adding = false;
  if (adding) return;
  adding = true;
  static const bool done = [] {
    g_adds.fetch_add(1);
    vt::gen::Register_vttest_proto();  // and vtdep.proto, which it imports
    vt::gen::Register_vtmaps_proto();
    return true;
  }();
  (void)done;
  adding = false;
}

namespace {

TEST(DescriptorsOnFirstNeed, NoneAtLoadThenAllAtOnceFromAnyThread) {
  for (const char* f : {"vtdep.proto", "vttest.proto", "vtmaps.proto"}) EXPECT_FALSE(InDatabase(f)) << f;
  EXPECT_EQ(g_adds.load(), 0);

  // Each thread's first need is a text form of a record of another file; each reads the pool
  // right away, so a file still being added by another thread would show (under TSan too).
  std::vector<std::string> texts(6);
  std::latch start(static_cast<std::ptrdiff_t>(texts.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      switch (i % 3) {
        case 0: {
          vttest::dep::Tag t;
          t.Name = "tag";
          texts[i] = t.String();
          break;
        }
        case 1: {
          vttest::maps::Item it;
          it.Name = "item";
          texts[i] = it.String();
          break;
        }
        default: {
          vttest::Scalars s;
          s.I32 = 7;
          texts[i] = s.String();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < texts.size(); ++i) {
    const char* want = i % 3 == 0 ? "\"tag\"" : i % 3 == 1 ? "\"item\"" : "7";
    EXPECT_NE(texts[i].find(want), std::string::npos) << i << ": " << texts[i];
  }
  EXPECT_EQ(g_adds.load(), 1);
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* f : {"vtdep.proto", "vttest.proto", "vtmaps.proto"}) EXPECT_NE(pool->FindFileByName(f), nullptr) << f;
}

}  // namespace
