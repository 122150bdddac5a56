// Small self-contained helpers of the procedural libraries: a throttle for
// repeated log lines, checksums and a string hash, hexadecimal dumps, escaped
// string lists, sibling file names, dotted version texts, a getopt front end
// driven by a table, a directory check, exit wrappers and stack backtraces
// written through an output function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <getopt.h>
#include <sys/types.h>
#include <sys/uio.h>

// True for the occurrences worth a log line: every one below 100, every
// 100th below 10,000, every 10,000th below 1,000,000, then every 1,000,000th.
bool Util_ReportOccurrence(uint32_t count);

// One step of the Park-Miller minimal-standard generator (x * 16807 mod
// 2^31 - 1 for states 1 .. 2^31 - 2).
uint32_t Util_MinStdStep(uint32_t state);

// The standard CRC-32 (the one of zlib and Ethernet); 0 for no bytes.
uint32_t Util_Crc32(const void* bytes, size_t length);

// XOR of the native-order 32-bit words; length is a multiple of 4.
uint32_t Util_XorWords(const void* bytes, size_t length);
// Util_XorWords over the whole words, then the remaining byte k (0 .. 2)
// XORed in shifted left by 8 * k bits.
uint32_t Util_XorChecksum(const void* bytes, size_t length);
// The checksum of the vectors as one stream: each vector's checksum rotated
// to the byte position where it starts.
uint32_t Util_XorChecksumVec(const struct iovec* vectors, int count);

// Bernstein's hash with each byte taken as a signed 8-bit value.
uint32_t Util_Djb2(const char* text);

// Writes the bytes as "01 AB ..." (upper-case pairs separated by spaces) as
// far as whole "XX " triples fit in the buffer; true when all of them fit.
bool Util_BytesToHexText(char* buffer, size_t size, const void* bytes, size_t length);

// One new text holding the strings, each ended by a NUL, with every NUL and
// "#" escaped as "#" and two hexadecimal digits; null when memory runs out.
char* Util_JoinEscapedList(const char* const* strings, size_t count);
// The strings of a joined text: a new null-terminated array of new strings
// (free with Unicode_FreeList) and their count, or null when memory runs
// out. Bytes after the last NUL make a last string of their own.
char** Util_SplitEscapedList(const char* text, size_t* count);

// A path beside source: named name (when given) or after source's own base
// without its extension, with extension added (when given). A new string, or
// null (with a warning) without a source or without both name and extension.
char* Util_BuildSiblingPath(const char* source, const char* name, const char* extension);

bool Util_RunningAsRoot(void);

// How getopt treats arguments that are not options.
enum UtilNonOptionMode {
   UTIL_NONOPT_PERMUTE = 0,  // moved behind the options
   UTIL_NONOPT_STOP = 1,     // the first one ends the options
   UTIL_NONOPT_ALL = 2,      // each is returned as option 1
};

// getopt_long over the options of a table: the records with a name are the
// long options; those whose value is 1 .. 255 are short options as well,
// with an argument as their kind says. The table ends with a record whose
// name is null and value 0. getopt_long's result, or -1 when memory runs out.
int Util_GetoptFromTable(int argc, char* const argv[], const struct option* table,
                         UtilNonOptionMode mode);

// -1, 0 or 1 as dotted version text a compares with b, by up to five
// numbers; a text without a readable number counts as 1.
int Util_CompareVersionText(const char* a, const char* b);

// True when the path (with ~ and $NAME expanded) is, or has been made with
// mode, a directory this process may read, write and search; the reason of
// a failure is appended to the pending user messages.
bool Util_EnsureAccessibleDir(const char* path, mode_t mode);

// exit (the exit handlers run) and _exit (they do not).
[[noreturn]] void Util_ExitNormally(int status);
[[noreturn]] void Util_ExitImmediately(int status);

bool Util_ConstantTrue(void);

// The receiver of backtrace lines: (data, printf format, arguments).
typedef void (*UtilOutputFunc)(void* data, const char* format, ...);

// Stores the instruction addresses of the frames whose frame address (CFA)
// is not below base, at most capacity of them; entries past the last frame
// stay as they were. The unwinder's result.
int Util_CollectReturnAddresses(uintptr_t base, uintptr_t* addresses, size_t capacity);
// Two walks of the stack from the frame at base up: one line a frame with
// its registers, then one with its function and object.
void Util_BacktraceFromPointerWithFunc(uintptr_t base, UtilOutputFunc output, void* data);
void Util_BacktraceFromPointer(uintptr_t base);
// A heading ("Backtrace for bugNr=N" or "Backtrace:") and the two walks
// from the caller's frame up.
void Util_BacktraceWithFunc(int bugNr, UtilOutputFunc output, void* data);
void Util_Backtrace(int bugNr);
// The default receiver: one procedural log line of at most 508 characters
// ended by a newline.
void Util_BacktraceToLog(void* data, const char* format, ...)
   __attribute__((format(printf, 2, 3)));
