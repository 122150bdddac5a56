// The process's setlocale hands each thread answers of its own, and gives
// the logins of the database layer a UTF-8 character type.
//
// psqlODBC sets LC_CTYPE from the environment while it logs in and then
// reads the name setlocale returned. glibc copies a category's name anew
// each time it is set and frees the one before, so two logins at once can
// free the name the other is still reading. This library therefore defines
// setlocale for the whole program: the C library's own runs under one lock
// and its answer is copied into a buffer of the calling thread, one per
// category, which stays valid until that thread sets the same category
// again (longer than the C library's own answer lives).
#pragma once

namespace JexKdb {

// Whether setlocale as the program's libraries reach it is the one above
// (an executable that does not export its symbols keeps the C library's):
// only then may several logins run at once.
bool SetlocaleAnswersPerThread();

// While one lives on a thread, a setlocale there that takes LC_CTYPE (alone
// or with LC_ALL) from the environment sets "C.UTF-8" instead, also where
// the environment names a locale the C library lacks (a request for every
// category then still fails, as it would have); the other categories are
// as the environment says.
// psqlODBC's Unicode driver takes the character type from the environment
// when it logs in, and it stays the process's afterwards. Unless that is
// UTF-8, the driver converts the server's UTF-8 to it for every narrow text
// it hands out or takes in: in the C locale a name such as "Zürich" fails
// with "invalid string conversion", in a Latin-1 locale it arrives as
// Latin-1. A language's own rules for letters would reach the whole
// process too: in a Turkish locale tolower('I') stays 'I' and
// strcasecmp("I", "i") is not 0, which breaks every comparison of ASCII
// names and keywords that ignores case. This program's narrow texts are
// UTF-8 whatever the locale, so its logins take place in one of these
// scopes. Only where setlocale is the one above (SetlocaleAnswersPerThread).
class Utf8CharacterTypeScope {
public:
   Utf8CharacterTypeScope();
   ~Utf8CharacterTypeScope();
   Utf8CharacterTypeScope(const Utf8CharacterTypeScope&) = delete;
   Utf8CharacterTypeScope& operator=(const Utf8CharacterTypeScope&) = delete;
};

}  // namespace JexKdb
