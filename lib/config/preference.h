// Preferences: named settings of the procedural libraries, read through
// typed getters that always take a default. The values live in up to six
// configuration dictionaries of a process-wide preference state; without
// that state every getter answers its default.
#pragma once

#include <cstdint>

struct Dictionary;

enum { PREFERENCE_DICTIONARIES = 6 };

struct PreferenceState {
   bool initialized;
   Dictionary* dictionaries[PREFERENCE_DICTIONARIES];  // searched in this order
};

// Installs the state whose dictionaries the getters search (null removes
// it); the caller keeps it alive while installed. Nothing in the system
// builds a state yet: the owner that reads preference files will.
void Preference_SetState(PreferenceState* state);

// The address of the value found, or defaultValue; type as the dictionary
// defines it (1 string, 2 boolean, 3 integer).
const void* PreferenceGet(const void* defaultValue, int type, const char* name);

// New copy of the text (a null default stays null).
char* Preference_GetString(const char* defaultValue, const char* name);
// The text with "~" and $NAME expanded, or null.
char* Preference_GetPathName(const char* defaultValue, const char* name);
bool Preference_GetBool(bool defaultValue, const char* name);
int32_t Preference_GetLong(int32_t defaultValue, const char* name);

// The same with the name formatted into 1024 bytes (a longer name is cut).
char* Preference_GetStringFormatted(const char* defaultValue, const char* nameFormat, ...)
   __attribute__((format(printf, 2, 3)));
bool Preference_GetBoolFormatted(bool defaultValue, const char* nameFormat, ...)
   __attribute__((format(printf, 2, 3)));
int32_t Preference_GetLongFormatted(int32_t defaultValue, const char* nameFormat, ...)
   __attribute__((format(printf, 2, 3)));
