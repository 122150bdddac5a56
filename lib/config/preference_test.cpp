/*
 * Checks the preference getters first with no state installed, then with a state holding two
 * dictionaries. The first test captures log lines to see which lookups report that they came too
 * early. The second fills two of the six slots and follows names that are found, undefined or too
 * long. The installed state is process-wide, so the first test needs it to be null, and the second
 * removes its own before ending.
 */
#include "lib/config/preference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/dict/dictionary.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"

namespace {

std::vector<std::string> logged;
void Collect(int, const char* line) { logged.emplace_back(line); }

TEST(Preference, WithoutStateEveryGetterAnswersItsDefault) {
   Log_SetOutputFunction(Collect);
   logged.clear();
   EXPECT_FALSE(Preference_GetBool(false, "msg.autoAnswer"));
   EXPECT_EQ(5, Preference_GetLong(5, "filePosix.coalesce.count"));
   char* text = Preference_GetString("dflt", "some.name");
   EXPECT_STREQ("dflt", text);
   free(text);
   EXPECT_EQ(nullptr, Preference_GetString(nullptr, "other.name"));
   // One line per lookup, in call order; the null default is reported like the others.
   EXPECT_EQ(
      (std::vector<std::string>{"PREF early PreferenceGet(msg.autoAnswer), using default\n",
                                "PREF early PreferenceGet(filePosix.coalesce.count), using "
                                "default\n",
                                "PREF early PreferenceGet(some.name), using default\n",
                                "PREF early PreferenceGet(other.name), using default\n"}),
      logged);
   logged.clear();
   // This name takes the same early path and still gets its default, but must add nothing to the
   // log.
   EXPECT_TRUE(Preference_GetBool(true, "msg.dictionary.error"));
   EXPECT_TRUE(logged.empty());
   Log_SetOutputFunction(nullptr);

   EXPECT_FALSE(Util_IsAbsolutePath(nullptr));
   EXPECT_FALSE(Util_IsAbsolutePath(""));
   EXPECT_TRUE(Util_IsAbsolutePath("/x"));
}

TEST(Preference, LookupSearchesTheSlotsInOrder) {
   Dictionary* first = Dictionary_Create();
   Dictionary* third = Dictionary_Create();
   // A string value is passed as the address of a char pointer, the same form in which the getters
   // read it back.
   const char* home = "~/x";
   Dictionary_Set(third, &home, DICT_STRING, "libdir");
   bool yes = true;
   Dictionary_Set(first, &yes, DICT_BOOL, "msg.autoAnswer");
   int32_t count = 9;
   Dictionary_Set(third, &count, DICT_LONG, "filePosix.coalesce.count");

   // The null at index 1 lies between the two dictionaries, so finding a name in third also shows
   // that empty slots are skipped.
   PreferenceState state = {true, {first, nullptr, third, nullptr, nullptr, nullptr}};
   Preference_SetState(&state);
   EXPECT_TRUE(Preference_GetBool(false, "msg.autoAnswer"));
   EXPECT_EQ(9, Preference_GetLongFormatted(5, "filePosix.coalesce.%s", "count"));
   char* path = Preference_GetPathName("/usr/lib/tamsic", "libdir");
   EXPECT_EQ(std::string(getenv("HOME") != nullptr ? getenv("HOME") : "") + "/x", path);
   free(path);
   // A name no slot defines lands, with its default, in the third slot.
   EXPECT_EQ(12, Preference_GetLong(12, "fresh.name"));
   // The entry now exists but is flagged as a default, so the next search for this name will find
   // it in the third slot.
   EXPECT_TRUE(Dictionary_IsDefault(third, "fresh.name"));
   EXPECT_TRUE(Dictionary_IsDefined(third, "fresh.name"));

   // A formatted name is cut at 1023 bytes before the lookup.
   std::string longName(1100, 'n');
   int32_t cut = 4;
   Dictionary_Set(first, &cut, DICT_LONG, std::string(1023, 'n').c_str());
   // The 1100 characters shrink to the 1023 stored as the key, so the answer is 4 and not the
   // default 0.
   EXPECT_EQ(4, Preference_GetLongFormatted(0, "%s", longName.c_str()));

   // The state is a local and its dictionaries are freed below, so it must be uninstalled first.
   Preference_SetState(nullptr);
   EXPECT_FALSE(Preference_GetBool(false, "msg.autoAnswer"));
   Dictionary_Free(first);
   Dictionary_Free(third);
}

}  // namespace
