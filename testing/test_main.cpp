// The main of every test program. Death tests re-run the program for each
// death instead of forking a process that may hold other threads' locks.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   testing::InitGoogleTest(&argc, argv);
   return RUN_ALL_TESTS();
}
