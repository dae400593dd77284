/*
 * Checks the start-up sequence with a scripted port in place of real message boxes. Each step
 * appends its letter to a string, which then shows what ran and in which order. One controller is
 * run three times while step b is extended, made to throw and emptied, so each part depends on the
 * steps left by the one before.
 */
#include <gtest/gtest.h>

#include "jobs/Startup.h"
#include "platform/UserPort.h"

namespace halvex {
namespace {

TEST(Startup, StepsRunInOrderAndTheFirstFailureShowsItsCodeAndStops) {
  EXPECT_EQ(StartupFailureText(TStartupFailure::MediaLibraries), "Initialization failed, please reinstall! Code=002");
  EXPECT_EQ(StartupFailureText(TStartupFailure::SoundLibrary), "Initialization failed, please reinstall! Code=002-1");
  EXPECT_EQ(StartupFailureText(TStartupFailure::DvdPlugIn), "Initialization failed, please reinstall! Code=001");
  EXPECT_EQ(StartupFailureText(TStartupFailure::Catalogue), "Initialization failed, please reinstall! Code=003");

  TScriptedUserPort port;
  TStartupController startup(port);
  std::string order;
  // The comma expression appends the letter and then returns true, which marks the step as passed.
  startup.AddStep("a", TStartupFailure::None, [&] { return order += "a", true; });
  startup.AddStep("b", TStartupFailure::DvdPlugIn, [&] { return order += "b", true; });
  startup.AddStep("c", TStartupFailure::Catalogue, [&] { return order += "c", true; });
  EXPECT_TRUE(startup.ExtendStep("b", [&] { return order += "B", false; }));
  EXPECT_FALSE(startup.ExtendStep("x", nullptr));
  EXPECT_FALSE(startup.Run());
  // The extension runs after the step's own action and its false counts as a failure of b, so c is
  // never reached.
  EXPECT_EQ(order, "abB");
  EXPECT_EQ(startup.Failure(), TStartupFailure::DvdPlugIn);
  EXPECT_EQ(startup.FailedStep(), "b");
  EXPECT_EQ(port.LastMessage(), "Initialization failed, please reinstall! Code=001");
  EXPECT_EQ(port.Messages.back().Icon, TMsgIcon::None);

  // A step that throws fails like one that returns false.
  order.clear();
  startup.ReplaceStep("b", [&]() -> bool { throw std::runtime_error("broken"); });
  EXPECT_FALSE(startup.Run());
  EXPECT_EQ(startup.Failure(), TStartupFailure::DvdPlugIn);
  // A step without an action passes, so the run goes from a straight to c.
  startup.ReplaceStep("b", nullptr);
  order.clear();
  EXPECT_TRUE(startup.Run());
  EXPECT_EQ(order, "ac");
  EXPECT_EQ(startup.Failure(), TStartupFailure::None);
}

} // namespace
} // namespace halvex
