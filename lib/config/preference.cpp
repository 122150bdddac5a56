// Preference lookups over the dictionaries of the preference state.
#include "lib/config/preference.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "lib/dict/dictionary.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

// Null until a state is installed. It is atomic because PreferenceGet reads it before taking the
// lock.
std::atomic<PreferenceState*> preferenceState{nullptr};
RankLockRecLock* preferenceLock = nullptr;

// Both the installer and the lookup get the lock through this function, so neither depends on the
// other having run first to create it.
RankLockRecLock* GetLock() {
   return RankLock_CreateSingletonRecLock(&preferenceLock, "preferenceLock", 0xf0007100);
}

const int nameCapacity = 1024;

}  // namespace

void Preference_SetState(PreferenceState* state) {
   RankLockRecLock* lock = GetLock();
   RankLock_AcquireRecLock(lock);
   preferenceState.store(state);
   RankLock_ReleaseRecLock(lock);
}

const void* PreferenceGet(const void* defaultValue, int type, const char* name) {
   PreferenceState* state = preferenceState.load();
   // A missing state and one not yet marked initialized are treated alike: the caller's own
   // pointer comes back and no dictionary is touched. The name compared below gets the same
   // answer, only without the log line.
   if (state == nullptr || !state->initialized) {
      if (strcmp(name, "msg.dictionary.error") != 0) {
         Log("PREF early PreferenceGet(%s), using default\n", name);
      }
      return defaultValue;
   }
   RankLockRecLock* lock = GetLock();
   RankLock_AcquireRecLock(lock);
   // The third slot is the fallback when the search finds nothing. With slots {first, null, third,
   // ...}, a name defined in first stops the loop at index 0, while an undefined name leaves third
   // chosen, and Dictionary_Get receives the default there. If the third slot is null too, the
   // default's address is returned.
   Dictionary* chosen = state->dictionaries[2];
   for (Dictionary* dict : state->dictionaries) {
      if (dict != nullptr && Dictionary_IsDefined(dict, name)) {
         chosen = dict;
         break;
      }
   }
   const void* value =
      chosen != nullptr ? Dictionary_Get(chosen, defaultValue, type, name) : defaultValue;
   RankLock_ReleaseRecLock(lock);
   return value;
}

char* Preference_GetString(const char* defaultValue, const char* name) {
   // The result is the address of a char pointer, hence the extra dereference. It may be the
   // address of this function's own parameter, so it has to be read before returning.
   const char* text = *(const char* const*)PreferenceGet(&defaultValue, DICT_STRING, name);
   return text != nullptr ? UTIL_SAFE_STRDUP(text) : nullptr;
}

char* Preference_GetPathName(const char* defaultValue, const char* name) {
   const char* text = *(const char* const*)PreferenceGet(&defaultValue, DICT_STRING, name);
   return text != nullptr ? Util_ExpandString(text) : nullptr;
}

bool Preference_GetBool(bool defaultValue, const char* name) {
   // The type constant and the cast must agree, since the value is read straight through the
   // untyped address.
   return *(const bool*)PreferenceGet(&defaultValue, DICT_BOOL, name);
}

int32_t Preference_GetLong(int32_t defaultValue, const char* name) {
   return *(const int32_t*)PreferenceGet(&defaultValue, DICT_LONG, name);
}

char* Preference_GetStringFormatted(const char* defaultValue, const char* nameFormat, ...) {
   char name[nameCapacity];
   va_list args;
   va_start(args, nameFormat);
   // For example, "filePosix.coalesce.%s" with "count" looks up "filePosix.coalesce.count". The
   // size includes the terminator, so at most 1023 characters of the name remain.
   Str_Vsnprintf(name, sizeof name, nameFormat, args);
   va_end(args);
   return Preference_GetString(defaultValue, name);
}

bool Preference_GetBoolFormatted(bool defaultValue, const char* nameFormat, ...) {
   char name[nameCapacity];
   va_list args;
   va_start(args, nameFormat);
   Str_Vsnprintf(name, sizeof name, nameFormat, args);
   va_end(args);
   return Preference_GetBool(defaultValue, name);
}

int32_t Preference_GetLongFormatted(int32_t defaultValue, const char* nameFormat, ...) {
   char name[nameCapacity];
   va_list args;
   va_start(args, nameFormat);
   Str_Vsnprintf(name, sizeof name, nameFormat, args);
   va_end(args);
   return Preference_GetLong(defaultValue, name);
}
