// A Kopi transport in memory, for tests and the fuzz target: reads take the
// bytes a test (or the fuzzer) gave, writes are collected; the end of the
// given bytes reads like a peer that closed the connection. And the local
// files of the tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/kopilib/kopiInternal.h"

namespace KopiTesting {

struct MemoryNet {
   std::string input;
   size_t offset = 0;
   std::string output;
};

inline MemoryNet* Net(void* handle) { return static_cast<MemoryNet*>(handle); }

inline ssize_t MemoryWrite(void* handle, const void* data, size_t length) {
   Net(handle)->output.append(static_cast<const char*>(data), length);
   return static_cast<ssize_t>(length);
}

inline int32_t MemoryRead(void* handle, void* buffer, size_t length, int32_t,
                          size_t* outCount) {
   MemoryNet* net = Net(handle);
   size_t count = std::min(length, net->input.size() - net->offset);
   memcpy(buffer, net->input.data() + net->offset, count);
   net->offset += count;
   *outCount = count;
   return count == length ? KOPI_SUCCESS : KOPI_SESSION_ERROR;
}

inline int32_t MemoryClose(void*) { return KOPI_SUCCESS; }
inline const char* MemoryErrorText(void*) { return "Unexpected EOF"; }

inline const KopiNetOps kMemoryNetOps = {
    nullptr, nullptr, nullptr, MemoryWrite, MemoryRead, MemoryClose, MemoryErrorText,
    nullptr, nullptr,
};

// A connected session over the memory transport; Kopi_FreeSession neither
// ends nor closes it.
inline KopiSession* MemorySession(MemoryNet* net) {
   KopiSession* session = nullptr;
   if (Kopi_AllocateSession(&session) != KOPI_SUCCESS) {
      return nullptr;
   }
   session->connected = true;
   session->net = net;
   session->netOps = &kMemoryNetOps;
   session->blockSize = KOPI_BLOCK_SIZE;
   session->role = KOPI_ROLE_BORROWED;
   return session;
}

// The wire forms a peer sends.
inline std::string Message(uint32_t type, std::initializer_list<std::pair<size_t, uint32_t>> u32s,
                           std::initializer_list<std::pair<size_t, uint64_t>> u64s = {}) {
   KopiMessage message;
   KopiInitMessage(&message, type);
   for (const auto& [offset, value] : u32s) {
      KopiMsg_SetU32(&message, offset, value);
   }
   for (const auto& [offset, value] : u64s) {
      KopiMsg_SetU64(&message, offset, value);
   }
   return std::string(reinterpret_cast<const char*>(message.bytes), KOPI_MESSAGE_SIZE);
}

inline std::string Block(const std::string& data, uint32_t magic = KOPI_DATA_MAGIC) {
   std::string block = Message(KOPI_FILE_DATA, {});
   for (uint32_t value : {magic, static_cast<uint32_t>(data.size())}) {
      for (int i = 0; i < 4; i++) {
         block += static_cast<char>(value >> (8 * i));
      }
   }
   return block + data;
}

// A peer's answer to a get: the put message, the blocks, the empty block.
inline std::string Answer(const std::string& content, size_t blockSize = KOPI_BLOCK_SIZE) {
   std::string answer = Message(KOPI_PUT_FILE, {}, {{KOPI_PUT_SIZE, content.size()},
                                                    {KOPI_PUT_SPACE_USED, content.size()}});
   for (size_t at = 0; at < content.size(); at += blockSize) {
      answer += Block(content.substr(at, blockSize));
   }
   return answer + Block("");
}

inline std::string ReadFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream content;
   content << in.rdbuf();
   return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
   std::ofstream(path, std::ios::binary) << content;
}

}  // namespace KopiTesting
