// A second start hands its files to the first, which comes to the front restored; a socket left
// behind by a killed instance does not stop the next start.
#include <gtest/gtest.h>

#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include "platform/ui/SingleInstance.h"

namespace halvex {
namespace {

TEST(SingleInstance, SecondStartRaisesTheFirstWithItsFiles) {
  QTemporaryDir folder;
  // A stale socket file, as a killed instance leaves it.
  {
    QLocalServer stale;
    stale.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(stale.listen(folder.path() + "/" + TSingleInstance::MutexName));
  }
  TSingleInstance first(folder.path());
  ASSERT_TRUE(first.Acquire());
  QStringList received;
  int raises = 0;
  QObject::connect(&first, &TSingleInstance::RaiseRequested, [&](const QStringList &Files) {
    ++raises;
    received = Files;
  });

  std::atomic<int> secondResult{-1};
  std::thread second([&] {
    TSingleInstance later(folder.path());
    secondResult = later.Acquire({"/videos/a b.mp4", "/videos/c.avi"}) ? 1 : 0;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return raises == 1; }, 5000));
  while (secondResult.load() < 0)
    QTest::qWait(10);
  second.join();
  EXPECT_EQ(secondResult.load(), 0);
  EXPECT_EQ(received, QStringList({"/videos/a b.mp4", "/videos/c.avi"}));
}

} // namespace
} // namespace halvex
