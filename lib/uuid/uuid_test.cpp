#include "lib/uuid/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/sha1.h"
#include "lib/uuid/uuidInternal.h"

namespace {

std::vector<std::string> logged;

void Collect(int, const char* line) {
   logged.emplace_back(line);
}

void Discard(int, const char*) {}

// Lines logged before, while no function took them, wait in the early ring
// for the next one: a function that drops them takes them first.
void CollectFromNowOn() {
   Log_SetOutputFunction(Discard);
   logged.clear();
   Log_SetOutputFunction(Collect);
}

const uint8_t systemUUID[16] = {0x4c, 0x4c, 0x45, 0x44, 0x00, 0x33, 0x10, 0x80,
                                0x80, 0x42, 0xb4, 0xc0, 0x4f, 0x39, 0x4a, 0x31};
const char* const systemUUIDText = "4c 4c 45 44 00 33 10 80-80 42 b4 c0 4f 39 4a 31";

// An image of physical memory: the BIOS area with a DMI entry point and an
// SMBIOS structure table at 1 MiB.
class MemoryImage {
public:
   static constexpr uint32_t tableAddress = 0x100000;

   MemoryImage() : _memory(0x200000, 0) {}

   // The entry point at 0xF0010, describing the table built so far.
   void PlaceEntryPoint(uint32_t address = tableAddress, int count = -1, bool goodSum = true) {
      uint8_t* entry = &_memory[0xF0010];
      memcpy(entry, "_DMI_", 5);
      uint16_t length = (uint16_t)_table.size();
      entry[6] = (uint8_t)length;
      entry[7] = (uint8_t)(length >> 8);
      for (int i = 0; i < 4; i++) {
         entry[8 + i] = (uint8_t)(address >> (8 * i));
      }
      uint16_t structures = (uint16_t)(count >= 0 ? count : _structures);
      entry[12] = (uint8_t)structures;
      entry[13] = (uint8_t)(structures >> 8);
      entry[14] = 0x24;
      uint8_t sum = 0;
      for (int i = 0; i < 15; i++) {
         sum = (uint8_t)(sum + (i == 5 ? 0 : entry[i]));
      }
      entry[5] = (uint8_t)(goodSum ? 0x100 - sum : 0x101 - sum);
      std::copy(_table.begin(), _table.end(), _memory.begin() + tableAddress);
   }

   void AddStructure(uint8_t type, uint8_t formatted, const uint8_t* uuid,
                     const std::string& strings) {
      std::vector<uint8_t> s(formatted, 0);
      s[0] = type;
      s[1] = formatted;
      if (uuid != nullptr && formatted >= 24) {
         memcpy(&s[8], uuid, 16);
      }
      _table.insert(_table.end(), s.begin(), s.end());
      // The string set: each string ended by a NUL, the set by one more.
      _table.insert(_table.end(), strings.begin(), strings.end());
      if (!strings.empty()) {
         _table.push_back(0);
      }
      _table.push_back(0);
      if (strings.empty()) {
         _table.push_back(0);
      }
      _structures++;
   }

   void AddRaw(const std::vector<uint8_t>& bytes) {
      _table.insert(_table.end(), bytes.begin(), bytes.end());
      _structures++;
   }

   UUIDMemorySource Source() { return UUIDMemorySource{Map, Unmap, this}; }

   int maps = 0;
   int unmaps = 0;

private:
   static const uint8_t* Map(void* context, uint64_t address, size_t length) {
      MemoryImage* image = (MemoryImage*)context;
      if (address + length > image->_memory.size()) {
         errno = EINVAL;
         return nullptr;
      }
      image->maps++;
      return image->_memory.data() + address;
   }
   static void Unmap(void* context, const uint8_t*, size_t) {
      ((MemoryImage*)context)->unmaps++;
   }

   std::vector<uint8_t> _memory;
   std::vector<uint8_t> _table;
   int _structures = 0;
};

std::string Found(MemoryImage& image) {
   UUIDMemorySource source = image.Source();
   uint8_t uuid[16];
   if (!UUIDFindSmbiosUUID(&source, true, uuid)) {
      return "none";
   }
   char* text = UUID_ToText(uuid);
   std::string out(text);
   free(text);
   return out;
}

const uint8_t allFF[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t allZero[16] = {};

TEST(UUID, TextForms) {
   uint8_t bytes[16];
   for (int i = 0; i < 16; i++) {
      bytes[i] = (uint8_t)i;
   }
   char* text = UUID_ToText(bytes);
   EXPECT_STREQ("00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f", text);
   uint8_t parsed[16];
   ASSERT_TRUE(UUID_ParseText(parsed, text));
   EXPECT_EQ(0, memcmp(bytes, parsed, 16));
   char canonical[37];
   EXPECT_STREQ("00010203-0405-0607-0809-0a0b0c0d0e0f",
                UUID_ToCanonicalText(text, canonical, sizeof canonical));
   // In place, as the class layer converts it.
   EXPECT_STREQ("00010203-0405-0607-0809-0a0b0c0d0e0f",
                UUID_ToCanonicalText(text, text, strlen(text) + 1));
   free(text);
   EXPECT_EQ(nullptr, UUID_ToCanonicalText("00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f",
                                           canonical, 36));

   EXPECT_FALSE(UUID_ParseText(parsed, "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 100"));
   EXPECT_FALSE(UUID_ParseText(parsed, "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e"));
   EXPECT_FALSE(UUID_ParseText(parsed, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"));
   EXPECT_FALSE(UUID_ParseText(parsed, ""));
   EXPECT_EQ(nullptr, UUID_ToCanonicalText("xx", canonical, sizeof canonical));
   ASSERT_TRUE(UUID_ParseText(parsed, "FF 1 2 3 4 5 6 7-8 9 a b c d e f"));
   EXPECT_EQ(0xFF, parsed[0]);
   EXPECT_EQ(0x0F, parsed[15]);
}

TEST(UUID, SmbiosTableFromAMemoryImage) {
   MemoryImage image;
   image.AddStructure(0, 0x18, nullptr, std::string("Vendor\0Version", 14));
   image.AddStructure(1, 0x1B, systemUUID, "Maker");
   image.AddStructure(127, 4, nullptr, "");
   image.PlaceEntryPoint();
   EXPECT_EQ(systemUUIDText, Found(image));
   EXPECT_EQ(image.maps, image.unmaps);
   EXPECT_EQ(2, image.maps);
}

TEST(UUID, SmbiosTableCases) {
   struct Case {
      const char* name;
      void (*build)(MemoryImage& image);
      const char* expected;
   } cases[] = {
      {"all bytes 0xFF are ignored",
       [](MemoryImage& m) {
          m.AddStructure(1, 0x1B, allFF, "");
          m.PlaceEntryPoint();
       },
       "none"},
      {"the last type-1 UUID wins",
       [](MemoryImage& m) {
          m.AddStructure(1, 0x1B, allFF, "x");
          m.AddStructure(1, 0x19, systemUUID, "");
          m.AddStructure(1, 0x1B, allZero, "y");
          m.PlaceEntryPoint();
       },
       systemUUIDText},
      {"a type-1 structure too short for a UUID",
       [](MemoryImage& m) {
          m.AddStructure(1, 0x17, systemUUID, "");
          m.PlaceEntryPoint();
       },
       "none"},
      {"a bad checksum",
       [](MemoryImage& m) {
          m.AddStructure(1, 0x1B, systemUUID, "");
          m.PlaceEntryPoint(MemoryImage::tableAddress, -1, false);
       },
       "none"},
      {"no entry point", [](MemoryImage& m) { m.AddStructure(1, 0x1B, systemUUID, ""); }, "none"},
      {"a negative table address",
       [](MemoryImage& m) {
          m.AddStructure(1, 0x1B, systemUUID, "");
          m.PlaceEntryPoint(0x80000000);
       },
       "none"},
      {"an empty table", [](MemoryImage& m) { m.PlaceEntryPoint(); }, "none"},
      {"the count ends the walk",
       [](MemoryImage& m) {
          m.AddStructure(0, 0x18, nullptr, "");
          m.AddStructure(1, 0x1B, systemUUID, "");
          m.PlaceEntryPoint(MemoryImage::tableAddress, 1);
       },
       "none"},
      {"a formatted length below the header ends the walk",
       [](MemoryImage& m) {
          m.AddRaw({2, 0, 0, 0});
          m.AddStructure(1, 0x1B, systemUUID, "");
          m.PlaceEntryPoint();
       },
       "none"},
      {"a structure past the table's end",
       [](MemoryImage& m) {
          m.AddRaw({1, 0x1B, 0, 0, 0, 0, 0, 0, 1, 2, 3});
          m.PlaceEntryPoint();
       },
       "none"},
      {"strings without their end",
       [](MemoryImage& m) {
          m.AddStructure(1, 0x1B, systemUUID, "");
          m.AddRaw({0, 4, 0, 0, 'a', 'b', 'c'});
          m.PlaceEntryPoint(MemoryImage::tableAddress, 50);
       },
       systemUUIDText},
   };
   for (const Case& c : cases) {
      MemoryImage image;
      c.build(image);
      EXPECT_EQ(c.expected, Found(image)) << c.name;
      EXPECT_EQ(image.maps, image.unmaps) << c.name;
   }
}

TEST(UUID, MappingFailuresAreLogged) {
   MemoryImage image;
   image.AddStructure(1, 0x1B, systemUUID, "");
   image.PlaceEntryPoint(0x7FFFF000);  // beyond the image
   CollectFromNowOn();
   EXPECT_EQ("none", Found(image));
   UUIDMemorySource source = image.Source();
   uint8_t uuid[16];
   EXPECT_FALSE(UUIDFindSmbiosUUID(&source, false, uuid));
   UUIDMemorySource nothing = {
      [](void*, uint64_t, size_t) -> const uint8_t* {
         errno = EACCES;
         return nullptr;
      },
      [](void*, const uint8_t*, size_t) {}, nullptr};
   EXPECT_FALSE(UUIDFindSmbiosUUID(&nothing, true, uuid));
   Log_SetOutputFunction(nullptr);
   std::vector<std::string> expected = {
      "UUID: mmap #2 of /dev/mem failed: Invalid argument\n",
      "UUID: mmap #1 of /dev/mem failed: Permission denied\n",
   };
   EXPECT_EQ(expected, logged);
}

TEST(UUID, HostUUIDFromSmbios) {
   MemoryImage image;
   image.AddStructure(1, 0x1B, systemUUID, "");
   image.PlaceEntryPoint();
   UUIDMemorySource source = image.Source();
   CollectFromNowOn();
   char* text = UUIDComputeHostUUID(&source, 3);
   Log_SetOutputFunction(nullptr);
   EXPECT_STREQ(systemUUIDText, text);
   free(text);
   EXPECT_EQ(std::vector<std::string>{std::string("UUID: SMBIOS UUID is reported as '") +
                                      systemUUIDText + "'.\n"},
             logged);
}

std::string MachineUUID() {
   uint32_t hash;
   uint64_t hardware;
   Hostinfo_MachineID(&hash, &hardware);
   uint8_t bytes[8];
   size_t length = hardware != 0 ? 8 : 4;
   for (size_t i = 0; i < length; i++) {
      bytes[i] = (uint8_t)((hardware != 0 ? hardware : hash) >> (8 * i));
   }
   SHA1Context context;
   SHA1Init(&context);
   SHA1Update(&context, bytes, length);
   uint8_t digest[SHA1_HASH_LEN];
   SHA1Final(digest, &context);
   digest[0] = 'R';
   char* text = UUID_ToText(digest);
   std::string out(text);
   free(text);
   return out;
}

TEST(UUID, HostUUIDFallsBackToTheHostIdThenTheMachine) {
   int fd = open("/dev/mem", O_RDONLY);
   if (fd >= 0) {
      close(fd);
      GTEST_SKIP() << "/dev/mem is readable here";
   }
   unsigned long hostId = (unsigned long)(uint32_t)gethostid();
   bool valid = hostId != 0 && hostId != 0x7F0100 && hostId != 0x7F0101 && hostId != 0xFFFFFFFF;
   char expectedId[16];
   snprintf(expectedId, sizeof expectedId, "%08lx", hostId);
   EXPECT_EQ(expectedId, [] {
      FILE* pipe = popen("hostid", "r");
      char line[32] = "";
      EXPECT_NE(nullptr, fgets(line, sizeof line, pipe));
      pclose(pipe);
      return std::string(line, strcspn(line, "\n"));
   }());

   CollectFromNowOn();
   char* text = UUIDComputeHostUUID(nullptr, 3);
   char* kindOne = UUIDComputeHostUUID(nullptr, 1);
   Log_SetOutputFunction(nullptr);
   EXPECT_EQ(valid ? std::string(expectedId) : MachineUUID(), text);
   EXPECT_STREQ(expectedId, kindOne);
   free(text);
   free(kindOne);
   ASSERT_EQ(6u, logged.size());
   EXPECT_EQ(0u, logged[0].find("UUID: Unable to open /dev/mem: "));
   EXPECT_EQ("UUID: SMBIOS UUID could not be located.\n", logged[1]);
   char line[128];
   snprintf(line, sizeof line, "UUID: %s gethostid routine. Value = %lX.\n",
            valid ? "Valid" : "Invalid", hostId);
   EXPECT_EQ(line, logged[2]);
}

TEST(UUID, HostUUIDIsComputedOnceForEveryone) {
   std::vector<std::thread> threads;
   std::vector<std::string> seen(6);
   for (int t = 0; t < 6; t++) {
      threads.emplace_back([t, &seen] {
         char* text = UUID_GetRealHostUUID();
         seen[t] = text;
         free(text);
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   std::set<std::string> distinct(seen.begin(), seen.end());
   EXPECT_EQ(1u, distinct.size());
   char* again = UUID_GetRealHostUUID();
   EXPECT_EQ(seen[0], again);
   free(again);
}

TEST(UUID, MachineAndRandomUUIDs) {
   char* host = UUID_GetHostUUID();
   EXPECT_EQ(MachineUUID(), host);
   free(host);

   std::regex spaced("52( [0-9a-f]{2}){7}-[0-9a-f]{2}( [0-9a-f]{2}){7}");
   std::set<std::string> made;
   for (int i = 0; i < 20; i++) {
      char* text = UUID_CreateRandom();
      EXPECT_TRUE(std::regex_match(text, spaced)) << text;
      made.insert(text);
      free(text);
   }
   EXPECT_EQ(20u, made.size());
   uint8_t hash[32];
   CreateRandomUnstylizedString(hash, sizeof hash);
}

TEST(UUIDDeathTest, RandomHashNeedsTwentyBytes) {
   uint8_t hash[19];
   EXPECT_DEATH(CreateRandomUnstylizedString(hash, 19),
                "CreateRandomUnstylizedString: incorrect length 19");
}

}  // namespace
