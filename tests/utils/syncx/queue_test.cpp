// test-label: tsan
#include "utils/syncx/queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Queue = utils::syncx::HandoffQueue<std::vector<int>>;

// Every item arrives once, in order, while the producer is held to the depth; spent items come
// back to it with their storage.
TEST(HandoffQueue, DeliversInOrderAndRecyclesSpentItems) {
  constexpr int kItems = 500;
  Queue q(3);
  int recycled = 0;
  std::thread producer([&] {
    std::vector<int> item;
    for (int i = 0; i < kItems; ++i) {
      if (item.capacity() > 0) ++recycled;
      item.assign(8, i);
      ASSERT_TRUE(q.Push(item));
    }
    q.Close();
  });
  std::vector<int> got;
  std::vector<int> item;
  while (q.Pop(item)) got.push_back(item.at(0));
  producer.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(got[i], i);
  EXPECT_GT(recycled, 0);
  EXPECT_FALSE(q.Pop(item)) << "a closed, empty queue stays empty";
}

// A consumer that gives up frees a producer blocked on a full queue, and later pushes are refused
// with the item left to the producer.
TEST(HandoffQueue, StopReleasesABlockedProducer) {
  Queue q(1);
  std::vector<int> first{1};
  ASSERT_TRUE(q.Push(first));
  bool pushed = true;
  std::thread producer([&] {
    std::vector<int> second{2};
    pushed = q.Push(second);  // blocks: the queue is full
    EXPECT_EQ(second, std::vector<int>{2});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.Stop();
  producer.join();
  EXPECT_FALSE(pushed);
  std::vector<int> third{3};
  EXPECT_FALSE(q.Push(third));
}

}  // namespace
