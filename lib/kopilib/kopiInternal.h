// The Kopi client's records and steps shared between its units, its tests,
// its fuzz target and its benchmark: library state, control messages,
// sessions, the transport and the file layer with its operation tables.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/kopilib/kopi.h"

struct RankLockRWLock;
struct SSLSocket;
struct SSLVerifyParam;

// Library state.

// The time-out in force (the send poll's in ms).
int32_t KopiTimeout(KopiTimeoutEntry entry);
// The bytes a get may bring: the preference "kopi.maxGetBytes" (default
// 64 MiB; a value under 1 keeps the default).
uint64_t KopiMaxGetBytes(void);
int32_t KopiLogLevel(void);
char* KopiCallLocalizer(const char* path, bool* translated);

enum : uint32_t {
   KOPI_MEMORY_LIMIT = 32 * 1024 * 1024,
   KOPI_STREAM_MEMORY_LIMIT = 10 * 1024 * 1024,
   KOPI_BLOCK_SIZE = 0x40000,
};
extern std::atomic<uint32_t> gKopiMemoryInUse;
extern std::atomic<uint32_t> gKopiStreamMemoryInUse;
int32_t KopiCheckAndReserveMem(std::atomic<uint32_t>* counter, uint32_t size);
int32_t KopiReserveStreamMem(uint32_t size);
void KopiUnreserveStreamMem(uint32_t size);
// size 0 means KOPI_BLOCK_SIZE; the zero-filled buffer or null.
void* KopiAllocBuffer(uint32_t size, uint32_t* outSize);
void KopiFreeBuffer(void* buffer, uint32_t size);

void KopiLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KopiLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Control messages: 264 bytes, little-endian, every field not set zero.

enum : uint32_t {
   KOPI_MESSAGE_SIZE = 264,
   KOPI_DATA_HEADER_SIZE = 8,
   KOPI_DATA_MAGIC = 0xABCDEFAB,
   KOPI_ERRMSG_MAX = 1024,
   KOPI_SESSION_MAGIC = 0x12345678,
   KOPI_GRAIN_TEXT_SIZE = 32,
   KOPI_CLIENT_TOKEN_SIZE = 32,
};

enum KopiMessageType : uint32_t {
   KOPI_PUT_FILE = 1,
   KOPI_GET_FILE = 2,
   KOPI_SESSION_END = 4,
   KOPI_FILE_DATA = 7,
   KOPI_PING = 8,
   KOPI_ERROR = 20,
   KOPI_PUTFILE_DONE = 27,
   KOPI_CLIENT_CREDENTIALS = 43,
};

// Field offsets.
enum : size_t {
   KOPI_MSG_TYPE = 0,
   KOPI_PUT_TYPE = 4,
   KOPI_PUT_FLAGS = 8,
   KOPI_PUT_PATH_LENGTH = 12,
   KOPI_PUT_SIZE = 16,
   KOPI_PUT_SPACE_USED = 24,
   KOPI_PUT_PARENT_LENGTH = 32,
   KOPI_PUT_DEVICE_LENGTH = 36,
   KOPI_PUT_DEVICE_FLAG = 40,
   KOPI_PUT_POLICY_LENGTH = 41,  // not aligned
   KOPI_GET_TYPE = 4,
   KOPI_GET_PATH_LENGTH = 8,
   KOPI_GET_FLAGS = 12,
   KOPI_END_LAST_ERROR = 4,
   KOPI_ERROR_CODE = 8,
   KOPI_ERROR_TEXT_LENGTH = 12,
   KOPI_CREDENTIALS_TOKEN = 4,
};

struct KopiMessage {
   uint8_t bytes[KOPI_MESSAGE_SIZE];
};

void KopiInitMessage(KopiMessage* message, uint32_t type);
uint32_t KopiMsg_GetU32(const KopiMessage* message, size_t offset);
uint64_t KopiMsg_GetU64(const KopiMessage* message, size_t offset);
void KopiMsg_SetU32(KopiMessage* message, size_t offset, uint32_t value);
void KopiMsg_SetU64(KopiMessage* message, size_t offset, uint64_t value);
void KopiMsg_SetU8(KopiMessage* message, size_t offset, uint8_t value);

// Transport.

struct KopiNetHandle {
   int32_t listenFd;
   SSLSocket* ssl;  // owns the connected descriptor
   char errorText[256];
   int32_t writeTimeoutMs;  // 0: none
};

struct KopiNetAddress {
   int32_t port;
   char* host;
};

// The operations of a transport; the session uses write, read, close and
// error text. Handles are the transport's own records.
struct KopiNetOps {
   int32_t (*createListener)(KopiNetAddress* address, void** outHandle);
   int32_t (*waitForAccept)(KopiNetAddress* address, void* handle,
                            const volatile uint8_t* cancelFlag, int32_t timeoutMs);
   int32_t (*connect)(KopiNetAddress* address, void** outHandle);
   // The length, or -1 on any failure.
   ssize_t (*write)(void* handle, const void* data, size_t length);
   // 0, 8 (session error) or 9 (time-out); *outCount holds the bytes read.
   int32_t (*read)(void* handle, void* buffer, size_t length, int32_t timeoutMs,
                   size_t* outCount);
   int32_t (*close)(void* handle);
   const char* (*errorText)(void* handle);
   int (*sockFd)(void* handle);
   void (*setWriteTimeout)(void* handle, int32_t milliseconds);
};
extern const KopiNetOps tcpNetOps;

int32_t KopiNetTcpCreateListener(KopiNetAddress* address, void** outHandle);
int32_t KopiNetTcpWaitForAccept(KopiNetAddress* address, void* handle,
                                const volatile uint8_t* cancelFlag, int32_t timeoutMs);
int32_t KopiNetTcpConnect(KopiNetAddress* address, void** outHandle);
ssize_t KopiNetTcpWrite(void* handle, const void* data, size_t length);
int32_t KopiNetTcpRead(void* handle, void* buffer, size_t length, int32_t timeoutMs,
                       size_t* outCount);
int32_t KopiNetTcpClose(void* handle);
const char* KopiNetTcpGetError(void* handle);
int KopiNetTcpGetSockFd(void* handle);
void KopiNetTcpSetWriteTimeout(void* handle, int32_t milliseconds);

// A handle over a connected descriptor, with the TLS handshake of either
// side done (its outcome is seen by the first read or write); null when no
// handle could be made.
KopiNetHandle* KopiNet_MakeHandleFromFdEx(bool useTls, bool isServer, int fd,
                                          SSLVerifyParam* verifyRecord);

// Sessions.

enum { KOPI_BANDWIDTH_SAMPLES = 16 };

struct KopiBandwidthSample {
   uint32_t bytes;
   uint64_t timeUs;
};

// The optional send-rate limit; a session starts with it off.
struct KopiBandwidth {
   bool on;
   uint32_t limitA;  // megabits per second
   uint32_t limitB;
   bool useLimitB;
   uint64_t window;
   bool started;
   uint32_t index;
   KopiBandwidthSample samples[KOPI_BANDWIDTH_SAMPLES];
};

enum KopiRole : int32_t {
   KOPI_ROLE_SOCKET = 0,
   KOPI_ROLE_AUTHD = 1,
   KOPI_ROLE_BORROWED = 2,  // Kopi_FreeSession neither ends nor closes it
};

struct KopiSession {
   uint32_t magic;
   bool connected;
   void* net;
   const KopiNetOps* netOps;
   char lastErrorText[256];
   int32_t lastError;
   RankLockRWLock* lastErrorLock;
   KopiBandwidth bandwidth;
   const volatile uint8_t* cancelFlag;
   uint32_t blockSize;
   int32_t role;
   bool lockSource;  // plain sources are opened with the file lock
   // A send or receive failed (its deadline passed, a write or read
   // failed): what the peer holds of the stream is not defined, and it may
   // have stopped reading, so the session ends without its end message and
   // takes no further transfer.
   bool brokenOff;
};

int32_t Kopi_AllocateSession(KopiSession** outSession);
int32_t KopiSessionFromSocket(KopiSession** outSession, bool useTls, bool isServer, int fd,
                              const volatile uint8_t* cancelFlag, SSLVerifyParam* verifyRecord);
int32_t KopiSendMessage(KopiSession* session, const KopiMessage* message);
int32_t KopiGetMessage(KopiSession* session, KopiMessage* message);
int32_t Kopi_SendPingMsg(KopiSession* session);
// Records the code and a text made of the code's name, message and detail;
// returns the code.
int32_t KopiSetError(KopiSession* session, int32_t code, const char* message,
                     const char* detail);
// The last error code and a copy of its text.
int32_t KopiGetLastError(KopiSession* session, char* text, size_t size);

// Both fail with KOPI_TIMEOUT once the transfer's deadline has passed.
int32_t KopiNet_Send(KopiSession* session, const void* data, size_t length);
int32_t KopiNet_Recv(KopiSession* session, void* buffer, size_t length);
// A deadline for every wait of the session's transport from now on (0 or
// less: none); over tcpNetOps only, the transports of the tests never wait.
void KopiNet_SetDeadline(KopiSession* session, int32_t milliseconds);

// One deadline for a whole transfer, removed when the object goes.
class KopiTransferDeadline {
public:
   KopiTransferDeadline(KopiSession* session, int32_t milliseconds) : _session(session) {
      KopiNet_SetDeadline(session, milliseconds);
   }
   ~KopiTransferDeadline() { KopiNet_SetDeadline(_session, 0); }
   KopiTransferDeadline(const KopiTransferDeadline&) = delete;
   KopiTransferDeadline& operator=(const KopiTransferDeadline&) = delete;

private:
   KopiSession* _session;
};
// The bandwidth arithmetic.
void KopiBandwidthRecord(KopiBandwidth* bandwidth, uint32_t bytes, uint64_t nowUs);
uint64_t KopiBandwidthRate(const KopiBandwidth* bandwidth);
uint32_t KopiBandwidthLimit(const KopiSession* session);

// The file layer.

struct KopiFileOptions {
   uint8_t isSource;
   uint8_t diskFlagA;
   uint8_t diskFlagB;
   uint64_t size;       // a destination: the size the peer announced
   uint64_t spaceUsed;
   uint32_t flags;
   void* openOverride;  // owned; type-specific
   char* parentPath;    // owned
   uint8_t rawDeviceFlag;
   char* rawDevicePath;  // owned
   uint32_t grainSize;
   const char* storagePolicy;
};

struct KopiFileInfo {
   uint32_t kind;
   uint64_t size;
   uint64_t spaceUsed;
   int32_t hardwareVersion;
};

typedef int32_t (*KopiCompletionFunc)(void* data, int32_t code, int32_t detail);

// One table per file type; the fifteen operations in their slot order.
struct KopiFileOps {
   int32_t (*open)(const char* path, const char* keyText, void** outFile,
                   KopiFileOptions* options, char** outCreatedPath);
   int32_t (*close)(void* file);
   ssize_t (*read)(void* file, void* buffer, size_t size);
   ssize_t (*write)(void* file, const void* data, size_t length, KopiProgressFunc progress,
                    void* progressData);
   int32_t (*pread)(void* file, void* buffer, size_t size, uint64_t offset,
                    KopiCompletionFunc completion, void* completionData);
   int32_t (*pwrite)(void* file, const void* data, size_t size, uint64_t offset,
                     KopiCompletionFunc completion, void* completionData);
   int32_t (*stat)(void* file, uint64_t* outSize, uint64_t* outSpaceUsed);
   int (*progress)(void* file);
   const char* (*errorText)(void* file, int32_t* outCode);
   int32_t (*deleteFile)(const char* path);
   int32_t (*info)(void* file, KopiFileInfo* info);
   int32_t (*clone)(void* source, const char* destinationPath, KopiFileOptions* options,
                    KopiProgressFunc progress, void* progressData);
   void* (*underlying)(void* file);
   const char* (*codeText)(int32_t code);
   int32_t (*toKopiCode)(void* file);
};
extern const KopiFileOps rawFileOps;
extern const KopiFileOps txtFileOps;

enum { KOPI_FILE_ERROR_TEXT_SIZE = 256 };

struct KopiFileHandle {
   void* file;
   KopiSession* session;
   const KopiFileOps* ops;
   KopiFileOptions options;
   uint32_t fileType;
   char* createdPath;  // owned; the local file the open created
   int32_t lastFileError;
   char errorText[KOPI_FILE_ERROR_TEXT_SIZE];
   uint64_t announcedSize;  // a destination: the size the peer announced
};

const KopiFileOps* KopiFileGetOps(uint32_t fileType);
char* KopiFileLocalizePath(const char* path);
int32_t KopiFile_Open(KopiSession* session, const char* path, const char* keyText,
                      uint32_t fileType, KopiFileHandle* handle);
int32_t KopiFile_Close(KopiFileHandle* handle);
int32_t KopiFile_Send(KopiFileHandle* handle, KopiProgressFunc progress, void* progressData);
int32_t KopiFile_Receive(KopiFileHandle* handle, KopiProgressFunc progress, void* progressData);
int32_t KopiFile_Delete(KopiFileHandle* handle);
void KopiFile_DestroyHandle(KopiFileHandle* handle);
int32_t KopiFile_SendMessage(KopiSession* session, const void* data, uint32_t length);
int32_t KopiFile_RecvMessage(KopiSession* session, void* buffer, uint32_t* inOutLength);

// The local copy of a table's clone: the source read through the table
// into a destination the table opens, with progress; self and openFailure
// (a format with one %s) name the table's operation in the log.
int32_t KopiFileCopyLocal(const KopiFileOps* ops, void* source, const char* destinationPath,
                          KopiFileOptions* options, KopiProgressFunc progress, void* progressData,
                          const char* self, const char* openFailure);

int32_t KopiSendFile(KopiSession* session, const char* localPath, const char* remotePath,
                     const KopiPutOptions* options, const char* keyText,
                     KopiProgressFunc progress, void* progressData);
