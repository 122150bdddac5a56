// POSIX locale queries of the procedural libraries.
#pragma once

// The locale the environment selects for category while the process still
// runs in "C" or "POSIX" (a new text), else null. For LC_ALL the name that
// setlocale gives: one name when every category has it, else the composite
// "LC_CTYPE=...;LC_NUMERIC=...;...".
char* LocaleGetEnvironmentLocale(int category);
char* Locale_GetNumeric(void);
// Always null: the user's message locale is not tracked here.
char* Locale_GetUserLocale(void);
// New text of an errno value in the environment's message locale, in UTF-8.
char* LocaleErrorText(int errorNumber);
