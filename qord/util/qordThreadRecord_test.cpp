// The per-thread frame record: one per thread, freed when the thread ends.
#include "qord/util/qordThreadRecord.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/qordOsLayer.h"

namespace {

TEST(QordThreadRecord, OneRecordPerThread) {
   QordThreadRecord* mine = QordThreadRecord_Get();
   EXPECT_EQ(QordThreadRecord_Get(), mine);
   EXPECT_EQ(gQordThreadRecord, mine);
   QordThreadRecord* other = nullptr;
   std::thread([&] { other = QordThreadRecord_Get(); }).join();
   EXPECT_NE(other, nullptr);
   EXPECT_NE(other, mine);
}

TEST(QordThreadRecord, TimesGoToTheInnermostFrame) {
   std::thread([] {
      QordThreadRecord_AddCommitTime(5);
      QordThreadRecord_AddStatementTime(6);
      QordThreadRecord* record = QordThreadRecord_Get();
      // Without frames the hooks change nothing.
      EXPECT_TRUE(record->frames.empty());
      record->frames.push_back({"outer"});
      record->frames.push_back({"inner"});
      QordThreadRecord_AddCommitTime(5);
      QordThreadRecord_AddStatementTime(6);
      QordThreadRecord_AddStatementTime(1);
      EXPECT_EQ(record->frames[1].commitTimeMs, 5u);
      EXPECT_EQ(record->frames[1].statementTimeMs, 7u);
      EXPECT_EQ(record->frames[0].commitTimeMs, 0u);
      EXPECT_EQ(record->frames[0].statementTimeMs, 0u);
   }).join();
}

bool gFreedBeforeLastCallback = false;
bool gSecondRecordMade = false;

// Registered before the record, so it runs after the record's release.
void LastCallback() {
   gFreedBeforeLastCallback = gQordThreadRecord == nullptr;
   // A record made now is a fresh one, released as well.
   gSecondRecordMade = QordThreadRecord_Get() != nullptr;
}

TEST(QordThreadRecord, TheRecordIsFreedWhenItsThreadEnds) {
   std::thread([] {
      QordOsLayer::RegisterThreadExitCallback(&LastCallback);
      QordThreadRecord_Get()->frames.push_back({"frame"});
      QordThreadRecord_Get();
   }).join();
   EXPECT_TRUE(gFreedBeforeLastCallback);
   EXPECT_TRUE(gSecondRecordMade);
   // The leak checker of the sanitizer build sees that both were freed.
}

}  // namespace
