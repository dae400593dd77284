/*
 * Checks that calls a worker passes to RunInMainThread run in the thread that called
 * SetMainThread, in order, while that thread pumps.
 */
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvex {
namespace {

TEST(MainThread, WaitingCallRunsInMainThreadWhileItPumps) {
  SetMainThread();
  std::atomic<bool> ranInMain{false};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    RunInMainThread([&] { ranInMain = IsMainThread(); }, true);
    workerDone = true;
  });
  // Pumping has to come before the join: the worker is blocked until its call has run here.
  EXPECT_TRUE(WaitPumping([&] { return workerDone.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(ranInMain);
}

TEST(MainThread, QueuedCallsRunInOrderAndExceptionsReachTheWaiter) {
  SetMainThread();
  // Needs no lock, as the queued calls change it in the main thread.
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      RunInMainThread([&order, i] { order.push_back(i); }, false);
    EXPECT_THROW(RunInMainThread([] { throw std::runtime_error("boom"); }, true), std::runtime_error);
  });
  while (worker.joinable()) {
    ProcessPendingMessages();
    if (order.size() == 3) {
      WaitPumping([] { return false; }, 50);
      worker.join();
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Even without waiting, a call made from the main thread itself runs before RunInMainThread
// returns.
TEST(MainThread, MainThreadCallRunsAtOnce) {
  SetMainThread();
  int value = 0;
  RunInMainThread([&] { value = 1; }, false);
  EXPECT_EQ(value, 1);
}

} // namespace
} // namespace halvex
