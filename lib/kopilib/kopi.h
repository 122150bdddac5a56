// The Kopi client: file copies to and from a managed host over a Kopi
// session, which runs on a socket handed over by an authd connection
// (usually inside TLS of its own).
//
// Kopi_Init sets the library up once per process. Kopi_NewAuthdConnection
// opens a session; Kopi_PutFile and Kopi_GetFile move one file each over
// it; Kopi_FreeSession ends it. Every operation returns a KopiError code, 0
// for success.
#pragma once

#include <cstdint>

struct CnxConnection;
struct KopiSession;
struct SSLVerifyParam;

enum KopiError : int32_t {
   KOPI_SUCCESS = 0,
   KOPI_HANDSHAKE_FAILED = 1,
   KOPI_INVALID_REQUEST = 2,
   KOPI_NETWORK_ERROR = 3,
   KOPI_FILE_ERROR = 4,
   KOPI_NO_MEMORY = 5,
   KOPI_NOT_CONNECTED = 6,
   KOPI_CANCELLED = 7,
   KOPI_SESSION_ERROR = 8,
   KOPI_TIMEOUT = 9,
   KOPI_DISKLIB_ERROR = 10,
   KOPI_NO_PERMISSION = 11,
   KOPI_TOOMANY_FILES = 12,
   KOPI_FILE_LOCKED = 13,
   KOPI_NO_DISKSPACE = 14,
   KOPI_WOULD_OVERWRITE = 15,
   KOPI_FILE_MISSING = 16,
   KOPI_NOT_VDISK = 17,
   KOPI_PATH_EXISTS = 18,
   KOPI_INVALID_ARGUMENT = 19,
   KOPI_NOT_SUPPORTED = 20,
   KOPI_COMPRESSION_ERROR = 21,
   KOPI_MUTEX_ERROR = 22,
   KOPI_ASYNC = 23,
   KOPI_THREAD_ERROR = 24,
   KOPI_COND_ERROR = 25,
   KOPI_CHECKSUM_ERROR = 26,
};

// File types: 0 plain, 1 text (line ends converted), 2 to 6 virtual disks.
enum KopiFileType : uint32_t {
   KOPI_FILE_PLAIN = 0,
   KOPI_FILE_TEXT = 1,
   KOPI_FILE_DISK = 2,
   KOPI_FILE_DELTA_DISK = 3,
   KOPI_FILE_DISK_QUENFS = 4,
   KOPI_FILE_DELTA_DISK_QUENFS = 5,
   KOPI_FILE_RAW_DEVICE = 6,
};

// File flags sent to the peer and handed to the local file operations.
enum : uint32_t {
   KOPI_FLAG_OVERWRITE = 0x10,
   KOPI_FLAG_TEXT_WINDOWS = 0x2,     // text files: write CR LF line ends
   KOPI_FLAG_GRAIN = 0x4000,         // a space-efficient sparse disk's grain travels too
   KOPI_FLAG_LOCK_SOURCE = 0x100000, // plain sources: open with the file lock
};

// Callbacks that turn a local path into the one to open (a new text).
// Null fields duplicate the text.
struct KopiFilePathCallbacks {
   char* (*localizePath)(const char* path);
   char* (*duplicate)(const char* text);
};

// percent 0-100; false cancels the transfer.
typedef bool (*KopiProgressFunc)(void* data, int percent);
// Before a get reads any data, with the local path it created; false
// cancels.
typedef bool (*KopiStartFunc)(const char* createdPath, void* data);

// The seven time-outs of Kopi_Init, by their place; the library's defaults
// in brackets.
enum KopiTimeoutEntry {
   // ms of a whole put: its message, data and the peer's answer (180000,
   // which lets 64 MiB through at 1 MB/s; 0: none)
   KOPI_TIMEOUT_PUT = 0,
   KOPI_TIMEOUT_GET = 1,        // ms of a whole get (180000; 0: none)
   KOPI_TIMEOUT_RECV_POLL = 2,  // ms of one receive poll (60000)
   KOPI_TIMEOUT_SEND_POLL = 3,  // one send poll, given as ms x 100 (6000 ms)
   KOPI_TIMEOUT_SPARE_5 = 4,    // stored, read by nothing (0)
   KOPI_TIMEOUT_SPARE_6 = 5,    // stored, read by nothing (0)
   KOPI_TIMEOUT_PINGS = 6,      // PING messages a receive may send after poll time-outs (1)
   KOPI_TIMEOUT_COUNT = 7,
};

// Each time-out but the ping count replaces its default when 0 or more (the
// send poll with value / 100); the ping count when above 0.
// Loads OpenSSL; with loadDiskLibrary the virtual-disk library too (the
// result is then whether that worked).
bool Kopi_Init(int32_t logLevel, const KopiFilePathCallbacks* callbacks, bool loadDiskLibrary,
               const char* diskLibraryPath, const int32_t timeouts[KOPI_TIMEOUT_COUNT]);

// Opens a session over authd. With a user name: a password login (sent
// scrambled) and the service "qora-kopi[ssl]" (or "ha-kopi[ssl]" with
// altService); without: the session id and "qora-kopi[ssl]" (or
// "kopi[ssl]" with altService). The session keeps cancelFlag's address for
// its whole life. On failure *outErrorText (when given) receives a new text.
bool Kopi_NewAuthdConnection(const char* host, SSLVerifyParam* verifyRecord,
                             const char* userName, const char* passwordOrSessionId,
                             bool altService, const volatile uint8_t* cancelFlag, int32_t port,
                             bool useTls, KopiSession** outSession, CnxConnection** outConnection,
                             char** outErrorText);
bool KopiNewAuthdConnectionEx(const char* host, SSLVerifyParam* verifyRecord,
                              const char* userName, const char* passwordOrSessionId,
                              bool altService, const volatile uint8_t* cancelFlag, int32_t port,
                              bool useTls, KopiSession** outSession,
                              CnxConnection** outConnection, const char* localAddress,
                              char** outErrorText);

// What a put sends besides the file: its type and flags, the storage
// policy, and what the disk types need (the parent path of a delta disk,
// the raw device of type 6, the grain with KOPI_FLAG_GRAIN, 8 to 2048).
struct KopiPutOptions {
   uint32_t fileType;
   uint32_t flags;
   const char* storagePolicy;
   const char* parentPath;
   uint8_t rawDeviceFlag;
   const char* rawDeviceName;
   uint32_t grainSize;
};

// Sends the local file to the remote path. A put ends at its deadline
// (KOPI_TIMEOUT_PUT) with KOPI_TIMEOUT, however slowly the peer reads it
// or answers. On a session whose earlier transfer broke off (its deadline
// passed, a write or read failed) a put or a get fails at once with
// KOPI_SESSION_ERROR, sending and reading nothing.
int32_t Kopi_PutFileEx(KopiSession* session, const char* localPath, const char* remotePath,
                       const KopiPutOptions* options, KopiProgressFunc progress,
                       void* progressData);
// Kopi_PutFileEx with a type and flags only.
int32_t Kopi_PutFile(KopiSession* session, const char* localPath, const char* remotePath,
                     uint32_t fileType, uint32_t flags, KopiProgressFunc progress,
                     void* progressData);
// Receives the remote file into the local path; a failed get leaves no
// local file it created. A get ends at its deadline (KOPI_TIMEOUT_GET)
// with KOPI_TIMEOUT; more data than the peer announced for a plain file, or
// more than the preference "kopi.maxGetBytes" (default 64 MiB) for any
// file, ends it with KOPI_INVALID_REQUEST.
int32_t Kopi_GetFile(KopiSession* session, const char* remotePath, const char* localPath,
                     uint32_t fileType, uint32_t flags, KopiStartFunc startCallback,
                     void* startData, KopiProgressFunc progress, void* progressData);
// Ends the session with the peer when connected, closes it and frees it.
// The end message and the close have the deadline of an authd step
// ("authd.ioTimeoutMs"): a peer that stopped reading cannot hold them.
// After a transfer broke off (its deadline passed, a write or read failed)
// the session is closed without the end message, so nothing waits.
void Kopi_FreeSession(KopiSession* session);

const char* Kopi_ErrCodeToName(int32_t code);
const char* Kopi_ErrCodeToText(int32_t code);
