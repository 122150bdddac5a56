// The process's setlocale hands each thread answers of its own.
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

}  // namespace JexKdb
