// POSIX locale queries of the procedural libraries.
#pragma once

// The locale the environment selects for category while the process still
// runs in "C" or "POSIX" (a new text), else null.
char* LocaleGetEnvironmentLocale(int category);
char* Locale_GetNumeric(void);
// Always null: the user's message locale is not tracked here.
char* Locale_GetUserLocale(void);
// New text of an errno value in the environment's message locale, in UTF-8.
char* LocaleErrorText(int errorNumber);
