// Advisory file locks between processes and machines that share a file
// system, built from directories, files and renames only: the lock on a file
// is the directory of its path with ".lck" appended, holding one member file
// per holder or waiter, ordered by Lamport's bakery algorithm. Shared locks
// do not exclude each other; an exclusive one excludes every other member.
// Members left by dead processes of this machine are removed.
#pragma once

#include <cstdint>

struct FileLockToken;
struct MsgList;

enum : uint32_t { FILELOCK_WAIT_FOREVER = 0xffffffffu };

// The token, or null with *error set (0 for a time-out) and a user message
// appended to messages (may be null). maxWaitMs 0 tries once.
FileLockToken* FileLock_Acquire(const char* path, bool readOnly, uint32_t maxWaitMs, int* error,
                                MsgList** messages);
// Releases and frees the token; true when that went cleanly.
bool FileLock_Drop(FileLockToken* token, int* error, MsgList** messages);
