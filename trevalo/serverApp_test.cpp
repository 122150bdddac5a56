/*
 * Checks that one process-wide object answers repeated calls and that a shutdown request sticks;
 * the unset check comes first, since no later step could see the flag clear.
 */
#include "trevalo/serverApp.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerApp, OneObjectWhoseShutdownFlagOnlyARequestSets) {
   Qord::ServerAppIf* app = GetServerApp();
   ASSERT_NE(app, nullptr);
   EXPECT_EQ(GetServerApp(), app);
   EXPECT_FALSE(app->IsInstanceFlagSet());
   EXPECT_FALSE(app->IsShutdownRequested());
   // Either argument requests the shutdown; nothing clears it.
   RequestServerAppShutdown(false);
   EXPECT_TRUE(app->IsShutdownRequested());
   app->RequestShutdown(true);
   EXPECT_TRUE(app->IsShutdownRequested());
   EXPECT_FALSE(app->IsInstanceFlagSet());
}

}  // namespace
