// A stand-in for the virtual-disk library that the Kopi client loads at run
// time, for tests, fuzz targets and benchmarks: the "DiskLibWrap_" entries
// over a small format of its own. A disk at PATH is
//   PATH       a text descriptor: capacity, allocation grain, type, content
//              ids, parent link, what made it, the allocation map and the
//              metadata entries ("db.NAME=VALUE", escaped);
//   PATH.data  a sparse file with the sectors written into the disk.
// A child disk reads the sectors it never wrote from its parent.
//
// Variants leave optional entries out (STANDIN_OPTIONAL_LEVEL 1: the
// error texts, ranges of the allocation map, the chunk size, sparse info,
// the disk type and the newer create and clone entries; 2: also content
// ids, the whole map, every create and clone entry and unlink), fail their
// start (STANDIN_INIT_FAILS) or lack a required entry (STANDIN_NO_DBSET).
//
// Results: error type in the low byte, file I/O result in the next, system
// error number above. Tests reach the DiskLibStandIn_ controls with dlsym.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/kopilib/diskLibWrap.h"

#ifndef STANDIN_OPTIONAL_LEVEL
// The optional blocks test for a level below 1 and below 2, so the default 0 builds both. A build
// that defines 1 loses the first block, and one that defines 2 loses both.
#define STANDIN_OPTIONAL_LEVEL 0
#endif

// C linkage keeps the names unmangled, so dlsym finds "DiskLibWrap_Open" as spelled. The
// visibility attribute exports them even when the rest of the library is built with hidden
// symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Sector numbers and counts in this file become byte offsets through this factor; capacities are
// kept in sectors.
constexpr uint64_t sectorSize = 512;
constexpr int maxParentDepth = 16;

// Packs the three fields that the GetErrorType and Extract entries take apart again. Error type t
// with system error 5 gives 5 << 16 | t, and 0 in all three is success. The type and file I/O
// fields have 8 bits each and the system error 16, so a larger value would spill into its
// neighbour.
DiskLibResult Result(uint32_t type, uint32_t fileIo = 0, uint32_t system = 0) {
   return type | fileIo << 8 | system << 16;
}

// Failures a test asked for, by entry name; the disk made next gets the
// grain asked for.
struct Controls {
   std::mutex mutex;
   // Holds at most one pending result per entry: asking again before the entry is called replaces
   // the earlier result.
   std::map<std::string, DiskLibResult> failNext;
   // Read by MakeDisk alone. Disks that exist already keep the grain their descriptor states.
   uint64_t grainSectors = 128;
   // Set by DiskLibWrap_Open before it tries anything, so these three also reflect opens that
   // fail.
   uint32_t lastOpenFlags = 0;
   bool lastOpenHadRing = false;
   int opens = 0;
};

// The static is built on first use and shared by all entries and controls, so settings last for as
// long as the library stays loaded.
Controls& Control() {
   static Controls controls;
   return controls;
}

// Takes the mutex itself, so a caller must not hold it already: std::mutex cannot be locked twice
// by one thread.
bool Injected(const char* entry, DiskLibResult* result) {
   Controls& controls = Control();
   std::lock_guard<std::mutex> hold(controls.mutex);
   auto found = controls.failNext.find(entry);
   if (found == controls.failNext.end()) {
      return false;
   }
   *result = found->second;
   // Removing the entry makes the failure one-shot: the call after the failed one does its real
   // work again.
   controls.failNext.erase(found);
   return true;
}

// Returns from the function it is used in, so it fits only functions that return a DiskLibResult;
// DBEnum, Read, Write and Close call Injected directly. It stands ahead of the real work, so an
// injected failure leaves the disk untouched. The do-while makes it one statement that takes a
// semicolon.
#define INJECT(entry)                   \
   do {                                 \
      DiskLibResult injected = 0;       \
      if (Injected(entry, &injected)) { \
         return injected;               \
      }                                 \
   } while (0)

// Escapes what would break the descriptor's one "key=value" per line: control characters such as a
// newline, the '=' that ends the key, and '%' itself. "a=b" becomes "a%3db". Unescape reverses it.
std::string Escape(const std::string& text) {
   std::string out;
   // The loop variable is unsigned so that byte 0xc3 prints as "%c3"; a sign-extended char would
   // print as ffffffc3 and be cut off.
   for (unsigned char c : text) {
      if (c < 0x20 || c == '%' || c == '=' || c >= 0x7f) {
         // Room for '%', two hex digits and the terminating NUL.
         char code[4];
         snprintf(code, sizeof code, "%%%02x", c);
         out += code;
      } else {
         out += static_cast<char>(c);
      }
   }
   return out;
}

std::string Unescape(const std::string& text) {
   std::string out;
   for (size_t i = 0; i < text.size(); i++) {
      // Both hex digits must be there: in "%3d" at position 0 the test is 2 < 3 and holds. A '%'
      // too near the end for that is kept as a plain character.
      if (text[i] == '%' && i + 2 < text.size()) {
         out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
         i += 2;
      } else {
         out += text[i];
      }
   }
   return out;
}

// The in-memory form of the text file at PATH. MakeDisk fills in the grain, the content id and the
// default metadata; the create and clone helpers set the rest. Changes made through an open disk
// reach the file only when WriteDescriptor runs.
struct Descriptor {
   uint64_t capacity = 0;
   uint64_t grain = 128;  // sectors per allocation unit
   int32_t type = 0;
   std::string createdBy;
   int32_t adapter = 0;
   // 0 means not chosen yet: MakeDisk then draws a new id.
   uint32_t contentId = 0;
   uint32_t parentContentId = 0xffffffffu;  // none
   // The path the parent was opened with, stored as given. An empty one means no parent, and a
   // relative one is looked up from the working directory of the process that opens the child.
   std::string parent;
   bool seSparse = false;
   uint32_t seGrain = 0;
   // Recorded so that a test can read back from the descriptor which values reached the entry;
   // nothing here acts on it.
   std::string arguments;  // what the create or clone entry was given
   // Decides where a read goes: a 1 means the data file holds the grain, a 0 means the parent's
   // sectors or zeros.
   std::vector<uint8_t> allocated;  // one byte per grain: 1 when written here
   // A vector of pairs keeps the order in which names were added, which is the order DBEnum lists
   // them in.
   std::vector<std::pair<std::string, std::string>> db;
};

// Fills d from the file, leaving the defaults for keys that are absent and passing over unknown
// ones. It returns false when the first line is not the format's marker, which OpenDisk reports as
// not a disk.
bool ReadDescriptor(const std::string& path, Descriptor* d) {
   std::ifstream in(path);
   std::string line;
   if (!std::getline(in, line) || line != "TREVALO-STANDIN-DISK 1") {
      return false;
   }
   while (std::getline(in, line)) {
      // The first '=' is the separator: names and values were escaped, so an '=' inside them
      // appears as "%3d".
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals);
      std::string value = line.substr(equals + 1);
      if (key == "capacity") d->capacity = std::stoull(value);
      else if (key == "grain") d->grain = std::stoull(value);
      else if (key == "type") d->type = std::stoi(value);
      else if (key == "createdBy") d->createdBy = value;
      else if (key == "adapter") d->adapter = std::stoi(value);
      else if (key == "cid") d->contentId = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
      else if (key == "parentCid") d->parentContentId = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
      else if (key == "parent") d->parent = Unescape(value);
      else if (key == "seSparse") d->seSparse = value == "1";
      else if (key == "seGrain") d->seGrain = static_cast<uint32_t>(std::stoul(value));
      else if (key == "arguments") d->arguments = Unescape(value);
      else if (key == "allocated") {
         d->allocated.clear();
         for (char c : value) d->allocated.push_back(c == '1');
      } else if (key.rfind("db.", 0) == 0) {
         // Drops the "db." prefix before unescaping, so the metadata name comes back just as DBSet
         // got it.
         d->db.emplace_back(Unescape(key.substr(3)), Unescape(value));
      }
   }
   // Runs after the loop because it needs both capacity and grain, whatever order the lines had.
   // The division rounds up: 300 sectors at grain 128 need (300 + 127) / 128 = 3 entries. Entries
   // missing from the file become 0, not written.
   d->allocated.resize((d->capacity + d->grain - 1) / d->grain);
   return d->grain > 0;
}

// Replaces the descriptor as a whole. The text goes to a neighbouring ".new" file first, and the
// rename then swaps it in within one directory, so a failed write leaves the previous descriptor
// as it was.
bool WriteDescriptor(const std::string& path, const Descriptor& d) {
   std::string temporary = path + ".new";
   {
      std::ofstream out(temporary, std::ios::trunc);
      // "%08x" prints exactly 8 digits for a 32-bit id, so 16 bytes are ample. ReadDescriptor
      // parses both ids as base 16.
      char cid[16], parentCid[16];
      snprintf(cid, sizeof cid, "%08x", d.contentId);
      snprintf(parentCid, sizeof parentCid, "%08x", d.parentContentId);
      out << "TREVALO-STANDIN-DISK 1\n"
          << "capacity=" << d.capacity << "\ngrain=" << d.grain << "\ntype=" << d.type
          << "\ncreatedBy=" << d.createdBy << "\nadapter=" << d.adapter << "\ncid=" << cid
          << "\nparentCid=" << parentCid << "\nparent=" << Escape(d.parent)
          << "\nseSparse=" << (d.seSparse ? 1 : 0) << "\nseGrain=" << d.seGrain
          << "\narguments=" << Escape(d.arguments) << "\nallocated=";
      for (uint8_t a : d.allocated) out << (a ? '1' : '0');
      out << "\n";
      for (const auto& [name, value] : d.db) {
         out << "db." << Escape(name) << "=" << Escape(value) << "\n";
      }
      // A full disk shows only when the buffered text is written out.
      out.close();
      if (!out) {
         unlink(temporary.c_str());
         return false;
      }
   }
   return rename(temporary.c_str(), path.c_str()) == 0;
}

// Draws a random id for a new disk. The mutex is needed because the generator is static and
// drawing a number changes its state.
uint32_t NewContentId() {
   static std::mutex mutex;
   static std::mt19937 random{std::random_device{}()};
   std::lock_guard<std::mutex> hold(mutex);
   uint32_t id;
   // Draws again on 0xffffffff, since that value in parentContentId stands for no parent and must
   // not be a real disk's id.
   do {
      id = static_cast<uint32_t>(random());
   } while (id == 0xffffffffu);
   return id;
}

}  // namespace

// The handle behind the client's DiskLibDisk pointers. It sits outside the unnamed namespace
// because the exported signatures name it. A disk owns its file descriptor and its parent, so a
// chain is a list that CloseDisk frees from the child upwards.
struct DiskLibDisk {
   std::string path;
   Descriptor d;
   int fd = -1;
   bool readOnly = false;
   // Set when the in-memory descriptor differs from the file; DiskLibWrap_Close writes it back
   // only then.
   bool dirty = false;
   // Opened by OpenDisk for this child alone, always read-only and not shared with other handles.
   DiskLibDisk* parent = nullptr;
};

namespace {

// Frees the disk and the whole chain of parents above it; null is accepted. It saves nothing: a
// caller with changes in the descriptor must write them first, as DiskLibWrap_Close and Clone do.
void CloseDisk(DiskLibDisk* disk) {
   while (disk != nullptr) {
      if (disk->fd >= 0) close(disk->fd);
      // Fetched before the delete, as the disk's memory is gone afterwards.
      DiskLibDisk* parent = disk->parent;
      delete disk;
      disk = parent;
   }
}

// Opens a disk and, recursively, its parents. On failure *out stays null and whatever had been
// opened on the way is closed again.
DiskLibResult OpenDisk(const std::string& path, bool readOnly, int depth, DiskLibDisk** out) {
   *out = nullptr;
   // Tested first so that a missing file gives "not found", while a file with other content gives
   // "not a disk". A child whose parent file is gone fails with "not found" too.
   if (access(path.c_str(), F_OK) != 0) {
      return Result(DISKLIB_ERR_NOT_FOUND);
   }
   DiskLibDisk* disk = new DiskLibDisk;
   disk->path = path;
   disk->readOnly = readOnly;
   // The depth limit also ends a chain that loops, such as a disk naming itself as its parent.
   // Depths 0 to 16 are allowed, so the opened disk can have up to 16 ancestors.
   if (depth > maxParentDepth || !ReadDescriptor(path, &disk->d)) {
      delete disk;
      return Result(DISKLIB_ERR_NOT_VDISK);
   }
   // O_CLOEXEC keeps the descriptor from leaking into programs that the process executes.
   disk->fd = open((path + ".data").c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
   if (disk->fd < 0) {
      // Saved at once, since the delete that follows may change errno.
      int error = errno;
      delete disk;
      return Result(DISKLIB_ERR_SYSTEM, 0, static_cast<uint32_t>(error));
   }
   if (!disk->d.parent.empty()) {
      // Read-only whatever the child's mode is: writes to a child go into its own data file and
      // must not alter the parent, which other children may share.
      DiskLibResult result = OpenDisk(disk->d.parent, true, depth + 1, &disk->parent);
      if (result != 0) {
         // The failed inner call left disk->parent null, so this closes just the one disk; the
         // outer levels do the same as the error travels back.
         CloseDisk(disk);
         return result;
      }
   }
   *out = disk;
   return 0;
}

// The disk file pair, with the data file at its full size.
DiskLibResult MakeDisk(const std::string& path, Descriptor& d, DiskLibResult exists) {
   // The descriptor alone decides whether the disk exists. Each entry passes its own "exists"
   // result, because the entries report this case in different ways. A data file left without a
   // descriptor is simply truncated below.
   if (access(path.c_str(), F_OK) == 0) {
      return exists;
   }
   d.grain = Control().grainSectors;
   d.allocated.assign((d.capacity + d.grain - 1) / d.grain, 0);
   if (d.contentId == 0) d.contentId = NewContentId();
   // Only a disk without metadata gets these two entries; a clone brings its source's list and
   // keeps it unchanged.
   if (d.db.empty()) {
      d.db.emplace_back("adapterType", std::to_string(d.adapter));
      d.db.emplace_back("virtualHWVersion", "4");
   }
   int fd = open((path + ".data").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   if (fd < 0) {
      return Result(DISKLIB_ERR_SYSTEM, 0, static_cast<uint32_t>(errno));
   }
   // Extends the file without writing to it, so it takes hardly any space on a file system with
   // sparse files. Every sector in range can then be read in full, and the parts never written
   // read as zeros.
   bool sized = ftruncate(fd, static_cast<off_t>(d.capacity * sectorSize)) == 0;
   // Kept before close can change errno; it is used only when ftruncate was what failed.
   int error = errno;
   close(fd);
   if (!sized || !WriteDescriptor(path, d)) {
      // The descriptor was not put in place, so the data file goes too and a later create at this
      // path starts anew.
      unlink((path + ".data").c_str());
      return Result(DISKLIB_ERR_SYSTEM, 0, static_cast<uint32_t>(sized ? EIO : error));
   }
   return 0;
}

// Fills the buffer sector by sector, as neighbouring sectors may come from different disks of the
// chain. The range must lie within the disk: the callers have checked it or derived it from the
// capacity.
DiskLibResult ReadSectors(DiskLibDisk* disk, uint64_t first, uint64_t count, uint8_t* buffer) {
   for (uint64_t i = 0; i < count; i++) {
      uint64_t sector = first + i;
      uint8_t* to = buffer + i * sectorSize;
      // At grain 128, sector 300 belongs to grain 2. A set entry covers the whole grain, including
      // sectors never written themselves, which WriteSectors has prepared.
      if (disk->d.allocated[sector / disk->d.grain]) {
         if (pread(disk->fd, to, sectorSize, static_cast<off_t>(sector * sectorSize)) !=
             static_cast<ssize_t>(sectorSize)) {
            return Result(DISKLIB_ERR_SYSTEM, 0, EIO);
         }
      } else if (disk->parent != nullptr && sector < disk->parent->d.capacity) {
         // The parent applies the same rule, so the search climbs until a disk holds the sector.
         // Sectors beyond a smaller parent's end read as zeros instead.
         DiskLibResult result = ReadSectors(disk->parent, sector, 1, to);
         if (result != 0) return result;
      } else {
         memset(to, 0, sectorSize);
      }
   }
   return 0;
}

// Writes in three steps whose order matters: fill new grains from the parent, write the caller's
// data over them, and only then mark the grains. If a write fails before the marking, the new
// grains still read from the parent.
DiskLibResult WriteSectors(DiskLibDisk* disk, uint64_t first, uint64_t count,
                           const uint8_t* buffer) {
   if (disk->readOnly) {
      return Result(DISKLIB_ERR_READ_ONLY);
   }
   // A grain written for the first time takes the parent's sectors around
   // the written ones.
   for (uint64_t grain = first / disk->d.grain; count > 0 && grain <= (first + count - 1) / disk->d.grain;
        grain++) {
      // Without a parent no filling is needed, since the untouched rest of the grain reads as
      // zeros from the data file. With one, writing sectors 200 to 209 at grain 128 first copies
      // all of grain 1, sectors 128 to 255; once marked, the grain no longer reads from the
      // parent.
      if (disk->d.allocated[grain] || disk->parent == nullptr) continue;
      uint64_t start = grain * disk->d.grain;
      // The last grain may be partial: with 300 sectors at grain 128, grain 2 starts at 256 and
      // has 44 sectors.
      uint64_t sectors = std::min(disk->d.grain, disk->d.capacity - start);
      std::vector<uint8_t> old(sectors * sectorSize);
      // The grain is still unmarked here, so ReadSectors goes to the parent for it.
      if (ReadSectors(disk, start, sectors, old.data()) != 0 ||
          pwrite(disk->fd, old.data(), old.size(), static_cast<off_t>(start * sectorSize)) !=
              static_cast<ssize_t>(old.size())) {
         return Result(DISKLIB_ERR_SYSTEM, 0, EIO);
      }
   }
   size_t bytes = count * sectorSize;
   ssize_t written = pwrite(disk->fd, buffer, bytes, static_cast<off_t>(first * sectorSize));
   if (written != static_cast<ssize_t>(bytes)) {
      // pwrite sets errno only when it returns -1; a short count is reported as a full disk.
      return Result(DISKLIB_ERR_SYSTEM, 0, static_cast<uint32_t>(written < 0 ? errno : ENOSPC));
   }
   for (uint64_t sector = first; sector < first + count; sector += 1) {
      disk->d.allocated[sector / disk->d.grain] = 1;
   }
   // The allocation map has changed in memory only; it reaches the descriptor when the disk is
   // closed, or when Clone writes it.
   disk->dirty = true;
   return 0;
}

// Compares count with the room left rather than adding first + count, which could wrap around for
// huge values. A count of 0 at the very end is in range.
bool InRange(const DiskLibDisk* disk, uint64_t first, uint64_t count) {
   return first <= disk->d.capacity && count <= disk->d.capacity - first;
}

// Bytes, counted in whole grains of this disk and not of its parents. Two grains of 128 sectors
// give 2 * 128 * 512 = 131072, even when the last one reaches past the capacity.
uint64_t SpaceUsed(const DiskLibDisk* disk) {
   uint64_t grains = 0;
   for (uint8_t a : disk->d.allocated) grains += a;
   return grains * disk->d.grain * sectorSize;
}

// The allocation of chunks of chunkSectors from firstChunk.
[[maybe_unused]] uint32_t* Map(const DiskLibDisk* disk, uint64_t chunkSectors, uint64_t firstChunk,
              uint64_t count) {
   // calloc clears the bits, so only allocated chunks need marking. The size is the header, one
   // word per 32 chunks rounded up, and one spare word. The map is handed to the caller, who owns
   // it.
   uint32_t* map = static_cast<uint32_t*>(
       calloc(DISKLIB_CHUNK_MAP_HEADER_WORDS + (count + 31) / 32 + 1, sizeof(uint32_t)));
   map[0] = static_cast<uint32_t>(count);
   for (uint64_t n = 0; n < count; n++) {
      uint64_t start = (firstChunk + n) * chunkSectors;
      uint64_t end = std::min(start + chunkSectors, disk->d.capacity);
      // Visits the grains that overlap the chunk and stops at the first one written. Chunk and
      // grain sizes need not match: at grain 128, chunks 0 and 1 of 64 sectors both look at grain
      // 0.
      for (uint64_t grain = start / disk->d.grain; grain * disk->d.grain < end; grain++) {
         if (disk->d.allocated[grain]) {
            // Bit n counts from the first chunk asked for, not from the start of the disk. Entry
            // 33 is bit 1 of the second word after the header.
            map[DISKLIB_CHUNK_MAP_HEADER_WORDS + n / 32] |= 1u << (n % 32);
            break;
         }
      }
   }
   return map;
}

// Joins with commas, so "0" and "128" are recorded as "0,128". The helpers marked maybe_unused
// lose their callers in builds with fewer optional entries, and the attribute prevents warnings
// there.
[[maybe_unused]] std::string Arguments(std::initializer_list<std::string> parts) {
   std::string text;
   for (const std::string& part : parts) {
      if (!text.empty()) text += ",";
      text += part;
   }
   return text;
}

// Makes a null string visible in the recorded arguments and avoids building a std::string from
// null, which is undefined.
[[maybe_unused]] std::string Text(const char* text) { return text != nullptr ? text : "(none)"; }

void Progress(DiskLibProgressFunc progress, void* record, int32_t done, int32_t total,
              bool* cancelled) {
   // A callback that returns false asks to stop. The flag is only ever set here, so a request to
   // stop is not undone by a later call.
   if (progress != nullptr && !progress(record, done, total)) {
      *cancelled = true;
   }
}

// The common body of the create entries, which differ in type, recorded arguments and the result
// for an existing path. The entry name serves both as the injection key and as createdBy. A caller
// presets in d what is special to it, such as a child's parent; the assignments below override the
// common fields.
[[maybe_unused]] DiskLibResult Create(const char* entry, int32_t type, DiskLibResult exists, int32_t adapter,
                     const char* path, uint64_t capacity, const std::string& arguments,
                     DiskLibProgressFunc progress, void* record, Descriptor d = Descriptor()) {
   INJECT(entry);
   d.capacity = capacity;
   d.type = type;
   d.createdBy = entry;
   d.adapter = adapter;
   d.arguments = arguments;
   DiskLibResult result = MakeDisk(path, d, exists);
   bool cancelled = false;
   // Both reports come after MakeDisk has finished, so a callback sees 0 and then 100, whatever
   // the result, and its answer has no influence on it.
   Progress(progress, record, 0, 100, &cancelled);
   Progress(progress, record, 100, 100, &cancelled);
   return result;
}

// A full copy of the source's sectors (its parents' included) into a new
// disk, or of the sectors it wrote itself for a child.
[[maybe_unused]] DiskLibResult Clone(const char* entry, DiskLibDisk* source, int32_t type, const char* path,
                    uint64_t capacity, const std::string& arguments, bool child,
                    DiskLibProgressFunc progress, void* record) {
   INJECT(entry);
   Descriptor d;
   d.capacity = capacity;
   d.type = type;
   d.createdBy = entry;
   // The adapter type comes from the source. The adapter passed to a clone entry is only noted in
   // the arguments.
   d.adapter = source->d.adapter;
   d.arguments = arguments;
   d.db = source->d.db;
   d.seSparse = source->d.seSparse;
   d.seGrain = source->d.seGrain;
   if (child) {
      // The clone of a child hangs on the same parent as its source, so grains left out of the
      // copy still read the same through it. Otherwise the parent stays empty and the copy stands
      // alone.
      d.parent = source->d.parent;
      d.parentContentId = source->d.parentContentId;
   }
   DiskLibResult result = MakeDisk(path, d, Result(DISKLIB_ERR_PATH_EXISTS));
   // Returns before the clean-up at the end, which would otherwise delete the disk already present
   // at this path.
   if (result != 0) return result;
   DiskLibDisk* destination = nullptr;
   result = OpenDisk(path, false, 0, &destination);
   // Copies one source grain at a time, so a single look at the source's map decides for the whole
   // step. The new disk may have another grain; WriteSectors deals with that.
   uint64_t step = source->d.grain;
   bool cancelled = false;
   std::vector<uint8_t> sectors(step * sectorSize);
   for (uint64_t at = 0; result == 0 && at < std::min(capacity, source->d.capacity); at += step) {
      // The smaller capacity limits the copy. A larger clone has its extra sectors unwritten, and
      // a smaller one is cut off.
      uint64_t count = std::min(step, std::min(capacity, source->d.capacity) - at);
      // For a child, grains the source never wrote are skipped and stay unallocated. A full copy
      // takes them all, so even zeros end up marked as written.
      if (!child || source->d.allocated[at / source->d.grain]) {
         result = ReadSectors(source, at, count, sectors.data());
         if (result == 0) result = WriteSectors(destination, at, count, sectors.data());
      }
      Progress(progress, record, static_cast<int32_t>(at + count), static_cast<int32_t>(capacity),
               &cancelled);
      // The loop condition sees this and ends, and the partly filled disk is removed below. A stop
      // asked for at the last report counts too.
      if (cancelled) result = Result(DISKLIB_ERR_CANCELLED);
   }
   if (destination != nullptr) {
      // CloseDisk does not save anything, so the allocation map filled by WriteSectors has to be
      // written out before it.
      WriteDescriptor(path, destination->d);
      CloseDisk(destination);
   }
   if (result != 0) {
      unlink(path);
      unlink((std::string(path) + ".data").c_str());
   }
   return result;
}

// Looks at the type byte alone, so results that differ only in their file I/O or system error
// share a text. The strings are literals and must not be freed.
[[maybe_unused]] const char* ErrorText(DiskLibResult result) {
   switch (result & 0xff) {
      case DISKLIB_ERR_SUCCESS: return "Stand-in: success";
      case DISKLIB_ERR_ASYNC: return "Stand-in: completes later";
      case DISKLIB_ERR_FILEIO: return "Stand-in: file I/O error";
      case DISKLIB_ERR_SYSTEM: return "Stand-in: system error";
      case DISKLIB_ERR_NOT_VDISK: return "Stand-in: not a disk";
      case DISKLIB_ERR_READ_ONLY: return "Stand-in: disk opened read-only";
      case DISKLIB_ERR_NOT_SUPPORTED: return "Stand-in: not supported";
      case DISKLIB_ERR_NOT_FOUND: return "Stand-in: not found";
      case DISKLIB_ERR_CANCELLED: return "Stand-in: cancelled";
      case DISKLIB_ERR_PATH_EXISTS: return "Stand-in: the path exists";
      default: return "Stand-in: failed";
   }
}

}  // namespace

// The entries the client needs.

EXPORT bool DiskLibWrap_Init(void) {
#ifdef STANDIN_INIT_FAILS
   return false;
#else
   return true;
#endif
}

EXPORT DiskLibResult DiskLibWrap_Open(const char* path, uint32_t openFlags,
                                      KeySafeUserRing* ring, DiskLibDisk** disk) {
   {
      // The block ends before INJECT because Injected locks the same mutex; holding it on would
      // deadlock. Recording first means that an injected failure is counted as an open as well.
      Controls& controls = Control();
      std::lock_guard<std::mutex> hold(controls.mutex);
      controls.lastOpenFlags = openFlags;
      controls.lastOpenHadRing = ring != nullptr;
      controls.opens++;
   }
   *disk = nullptr;
   INJECT("Open");
   return OpenDisk(path, (openFlags & DISKLIB_OPEN_READ_ONLY) != 0, 0, disk);
}

EXPORT DiskLibResult DiskLibWrap_Close(DiskLibDisk* disk) {
   DiskLibResult result = 0;
   // An injected failure skips the save, so the changes to the map and metadata are lost as if the
   // write had failed. The handle is freed in either case and must not be used again.
   if (!Injected("Close", &result) && disk->dirty && !WriteDescriptor(disk->path, disk->d)) {
      result = Result(DISKLIB_ERR_SYSTEM, 0, EIO);
   }
   CloseDisk(disk);
   return result;
}

EXPORT DiskLibResult DiskLibWrap_GetSize(DiskLibDisk* disk, uint64_t* capacity,
                                         uint64_t* spaceUsed) {
   // The two outputs have different units: capacity is in sectors and spaceUsed in bytes.
   INJECT("GetSize");
   *capacity = disk->d.capacity;
   *spaceUsed = SpaceUsed(disk);
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_Read(DiskLibDisk* disk, uint64_t first, uint64_t count,
                                      uint8_t* buffer, DiskLibCompletionFunc completion,
                                      void* data) {
   DiskLibResult result = 0;
   // Uses Injected rather than INJECT so that an injected failure also reaches the completion
   // function instead of bypassing it.
   if (!Injected("Read", &result)) {
      result = InRange(disk, first, count) ? ReadSectors(disk, first, count, buffer)
                                           : Result(DISKLIB_ERR_FAILED);
   }
   if (completion == nullptr) return result;
   // The work is done already, so the completion runs on the caller's thread before this entry
   // returns. The real outcome goes to the callback only, and the return value just says that it
   // was reported there.
   completion(data, result);
   return Result(DISKLIB_ERR_ASYNC);
}

EXPORT DiskLibResult DiskLibWrap_Write(DiskLibDisk* disk, uint64_t first, uint64_t count,
                                       const uint8_t* buffer, DiskLibCompletionFunc completion,
                                       void* data) {
   DiskLibResult result = 0;
   // Follows the same scheme as the read entry: an injected or out-of-range failure goes to the
   // completion when there is one. The buffer is no longer needed once this returns.
   if (!Injected("Write", &result)) {
      result = InRange(disk, first, count) ? WriteSectors(disk, first, count, buffer)
                                           : Result(DISKLIB_ERR_FAILED);
   }
   if (completion == nullptr) return result;
   completion(data, result);
   return Result(DISKLIB_ERR_ASYNC);
}

EXPORT char** DiskLibWrap_DBEnum(DiskLibDisk* disk) {
   DiskLibResult injected = 0;
   if (Injected("DBEnum", &injected)) return nullptr;
   // One element more than there are names, and cleared by calloc, so a null pointer ends the
   // list. The array and each name are separate allocations that pass to the caller.
   char** names = static_cast<char**>(calloc(disk->d.db.size() + 1, sizeof(char*)));
   for (size_t i = 0; i < disk->d.db.size(); i++) {
      names[i] = strdup(disk->d.db[i].first.c_str());
   }
   return names;
}

EXPORT DiskLibResult DiskLibWrap_DBGet(DiskLibDisk* disk, const char* name, char** value) {
   *value = nullptr;
   // Comes after *value is cleared, so the caller finds null on any failure. On success the value
   // is a copy of the caller's own.
   INJECT("DBGet");
   for (const auto& [key, text] : disk->d.db) {
      if (key == name) {
         *value = strdup(text.c_str());
         return 0;
      }
   }
   return Result(DISKLIB_ERR_NOT_FOUND);
}

#ifndef STANDIN_NO_DBSET
EXPORT DiskLibResult DiskLibWrap_DBSet(DiskLibDisk* disk, const char* name, const char* value) {
   INJECT("DBSet");
   // "deletable" is the one name that can be set on a disk opened read-only. It marks the disk
   // dirty like any other, so closing writes the descriptor even then.
   if (disk->readOnly && strcmp(name, "deletable") != 0) return Result(DISKLIB_ERR_READ_ONLY);
   disk->dirty = true;
   // Changes an existing name in place, which keeps names unique and their order stable; a new
   // name goes to the end.
   for (auto& [key, text] : disk->d.db) {
      if (key == name) {
         text = value;
         return 0;
      }
   }
   disk->d.db.emplace_back(name, value);
   return 0;
}
#endif

EXPORT bool DiskLibWrap_IsSuccess(DiskLibResult result) { return result == 0; }
EXPORT uint32_t DiskLibWrap_GetErrorType(DiskLibResult result) { return result & 0xff; }
// The shift binds tighter than the mask, so this takes bits 8 to 15.
EXPORT uint32_t DiskLibWrap_ExtractFileIOErr(DiskLibResult result) { return result >> 8 & 0xff; }
EXPORT uint32_t DiskLibWrap_ExtractSystemErr(DiskLibResult result) { return result >> 16; }

// Optional entries, first level.

#if STANDIN_OPTIONAL_LEVEL < 1
EXPORT const char* DiskLibWrap_Err2String(DiskLibResult result) { return ErrorText(result); }

EXPORT DiskLibResult DiskLibWrap_GetAllocatedSectorChunksInRange(
    DiskLibDisk* disk, uint32_t, uint32_t, uint64_t chunkSectors, uint64_t firstChunk,
    uint64_t* chunkCount, uint32_t** map) {
   *map = nullptr;
   INJECT("GetAllocatedSectorChunksInRange");
   if (chunkSectors == 0) return Result(DISKLIB_ERR_FAILED);
   // Rounds up so that a partial last chunk counts: 1000 sectors in chunks of 128 make 8. Asking
   // for 10 chunks from chunk 6 then gives 2, and asking from chunk 8 or later gives an empty map
   // rather than an error.
   uint64_t chunks = (disk->d.capacity + chunkSectors - 1) / chunkSectors;
   uint64_t count = firstChunk < chunks ? std::min(*chunkCount, chunks - firstChunk) : 0;
   *map = Map(disk, chunkSectors, firstChunk, count);
   *chunkCount = count;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_GetSectorChunkSize(DiskLibDisk* disk, uint32_t, uint32_t,
                                                    uint64_t* chunkSectors) {
   INJECT("GetSectorChunkSize");
   *chunkSectors = disk->d.grain;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_GetSparseDiskInfo(DiskLibDisk* disk, bool* seSparse,
                                                   DiskLibSparseInfo* info, uint32_t* grain) {
   INJECT("GetSparseDiskInfo");
   *seSparse = disk->d.seSparse;
   info->grainSectors = disk->d.seGrain;
   info->version = 1;
   *grain = disk->d.seGrain;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_GetDiskType(DiskLibDisk* disk, int32_t* type) {
   INJECT("GetDiskType");
   *type = disk->d.type;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_CreateChildExt(DiskLibDisk* parent, int32_t adapter, int32_t,
                                                const char* path, uint32_t flags,
                                                const DiskLibCreateParams* params,
                                                DiskLibProgressFunc progress, void* record) {
   // Only the link to the parent is stored; no sectors are copied, so the child reads through the
   // parent until it is written. The capacity is the parent's.
   Descriptor d;
   d.parent = parent->path;
   d.parentContentId = parent->d.contentId;
   return Create("CreateChildExt", 11, Result(DISKLIB_ERR_PATH_EXISTS), adapter, path,
                 parent->d.capacity,
                 Arguments({std::to_string(flags), std::to_string(params->grainSize)}), progress,
                 record, d);
}

EXPORT DiskLibResult DiskLibWrap_CreateQUENFSClone(int32_t adapter, int32_t, const char* path,
                                                   uint64_t capacity, uint32_t eagerZero,
                                                   DiskLibProgressFunc progress, void* record,
                                                   const char* policy) {
   // The type is flat whatever eagerZero says; that value and the policy are only recorded.
   return Create("CreateQUENFSClone", DISKLIB_TYPE_QUENFS_FLAT, Result(DISKLIB_ERR_PATH_EXISTS),
                 adapter, path, capacity, Arguments({std::to_string(eagerZero), Text(policy)}),
                 progress, record);
}

EXPORT DiskLibResult DiskLibWrap_CloneQUENFSEx2(DiskLibDisk* source, int32_t adapter, int32_t,
                                                const char* path, uint64_t capacity, int32_t kind,
                                                const DiskLibCreateParams* params,
                                                const DiskLibSparseInfo* sparseInfo,
                                                DiskLibProgressFunc progress, void* record,
                                                const char* policy) {
   // Kind 3 alone gives the sparse type. A null sparseInfo is accepted and recorded as version 0,
   // while params is read without such a test and must be given.
   return Clone("CloneQUENFSEx2", source, kind == 3 ? DISKLIB_TYPE_QUENFS_SPARSE : DISKLIB_TYPE_QUENFS_FLAT,
                path, capacity,
                Arguments({std::to_string(adapter), std::to_string(kind),
                           std::to_string(params->flags), std::to_string(params->grainSize),
                           std::to_string(sparseInfo != nullptr ? sparseInfo->version : 0),
                           Text(policy)}),
                false, progress, record);
}

EXPORT DiskLibResult DiskLibWrap_CloneQUENFSExt(DiskLibDisk* source, int32_t adapter, int32_t,
                                                const char* path, uint64_t capacity,
                                                uint32_t eagerZero, DiskLibProgressFunc progress,
                                                void* record, const char* policy) {
   return Clone("CloneQUENFSExt", source, DISKLIB_TYPE_QUENFS_SPARSE, path, capacity,
                Arguments({std::to_string(adapter), std::to_string(eagerZero), Text(policy)}),
                false, progress, record);
}

EXPORT DiskLibResult DiskLibWrap_CloneChildQUENFSExt(DiskLibDisk* source, int32_t adapter, int32_t,
                                                     const char* path, uint64_t capacity,
                                                     uint32_t flags,
                                                     const DiskLibCreateParams* params,
                                                     DiskLibProgressFunc progress, void* record,
                                                     const char* policy) {
   // Passes true for child, so the copy holds only the grains the source wrote itself and shares
   // the source's parent.
   return Clone("CloneChildQUENFSExt", source, 11, path, capacity,
                Arguments({std::to_string(adapter), std::to_string(flags),
                           std::to_string(params->grainSize), Text(policy)}),
                true, progress, record);
}
#endif

// Optional entries, second level.

#if STANDIN_OPTIONAL_LEVEL < 2
EXPORT DiskLibResult DiskLibWrap_Unlink(const char* path, uint32_t) {
   INJECT("Unlink");
   if (access(path, F_OK) != 0) return Result(DISKLIB_ERR_NOT_FOUND);
   // The data file goes first and its result is not looked at; the descriptor's removal decides
   // the outcome. Parents are left alone.
   unlink((std::string(path) + ".data").c_str());
   return unlink(path) == 0 ? 0 : Result(DISKLIB_ERR_SYSTEM, 0, static_cast<uint32_t>(errno));
}

EXPORT DiskLibResult DiskLibWrap_GetContentID(DiskLibDisk* disk, uint32_t* contentId) {
   INJECT("GetContentID");
   *contentId = disk->d.contentId;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_SetContentID(DiskLibDisk* disk, uint32_t contentId) {
   INJECT("SetContentID");
   // Changes this disk only. Children keep the parent id they recorded when they were made, so a
   // test can produce a mismatch this way.
   disk->d.contentId = contentId;
   disk->dirty = true;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_GetParentContentID(DiskLibDisk* disk, uint32_t* contentId) {
   INJECT("GetParentContentID");
   *contentId = disk->d.parentContentId;
   return 0;
}

EXPORT DiskLibResult DiskLibWrap_GetAllocatedSectorChunks(DiskLibDisk* disk, uint32_t, uint32_t,
                                                          uint64_t* chunkSectors, uint32_t** map) {
   *map = nullptr;
   INJECT("GetAllocatedSectorChunks");
   // A chunk size of 0 asks for the disk's own, which is passed back through the same pointer; any
   // other size is used as given. The map covers the whole disk from chunk 0.
   if (*chunkSectors == 0) *chunkSectors = disk->d.grain;
   *map = Map(disk, *chunkSectors, 0, (disk->d.capacity + *chunkSectors - 1) / *chunkSectors);
   return 0;
}

// Defines one create entry with the shared signature. The name is turned into a string for the
// injection key and createdBy, and extraName labels the extra value in the arguments, as in
// "grain:128". Only CreateSESparse also stores that value as seGrain.
#define STANDIN_CREATE(name, type, exists, extraName)                                          \
   EXPORT DiskLibResult DiskLibWrap_##name(int32_t adapter, int32_t, const char* path,          \
                                           uint64_t capacity, uint32_t extra,                   \
                                           DiskLibProgressFunc progress, void* record) {        \
      Descriptor d;                                                                             \
      if (std::string(#name) == "CreateSESparse") {                                             \
         d.seSparse = true;                                                                     \
         d.seGrain = extra;                                                                     \
      }                                                                                         \
      return Create(#name, type, exists, adapter, path, capacity,                              \
                    Arguments({std::string(extraName) + ":" + std::to_string(extra)}), progress, \
                    record, d);                                                                 \
   }

// The third argument is what the entry returns for an existing path. It differs by family: a file
// I/O error, a system error with EEXIST, or the path-exists type, so tests can cover each form.
STANDIN_CREATE(CreateStreamOptimized, 5, Result(DISKLIB_ERR_FILEIO, DISKLIB_FILEIO_EXISTS), "grain")
STANDIN_CREATE(CreateTwoGBFlat, DISKLIB_TYPE_SPLIT_FLAT,
               Result(DISKLIB_ERR_FILEIO, DISKLIB_FILEIO_EXISTS), "zero")
STANDIN_CREATE(CreateTwoGBSparse, DISKLIB_TYPE_SPLIT_SPARSE,
               Result(DISKLIB_ERR_FILEIO, DISKLIB_FILEIO_EXISTS), "grain")
STANDIN_CREATE(CreateMonoFlat, 1, Result(DISKLIB_ERR_SYSTEM, 0, EEXIST), "zero")
STANDIN_CREATE(CreateMonoSparse, 0, Result(DISKLIB_ERR_SYSTEM, 0, EEXIST), "grain")
STANDIN_CREATE(CreateSESparse, 10, Result(DISKLIB_ERR_PATH_EXISTS), "grain")

EXPORT DiskLibResult DiskLibWrap_CreateRDM(int32_t adapter, int32_t, const char* path,
                                           uint64_t capacity, DiskLibProgressFunc progress,
                                           void* record, uint8_t rawDeviceFlag,
                                           const char* rawDevicePath) {
   // to_string promotes the uint8_t flag to int, so it is recorded as a number and not as a
   // character.
   return Create("CreateRDM", 6, Result(DISKLIB_ERR_PATH_EXISTS), adapter, path, capacity,
                 Arguments({std::to_string(rawDeviceFlag), Text(rawDevicePath)}), progress,
                 record);
}

EXPORT DiskLibResult DiskLibWrap_CreateChild(DiskLibDisk* parent, int32_t adapter, int32_t,
                                             const char* path, DiskLibProgressFunc progress,
                                             void* record) {
   Descriptor d;
   d.parent = parent->path;
   d.parentContentId = parent->d.contentId;
   return Create("CreateChild", 11, Result(DISKLIB_ERR_PATH_EXISTS), adapter, path,
                 parent->d.capacity, "", progress, record, d);
}

EXPORT DiskLibResult DiskLibWrap_CreateQUENFS(int32_t adapter, int32_t, const char* path,
                                              uint64_t capacity, uint32_t eagerZero,
                                              DiskLibProgressFunc progress, void* record,
                                              const char* policy) {
   // Any eagerZero other than 0 chooses the flat type, and 0 the sparse one.
   return Create("CreateQUENFS",
                 eagerZero ? DISKLIB_TYPE_QUENFS_FLAT : DISKLIB_TYPE_QUENFS_SPARSE,
                 Result(DISKLIB_ERR_PATH_EXISTS), adapter, path, capacity,
                 Arguments({std::to_string(eagerZero), Text(policy)}), progress, record);
}

EXPORT DiskLibResult DiskLibWrap_CloneTwoGBFlat(DiskLibDisk* source, int32_t adapter, int32_t,
                                                const char* path, uint64_t capacity,
                                                uint32_t zeroFill, DiskLibProgressFunc progress,
                                                void* record) {
   return Clone("CloneTwoGBFlat", source, DISKLIB_TYPE_SPLIT_FLAT, path, capacity,
                Arguments({std::to_string(adapter), std::to_string(zeroFill)}), false, progress,
                record);
}

EXPORT DiskLibResult DiskLibWrap_CloneTwoGBSparse(DiskLibDisk* source, int32_t adapter, int32_t,
                                                  const char* path, uint64_t capacity,
                                                  uint32_t grain, DiskLibProgressFunc progress,
                                                  void* record) {
   return Clone("CloneTwoGBSparse", source, DISKLIB_TYPE_SPLIT_SPARSE, path, capacity,
                Arguments({std::to_string(adapter), std::to_string(grain)}), false, progress,
                record);
}

EXPORT DiskLibResult DiskLibWrap_CloneQUENFS(DiskLibDisk* source, int32_t adapter, int32_t,
                                             const char* path, uint64_t capacity,
                                             DiskLibProgressFunc progress, void* record,
                                             const char* policy) {
   return Clone("CloneQUENFS", source, DISKLIB_TYPE_QUENFS_SPARSE, path, capacity,
                Arguments({std::to_string(adapter), Text(policy)}), false, progress, record);
}

EXPORT DiskLibResult DiskLibWrap_CloneChildQUENFS(DiskLibDisk* source, int32_t adapter, int32_t,
                                                  const char* path, uint64_t capacity,
                                                  DiskLibProgressFunc progress, void* record,
                                                  const char* policy) {
   return Clone("CloneChildQUENFS", source, 11, path, capacity,
                Arguments({std::to_string(adapter), Text(policy)}), true, progress, record);
}
#endif

// Controls for tests.

// The next call of the entry (its name after "DiskLibWrap_") gives result.
EXPORT void DiskLibStandIn_FailNext(const char* entry, DiskLibResult result) {
   Controls& controls = Control();
   std::lock_guard<std::mutex> hold(controls.mutex);
   // The name must match the string the entry passes to Injected, such as "Open"; any other name
   // stays in the map without effect.
   controls.failNext[entry] = result;
}

// The allocation grain of disks made from now on.
EXPORT void DiskLibStandIn_SetGrainSectors(uint64_t sectors) {
   Controls& controls = Control();
   std::lock_guard<std::mutex> hold(controls.mutex);
   controls.grainSectors = sectors;
}

// The flags of the last open and whether it was given a key ring; the
// number of opens so far.
EXPORT int DiskLibStandIn_LastOpen(uint32_t* flags, bool* hadRing) {
   Controls& controls = Control();
   std::lock_guard<std::mutex> hold(controls.mutex);
   *flags = controls.lastOpenFlags;
   *hadRing = controls.lastOpenHadRing;
   // Counts calls of DiskLibWrap_Open only. Parents, and the new disk that a clone opens for
   // itself, go through OpenDisk and are not included.
   return controls.opens;
}

// Every entry has the type the client calls it with.
#define STANDIN_CHECK(name, type) [[maybe_unused]] constexpr type check##name = &DiskLibWrap_##name;
namespace {
// Each line initialises a constant pointer of the client's function type, so a differing signature
// stops the build instead of failing after dlsym. The preprocessor conditions must match those
// around the definitions, or a check would name an entry that this variant leaves out.
STANDIN_CHECK(Init, DiskLibWrapInitFunc)
STANDIN_CHECK(Open, DiskLibWrapOpenFunc)
STANDIN_CHECK(Close, DiskLibWrapCloseFunc)
STANDIN_CHECK(GetSize, DiskLibWrapGetSizeFunc)
STANDIN_CHECK(Read, DiskLibWrapReadFunc)
STANDIN_CHECK(Write, DiskLibWrapWriteFunc)
STANDIN_CHECK(DBEnum, DiskLibWrapDBEnumFunc)
STANDIN_CHECK(DBGet, DiskLibWrapDBGetFunc)
STANDIN_CHECK(IsSuccess, DiskLibWrapIsSuccessFunc)
STANDIN_CHECK(GetErrorType, DiskLibWrapGetErrorTypeFunc)
STANDIN_CHECK(ExtractFileIOErr, DiskLibWrapExtractFileIOErrFunc)
STANDIN_CHECK(ExtractSystemErr, DiskLibWrapExtractSystemErrFunc)
#ifndef STANDIN_NO_DBSET
STANDIN_CHECK(DBSet, DiskLibWrapDBSetFunc)
#endif
#if STANDIN_OPTIONAL_LEVEL < 1
STANDIN_CHECK(Err2String, DiskLibWrapErr2StringFunc)
STANDIN_CHECK(GetAllocatedSectorChunksInRange, DiskLibWrapGetAllocatedSectorChunksInRangeFunc)
STANDIN_CHECK(GetSectorChunkSize, DiskLibWrapGetSectorChunkSizeFunc)
STANDIN_CHECK(GetSparseDiskInfo, DiskLibWrapGetSparseDiskInfoFunc)
STANDIN_CHECK(GetDiskType, DiskLibWrapGetDiskTypeFunc)
STANDIN_CHECK(CreateChildExt, DiskLibWrapCreateChildExtFunc)
STANDIN_CHECK(CreateQUENFSClone, DiskLibWrapCreateQuenfsFunc)
STANDIN_CHECK(CloneQUENFSEx2, DiskLibWrapCloneQuenfsEx2Func)
STANDIN_CHECK(CloneQUENFSExt, DiskLibWrapCloneQuenfsExtFunc)
STANDIN_CHECK(CloneChildQUENFSExt, DiskLibWrapCloneChildQuenfsExtFunc)
#endif
#if STANDIN_OPTIONAL_LEVEL < 2
STANDIN_CHECK(Unlink, DiskLibWrapUnlinkFunc)
STANDIN_CHECK(GetContentID, DiskLibWrapGetContentIDFunc)
STANDIN_CHECK(SetContentID, DiskLibWrapSetContentIDFunc)
STANDIN_CHECK(GetParentContentID, DiskLibWrapGetContentIDFunc)
STANDIN_CHECK(GetAllocatedSectorChunks, DiskLibWrapGetAllocatedSectorChunksFunc)
STANDIN_CHECK(CreateStreamOptimized, DiskLibWrapCreateFunc)
STANDIN_CHECK(CreateTwoGBFlat, DiskLibWrapCreateFunc)
STANDIN_CHECK(CreateTwoGBSparse, DiskLibWrapCreateFunc)
STANDIN_CHECK(CreateMonoFlat, DiskLibWrapCreateFunc)
STANDIN_CHECK(CreateMonoSparse, DiskLibWrapCreateFunc)
STANDIN_CHECK(CreateSESparse, DiskLibWrapCreateFunc)
STANDIN_CHECK(CreateRDM, DiskLibWrapCreateRDMFunc)
STANDIN_CHECK(CreateChild, DiskLibWrapCreateChildFunc)
STANDIN_CHECK(CreateQUENFS, DiskLibWrapCreateQuenfsFunc)
STANDIN_CHECK(CloneTwoGBFlat, DiskLibWrapCloneFunc)
STANDIN_CHECK(CloneTwoGBSparse, DiskLibWrapCloneFunc)
STANDIN_CHECK(CloneQUENFS, DiskLibWrapCloneQuenfsFunc)
STANDIN_CHECK(CloneChildQUENFS, DiskLibWrapCloneQuenfsFunc)
#endif
}  // namespace
