#include "common/qorConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace {

TEST(QorConfigKey, DotsOutsideBracketsBecomeSlashes) {
   const struct {
      const char* key;
      const char* path;
   } cases[] = {
       {"log.level", "log/level"},
       {"a.b[c.d].e", "a/b[c.d]/e"},
       {"x[1.2].y", "x[1.2]/y"},
       {"a[b.c.d", "a[b.c.d"},  // an unmatched "[" protects the rest
       {"a[b]c.d[e].f", "a[b]c/d[e]/f"},
       {"", ""},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(QorConfig_NormalizeKey(c.key), c.path) << c.key;
   }
}

TEST(QorConfigRead, TypedValuesParseOrGiveTheDefaultWithAWarning) {
   auto root = TrevaloTesting::TestAppRoot();
   const struct {
      const char* stored;
      bool good;
      bool value;
   } bools[] = {
       {"True", true, true},  {"TRUE", true, true}, {"false", true, false},
       {"yes", false, false}, {"1", false, false},  {" true", false, false},
   };
   for (const auto& c : bools) {
      root->Set("t/flag", c.stored);
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(QorConfig_GetBool(!c.value, "t.flag"), c.good ? c.value : !c.value) << c.stored;
      EXPECT_EQ(capture.Records(),
                c.good ? "" : "[warning] [QorConfig] Invalid specified boolean property: t/flag\n")
          << c.stored;
   }

   const struct {
      const char* stored;
      bool good;
      int64_t value;
   } ints[] = {
       {"-12", true, -12},
       {"  42", true, 42},
       {"12 ", false, 0},
       {"12abc", false, 0},
       {"1.5", false, 0},
       {"0x10", false, 0},
       {"9223372036854775807", true, INT64_MAX},
       {"99999999999999999999", false, 0},
   };
   for (const auto& c : ints) {
      root->Set("t/number", c.stored);
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(QorConfig_GetInt(7, "t.number"), c.good ? c.value : 7) << c.stored;
      EXPECT_EQ(capture.Records(),
                c.good ? "" : "[warning] [QorConfig] Invalid specified value property: t/number\n")
          << c.stored;
   }

   root->Set("a/b", "abc");
   {
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(QorConfig_GetDouble(2.5, "a.b"), 2.5);
      EXPECT_EQ(capture.Records(),
                "[warning] [QorConfig_GetDouble] Invalid specified boolean property: a/b\n");
   }
   root->Set("a/b", "-0.25");
   EXPECT_EQ(QorConfig_GetDouble(2.5, "a.b"), -0.25);
}

TEST(QorConfigRead, AbsentKeysGiveTheDefaultSilently) {
   TrevaloTesting::TestAppRoot();
   TrevaloTesting::LogCapture capture;
   EXPECT_TRUE(QorConfig_GetBool(true, "no.such.flag"));
   EXPECT_EQ(QorConfig_GetInt(-3, "no.such.number"), -3);
   EXPECT_EQ(QorConfig_GetDouble(1.5, "no.such.double"), 1.5);
   EXPECT_EQ(QorConfig_GetString("dflt", "no.such.text"), "dflt");
   EXPECT_EQ(capture.Records(), "");
}

TEST(QorConfigRead, TextsAndBracketedKeys) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("x[1.2]/y", " as stored ");
   EXPECT_EQ(QorConfig_GetString("", "x[1.2].y"), " as stored ");
   EXPECT_TRUE(QorConfig_KeyExists("x[1.2].y"));
   EXPECT_TRUE(QorConfig_KeyExists("x[1.2]"));  // an element with children
   EXPECT_FALSE(QorConfig_KeyExists("x[1.3]"));
}

TEST(QorConfigWrite, ScratchConfigurationKeepsTheValueButCannotSave) {
   TrevaloTesting::TestAppRoot();
   EXPECT_THROW(QorConfig_SetInt(-5, "w.number"), Fundix::NotSupportedException);
   EXPECT_EQ(QorConfig_GetInt(0, "w.number"), -5);
   EXPECT_THROW(QorConfig_SetBool(true, "w.flag"), Fundix::NotSupportedException);
   EXPECT_EQ(QorConfig_GetString("", "w.flag"), "true");
   EXPECT_THROW(QorConfig_SetString("v", "w.text"), Fundix::NotSupportedException);
   EXPECT_EQ(QorConfig_GetString("", "w.text"), "v");
}

TEST(QorConfigRead, WithoutAnApplicationTheRuntimeExceptionPasses) {
   TrevaloTesting::InFreshProcess([&] {
      // No application in this process.
      EXPECT_THROW(QorConfig_GetBool(false, "a"), Fundix::NotInitializedException);
      EXPECT_THROW(QorConfig_GetString("", "a"), Fundix::NotInitializedException);
   });
}

TEST(QorConfigChildren, ChildKeysKeepOrderAndIds) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("c/level[b]/logName", "B");
   root->Set("c/other", "x");
   root->Set("c/level[a]/logName", "A");
   root->Set("c/level", "plain");
   std::vector<std::string> keys{"stale"};
   EXPECT_TRUE(QorConfig_GetChildKeys("c", keys));
   // In the store's order.
   EXPECT_EQ(keys, (std::vector<std::string>{"level", "level[a]", "level[b]", "other"}));
   EXPECT_TRUE(QorConfig_GetChildKeysNamed("c", "level", keys));
   EXPECT_EQ(keys, (std::vector<std::string>{"level", "level[a]", "level[b]"}));
   EXPECT_FALSE(QorConfig_GetChildKeysNamed("c", "none", keys));
   EXPECT_TRUE(keys.empty());
}

TEST(QorConfigOptions, SubtreesComeOutDepthFirstLastChildFirst) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("opt/level", "info");
   root->Set("opt/name", "Trevalo");
   root->Set("opt/sub/deep", "d");

   std::vector<QorConfigOptionEntry> entries;
   QorConfig_CollectOptionEntries("opt.", "config.", entries);
   EXPECT_EQ(entries, (std::vector<QorConfigOptionEntry>{{"config.opt.sub.deep", "d"},
                                                         {"config.opt.name", "Trevalo"},
                                                         {"config.opt.level", "info"}}));

   entries.clear();
   QorConfig_CollectOptionEntries("opt.name", "p.", entries);
   EXPECT_EQ(entries, (std::vector<QorConfigOptionEntry>{{"p.opt.name", "Trevalo"}}));

   entries.clear();
   QorConfig_CollectOptionEntries("nothing.here.", "p.", entries);
   QorConfig_CollectOptionEntries("nothing", "p.", entries);
   QorConfig_CollectOptionEntries("opt.name.", "p.", entries);  // a value, not a subtree
   EXPECT_TRUE(entries.empty());

   entries.clear();
   QorConfig_CollectOptionEntries(".", "", entries);
   bool sawDeep = false;
   for (const auto& entry : entries) {
      sawDeep = sawDeep || entry == QorConfigOptionEntry{"opt.sub.deep", "d"};
   }
   EXPECT_TRUE(sawDeep);
   EXPECT_FALSE(entries.empty());
}

TEST(QorConfigOptions, OptionValuesHoldTheEntriesAsStringPrimitives) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("svc/level", "info");
   root->Set("svc/name", "Trevalo");

   Fundix::Ref<Morvik::DataArray<Jex::Option::OptionValue>> values =
      new Morvik::DataArray<Jex::Option::OptionValue>();
   QorConfig_GetOptionValues("svc.", "config.", *values);
   QorConfig_GetOptionValues("no.such.key", "config.", *values);
   ASSERT_EQ(2, values->GetLength());
   const char* const expected[][2] = {{"config.svc.name", "Trevalo"},
                                      {"config.svc.level", "info"}};
   for (int32_t i = 0; i < 2; i++) {
      Jex::Option::OptionValue* option = values->GetAt(i);
      EXPECT_EQ(expected[i][0], option->GetKey());
      EXPECT_EQ(expected[i][1],
                Morvik::Narrow<Morvik::Primitive<std::string>>(option->GetValue())->GetValue());
      // The array holds the one reference.
      EXPECT_EQ(1, option->GetRefCount());
   }
}

}  // namespace
