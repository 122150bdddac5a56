// The disk file types without a host, over the virtual-disk library's
// stand-in (testing/diskLib): loading it, what stands in for missing
// entries, result codes, blocks a peer could send, zero stretches, delta
// disks with their parent check, and what creates and clones a disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/kopilib/kopiDiskTesting.h"
#include "lib/kopilib/kopiTesting.h"
#include "lib/misc/util.h"
#include "testing/baseLogCapture.h"
#include "testing/tempDir.h"

namespace {

using KopiDiskTesting::DescriptorValue;
using KopiDiskTesting::MakeDisk;
using KopiDiskTesting::ReadDisk;
using KopiDiskTesting::Sectors;
using KopiDiskTesting::StandIn;
using KopiDiskTesting::StandInResult;

// Every Kopi_Init call in these tests passes this same array, so a change here reaches the
// fixture's SetUp as well as the two direct calls in the loading test.
const int32_t kTimeouts[7] = {-1, -1, -1, -1, 0, 0, 0};

std::string Lib(const std::string& variant = "") {
   return KopiDiskTesting::StandInPath(TREVALO_BINARY_DIR, variant);
}

// A disk opened through one of the tables, closed at the end.
struct Opened {
   // The options are copied first and the open gets the address of the copy, hence this->options:
   // the plain name would be the parameter, which is gone after the constructor. The copy is
   // shallow, so strings such as parentPath stay the caller's and must live through the open. Pass
   // an Opened by reference, as ReadBlocks and WriteBlocks do, since a copy would close the file
   // and free the name a second time.
   Opened(const KopiFileOps* ops, const std::string& path, KopiFileOptions options,
          const char* keyText = nullptr)
       : ops(ops), options(options) {
      result = ops->open(path.c_str(), keyText, &file, &this->options, &created);
   }
   // Runs after a failed open and after an explicit Close too, and then hands a null file to the
   // table's close. The tables' close therefore has to accept null.
   ~Opened() {
      Close();
      free(created);
   }
   // Gives the close result to tests that check it, and clears the pointer so that the destructor
   // does not close the same file again.
   int32_t Close() {
      int32_t closed = ops->close(file);
      file = nullptr;
      return closed;
   }
   // Holds only for the two disk tables, whose file is a KopiDiskFile. It is null after Close or a
   // failed open, so read the record before closing.
   KopiDiskFile* Disk() const { return static_cast<KopiDiskFile*>(file); }

   const KopiFileOps* ops;
   KopiFileOptions options;
   void* file = nullptr;
   // The name the open really used, which differs from the requested one when a taken name was
   // changed. The caller owns it and releases it with free.
   char* created = nullptr;
   // Set in the constructor body by the open itself. Tests assert on it before they touch the
   // file.
   int32_t result;
};

// Everything but isSource stays zero or null: no flags, no key, no override of the open flags.
KopiFileOptions Source() {
   KopiFileOptions options = {};
   options.isSource = 1;
   return options;
}

// Tests count in sectors but the option is in bytes: 1024 sectors become 524288. isSource stays 0,
// which is what makes this a destination.
KopiFileOptions Destination(uint64_t sectors, uint32_t flags = 0) {
   KopiFileOptions options = {};
   options.size = sectors * 512;
   options.flags = flags;
   return options;
}

// Every block a source gives until the end.
std::vector<std::string> ReadBlocks(Opened& source, size_t blockSize = KOPI_BLOCK_SIZE) {
   std::vector<std::string> blocks;
   std::string buffer(blockSize, '\0');
   // A source ends with a read of 0. A negative count ends the loop as well, but is recorded as a
   // test failure, and the blocks read so far are still returned.
   while (true) {
      ssize_t count = source.ops->read(source.file, buffer.data(), buffer.size());
      if (count <= 0) {
         EXPECT_EQ(0, count);
         return blocks;
      }
      // Only the bytes the read filled are kept, and they are copied because the next read reuses
      // the buffer.
      blocks.emplace_back(buffer.data(), static_cast<size_t>(count));
   }
}

// A write counts as done when it returns the full size of the block; a short count or -1 stops the
// loop at that block. No completion callback is passed, so the returned count is the whole answer.
bool WriteBlocks(Opened& destination, const std::vector<std::string>& blocks) {
   for (const std::string& block : blocks) {
      if (destination.ops->write(destination.file, block.data(), block.size(), nullptr, nullptr) !=
          static_cast<ssize_t>(block.size())) {
         return false;
      }
   }
   return true;
}

// Little-endian whatever the host is: 0x0102 becomes the bytes 02 01 00 00. The expected blocks
// are built from this and not by copying structs, so padding cannot creep in.
std::string U32(uint32_t value) {
   std::string bytes(4, '\0');
   for (int i = 0; i < 4; i++) bytes[i] = static_cast<char>(value >> (8 * i));
   return bytes;
}

// Low half first, which together with U32 gives eight little-endian bytes: 1 << 32 becomes four
// zero bytes followed by 01 00 00 00.
std::string U64(uint64_t value) { return U32(static_cast<uint32_t>(value)) + U32(value >> 32); }

// Eight bytes: the magic, one byte that tells metadata from sectors, and three zero bytes. The
// checks that take substr(0, 8) or add 8 to a size rely on this length.
std::string BlockHeader(bool metadata) {
   return U32(KOPI_DISK_BLOCK_MAGIC) + std::string(1, metadata ? 1 : 0) + std::string(3, '\0');
}

// The lengths are separate from the text so that a test can claim more or fewer bytes than the
// block carries. The fixed part is 12 bytes: magic, name length, value length.
std::string Entry(const std::string& name, const std::string& value, uint32_t nameLength,
                  uint32_t valueLength) {
   return U32(KOPI_DISK_META_MAGIC) + U32(nameLength) + U32(valueLength) + name + value;
}

// The well-formed entry. Both lengths count the closing zero, so "uuid" with "u-1" has lengths 5
// and 4 and takes 12 + 9 = 21 bytes.
std::string Entry(const std::string& name, const std::string& value) {
   return Entry(name + '\0', value + '\0', static_cast<uint32_t>(name.size() + 1),
                static_cast<uint32_t>(value.size() + 1));
}

// The metadata list ends with an entry whose two lengths are 0. It is 12 bytes long, which is how
// the whole-disk test finds it at the end of a block.
std::string EndEntry() { return U32(KOPI_DISK_META_MAGIC) + U32(0) + U32(0); }

// A run has an 8-byte header, and sector data follows only when it is a data run: 64 zero sectors
// cost 8 bytes, one data sector costs 520.
std::string RunOf(uint16_t count, bool data, char fill = 'x') {
   std::string run = U32(KOPI_DISK_RUN_MAGIC);
   // The count and the data flag share one 16-bit field, so a count must leave the
   // KOPI_DISK_DATA_RUN bit free.
   uint16_t field = static_cast<uint16_t>(count | (data ? KOPI_DISK_DATA_RUN : 0));
   run += static_cast<char>(field & 0xff);
   run += static_cast<char>(field >> 8);
   run += std::string(2, '\0');
   return data ? run + Sectors(count, fill) : run;
}

// A record for a delta disk has a 24-byte header: magic, zero, first sector, sector count. The
// number of data bytes is given apart from the count, so a record can claim three sectors (1536
// bytes) and carry only 1024.
std::string Chunk(uint64_t first, uint64_t count, size_t bytes, char fill = 'c') {
   return U32(KOPI_DISK_CHUNK_MAGIC) + U32(0) + U64(first) + U64(count) + std::string(bytes, fill);
}

class KopiDisk : public ::testing::Test {
protected:
   // Runs before each test. No disk library is named here, so a test that needs one loads it
   // itself through StandIn or DiskLibWrap_Init.
   void SetUp() override { ASSERT_TRUE(Kopi_Init(4, nullptr, false, nullptr, kTimeouts)); }

   TrevaloTesting::TempDir _dir;
};

TEST_F(KopiDisk, TheLibraryLoadsByPathWithItsRequiredEntries) {
   struct Case {
      std::string path;
      bool loads;
      const char* line;
   };
   // The case that loads comes last on purpose: the failed load after the loop then has a working
   // library to replace.
   const Case cases[] = {
       {_dir / "nothing.so", false, "[KOPI ERROR] Unable to load the diskLib library: "},
       {Lib("initFails"), false, "[KOPI ERROR] Unable to initialize the diskLib library"},
       {Lib("noDBSet"), false, "The diskLib library lacks the entry point DiskLibWrap_DBSet"},
       {Lib(), true, "[KOPI DEBUG] Successfully loaded the diskLib library"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      TrevaloTesting::BaseLogCapture log;
      // Drops whatever was logged before, so the line found below must come from this one load.
      log.Clear();
      EXPECT_EQ(c.loads, DiskLibWrap_Init(c.path.c_str(), 4));
      EXPECT_TRUE(log.Contains(c.line));
   }
   // Without a library the disk tables open nothing.
   ASSERT_FALSE(DiskLibWrap_Init((_dir / "nothing.so").c_str(), 4));
   // The last case of the loop had loaded a good library. The failed load after it must leave none
   // in use, so this open is refused and no file is handed out.
   Opened none(&dskFileOps, _dir / "a.vmdk", Source());
   EXPECT_EQ(KOPI_NOT_SUPPORTED, none.result);
   EXPECT_EQ(nullptr, none.file);
   // With the disk library asked for, Kopi_Init succeeds or fails together with the library's own
   // initialization.
   EXPECT_TRUE(Kopi_Init(4, nullptr, true, Lib().c_str(), kTimeouts));
   EXPECT_FALSE(Kopi_Init(4, nullptr, true, Lib("initFails").c_str(), kTimeouts));

   // Five file types share two tables: the delta types use deltaDskFileOps, and the plain, QUENFS
   // and raw-device types use dskFileOps. A change to one table thus reaches several types.
   EXPECT_EQ(&dskFileOps, KopiFileGetOps(KOPI_FILE_DISK));
   EXPECT_EQ(&deltaDskFileOps, KopiFileGetOps(KOPI_FILE_DELTA_DISK));
   EXPECT_EQ(&dskFileOps, KopiFileGetOps(KOPI_FILE_DISK_QUENFS));
   EXPECT_EQ(&deltaDskFileOps, KopiFileGetOps(KOPI_FILE_DELTA_DISK_QUENFS));
   EXPECT_EQ(&dskFileOps, KopiFileGetOps(KOPI_FILE_RAW_DEVICE));
}

TEST_F(KopiDisk, LibraryResultsBecomeKopiCodes) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   struct Case {
      DiskLibResult result;
      int32_t code;
   };
   // Two results carry more than a plain code. For DISKLIB_ERR_FILEIO the second part decides: a
   // failed lock is KOPI_FILE_LOCKED, an existing file the general error. For DISKLIB_ERR_SYSTEM
   // the third part decides: 28 is KOPI_NO_DISKSPACE, 5 the general error. Codes with no match of
   // their own, such as 41 or 57, end as KOPI_DISKLIB_ERROR.
   const Case cases[] = {
       {0, KOPI_SUCCESS},
       {StandInResult(DISKLIB_ERR_FILEIO, DISKLIB_FILEIO_LOCK_FAILED), KOPI_FILE_LOCKED},
       {StandInResult(DISKLIB_ERR_FILEIO, DISKLIB_FILEIO_EXISTS), KOPI_DISKLIB_ERROR},
       {StandInResult(DISKLIB_ERR_SYSTEM, 0, 28), KOPI_NO_DISKSPACE},
       {StandInResult(DISKLIB_ERR_SYSTEM, 0, 5), KOPI_DISKLIB_ERROR},
       {13, KOPI_NO_DISKSPACE},  {15, KOPI_NOT_VDISK},     {16, KOPI_NO_PERMISSION},
       {38, KOPI_NO_PERMISSION}, {23, KOPI_FILE_LOCKED},   {24, KOPI_NOT_SUPPORTED},
       {25, KOPI_FILE_MISSING},  {33, KOPI_CANCELLED},     {39, KOPI_PATH_EXISTS},
       {40, KOPI_TOOMANY_FILES}, {41, KOPI_DISKLIB_ERROR}, {57, KOPI_DISKLIB_ERROR},
       {12, KOPI_DISKLIB_ERROR}, {1, KOPI_DISKLIB_ERROR},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.code, Kopi_DiskLib_ToKopiCode(c.result)) << c.result;
   }
   // Closing has its own mapping, and the two cannot be swapped. Result 12 is lack of space here
   // but the general error above, 39 is KOPI_WOULD_OVERWRITE and not KOPI_PATH_EXISTS, 24 loses
   // its "not supported", and a system error of 28 is not singled out.
   const Case closes[] = {
       {0, KOPI_SUCCESS},        {12, KOPI_NO_DISKSPACE}, {13, KOPI_NO_DISKSPACE},
       {15, KOPI_NOT_VDISK},     {35, KOPI_NOT_VDISK},    {16, KOPI_NO_PERMISSION},
       {38, KOPI_NO_PERMISSION}, {23, KOPI_FILE_LOCKED},  {25, KOPI_FILE_MISSING},
       {39, KOPI_WOULD_OVERWRITE}, {24, KOPI_DISKLIB_ERROR},
       {StandInResult(DISKLIB_ERR_SYSTEM, 0, 28), KOPI_DISKLIB_ERROR},
   };
   for (const Case& c : closes) {
      EXPECT_EQ(c.code, Kopi_DiskLib_CloseToKopiCode(c.result)) << c.result;
   }
   // This library has an error-text entry, so the text is the library's own. The next test shows
   // the fixed texts used when the entry is missing.
   EXPECT_STREQ("Stand-in: not found", Kopi_DiskLib_Err2String(25));
}

TEST_F(KopiDisk, MissingOptionalEntriesHaveTheirStandIns) {
   // Declared outside both scopes because the second library cannot make disks: it works on the
   // one the first leaves behind, so the order of the scopes matters.
   std::string path = _dir / "bare.vmdk";
   {
      StandIn bare(Lib("bare"));
      ASSERT_TRUE(bare.Loaded());
      // Without the library's text entry there are three fixed texts: one for 0, one for 3, and
      // one that stands for other errors such as 25.
      EXPECT_STREQ("The operation completed successfully", Kopi_DiskLib_Err2String(0));
      EXPECT_STREQ("The operation will complete asynchronously", Kopi_DiskLib_Err2String(3));
      EXPECT_STREQ("An error was detected", Kopi_DiskLib_Err2String(25));
      // The grain decides the chunks expected below. 1000 sectors in chunks of 128 make 8, the
      // last one partly filled. Sector 0 lies in chunk 0 and sector 600 in chunk 4, since 600 /
      // 128 is 4.
      bare.SetGrainSectors(128);
      ASSERT_TRUE(MakeDisk(path, 1000, {{0, Sectors(1, 'a')}, {600, Sectors(1, 'b')}}));
      DiskLibDisk* disk = nullptr;
      ASSERT_EQ(0u, Kopi_DiskLib_Open(path.c_str(), DISKLIB_OPEN_READ_ONLY, nullptr, &disk));
      // The chunk size and a range from the first chunk come from the whole map.
      uint64_t chunk = 0;
      EXPECT_EQ(0u, Kopi_DiskLib_GetSectorChunkSize(disk, &chunk));
      EXPECT_EQ(128u, chunk);
      // The count goes both ways: it asks for 3 chunks and comes back as 8, because the substitute
      // returns the whole map. Callers must loop to the returned count, not to the one they asked
      // for.
      uint64_t count = 3;
      uint32_t* map = nullptr;
      ASSERT_EQ(0u, Kopi_DiskLib_GetAllocatedSectorChunksInRange(disk, 128, 0, &count, &map));
      EXPECT_EQ(8u, count);
      std::vector<bool> allocated;
      for (uint64_t n = 0; n < count; n++) allocated.push_back(DiskLibChunkMap_IsAllocated(map, n));
      EXPECT_EQ((std::vector<bool>{true, false, false, false, true, false, false, false}),
                allocated);
      // The map belongs to the caller, who gives it back through the library's own free call.
      SectorChunkMap_Free(map);
      count = 3;
      // The whole map can only answer a range that starts at chunk 0. A start of 2 gives 24 ("not
      // supported") and sets the map to null, replacing the pointer just freed.
      EXPECT_EQ(24u, Kopi_DiskLib_GetAllocatedSectorChunksInRange(disk, 128, 2, &count, &map));
      EXPECT_EQ(nullptr, map);
      TrevaloTesting::BaseLogCapture log;
      log.Clear();
      bool seSparse = true;
      DiskLibSparseInfo info = {};
      uint32_t grain = 0;
      EXPECT_EQ(24u, Kopi_DiskLib_GetSparseDiskInfo(disk, &seSparse, &info, &grain));
      EXPECT_TRUE(log.Contains(
          "Kopi_DiskLib_GetSparseDiskInfo: Could not load DiskLibWrap_GetSparseDiskInfo.\n"));
      int32_t type = 0;
      // A missing type entry answers 57 and not 24, so the info call below ends in the general
      // error instead of "not supported".
      EXPECT_EQ(57u, Kopi_DiskLib_GetDiskType(disk, &type));
      Kopi_DiskLib_Close(disk);
      // The info of a disk whose type cannot be asked.
      Opened opened(&dskFileOps, path, Source());
      ASSERT_EQ(KOPI_SUCCESS, opened.result);
      KopiFileInfo record = {};
      // The call reports an error but has already filled in the kind, the size and the hardware
      // version. A caller may find a usable record next to a failure code.
      EXPECT_EQ(KOPI_DISKLIB_ERROR, dskFileOps.info(opened.file, &record));
      EXPECT_EQ(4u, record.kind);
      EXPECT_EQ(1000u * 512, record.size);
      EXPECT_EQ(4, record.hardwareVersion);
   }
   {
      StandIn minimal(Lib("minimal"));
      ASSERT_TRUE(minimal.Loaded());
      DiskLibDisk* disk = nullptr;
      ASSERT_EQ(0u, Kopi_DiskLib_Open(path.c_str(), DISKLIB_OPEN_READ_ONLY, nullptr, &disk));
      uint32_t id = 0;
      // The entries missing here have no substitute. Each answers 24, which
      // Kopi_DiskLib_ToKopiCode turns into KOPI_NOT_SUPPORTED.
      EXPECT_EQ(24u, Kopi_DiskLib_GetContentID(disk, &id));
      EXPECT_EQ(24u, Kopi_DiskLib_SetContentID(disk, 1));
      EXPECT_EQ(24u, Kopi_DiskLib_GetParentContentID(disk, &id));
      uint64_t count = 1;
      uint32_t* map = nullptr;
      EXPECT_EQ(24u, Kopi_DiskLib_GetAllocatedSectorChunksInRange(disk, 128, 0, &count, &map));
      uint64_t chunk = 0;
      EXPECT_EQ(24u, Kopi_DiskLib_GetSectorChunkSize(disk, &chunk));
      Kopi_DiskLib_Close(disk);
      // The unlink does nothing but report that it cannot, so the disk is still there for the
      // source opened at the end of this scope.
      EXPECT_EQ(24u, Kopi_DiskLib_Unlink(path.c_str()));
      // No disk can be made: a destination gives "not supported".
      Opened destination(&dskFileOps, _dir / "new.vmdk", Destination(100));
      EXPECT_EQ(KOPI_NOT_SUPPORTED, destination.result);
      // A source still opens without a content id.
      Opened source(&dskFileOps, path, Source());
      ASSERT_EQ(KOPI_SUCCESS, source.result);
      // The missing content id does not fail the open. The record holds KOPI_DISK_NO_ID in its
      // place.
      EXPECT_EQ(KOPI_DISK_NO_ID, source.Disk()->record->contentId);
   }
}

// Blocks a peer sends into a destination of 1024 sectors: whatever does not
// lie inside the block, the sector buffer or the disk fails the write.
TEST_F(KopiDisk, BlocksFromAPeerAreCheckedBeforeTheyAreUsed) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   struct Case {
      const char* what;
      std::string block;
      bool accepted;
   };
   std::string meta = BlockHeader(true);
   std::string data = BlockHeader(false);
   // 16 runs of 64 zero sectors are exactly the 1024 sectors of the destination. It is accepted
   // alone, and one more sector after it is past the end.
   std::string fullDisk;
   for (int i = 0; i < 16; i++) fullDisk += RunOf(64, false);
   // The limits are separate ones. A run of 513 data or 600 zero sectors would fit the disk but
   // not the sector buffer, so it fails even though a zero run carries no data. The limit is on
   // one run: the whole disk passes as sixteen runs of 64. "data run past the block" claims 4
   // sectors and carries 2. A block header with no runs after it is valid.
   const Case cases[] = {
       {"metadata", meta + Entry("ddb.uuid", "60 00 c2") + EndEntry(), true},
       {"short block", "\x21\x43\x65", false},
       {"block magic", U32(0x87654320) + std::string(4, '\0') + RunOf(1, false), false},
       {"name length past its text", meta + Entry("abc\0", "v\0", 5, 2) + "z" + EndEntry(), false},
       {"name without its zero", meta + Entry("abc", "v\0", 3, 2) + EndEntry(), false},
       {"value past the block", meta + Entry("a\0", "v\0", 2, 200), false},
       {"cut entry header", meta + U32(KOPI_DISK_META_MAGIC) + U32(2), false},
       {"entry magic", meta + U32(0xdeadbeee) + U32(0) + U32(0), false},
       {"runs", data + RunOf(1, true) + RunOf(64, false) + RunOf(2, true, 'y'), true},
       {"empty sector block", data, true},
       {"run past the sector buffer", data + RunOf(513, true), false},
       {"zero run past the sector buffer", data + RunOf(600, false), false},
       {"data run past the block", data + RunOf(4, true).substr(0, 8 + 2 * 512), false},
       {"run past the disk", data + fullDisk + RunOf(1, false), false},
       {"whole disk", data + fullDisk, true},
       {"cut run header", data + U32(KOPI_DISK_RUN_MAGIC), false},
       {"run magic", data + U32(0x12345679) + std::string(4, '\0'), false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string path = _dir / "hostile.vmdk";
      // Each case opens the same path, so it needs KOPI_FLAG_OVERWRITE: the disk of the case
      // before is still there. That one was closed when its Opened left the loop body.
      Opened destination(&dskFileOps, path, Destination(1024, KOPI_FLAG_OVERWRITE));
      ASSERT_EQ(KOPI_SUCCESS, destination.result);
      ssize_t written =
          dskFileOps.write(destination.file, c.block.data(), c.block.size(), nullptr, nullptr);
      // There is no partial success: an accepted block returns its full size, a refused one -1.
      EXPECT_EQ(c.accepted ? static_cast<ssize_t>(c.block.size()) : -1, written);
   }

   // Sector 1023 is the last one, so one sector there is accepted and two are not. A count of 1 <<
   // 55 times 512 is 2 to the 64th, which wraps to 0 in 64 bits: a length check made after the
   // multiplication would let it through, so the count has to be bounded first. A record of no
   // sectors is legal and the record after it is still used.
   const Case deltaCases[] = {
       {"records", data + Chunk(0, 1, 512) + Chunk(1023, 1, 512), true},
       {"a record of no sectors", data + Chunk(5, 0, 0) + Chunk(6, 1, 512), true},
       {"record past the disk", data + Chunk(1023, 2, 1024), false},
       {"record past the block", data + Chunk(0, 3, 1024), false},
       {"record count that overflows", data + Chunk(1, 1ull << 55, 512), false},
       {"cut record header", data + U32(KOPI_DISK_CHUNK_MAGIC) + U64(0), false},
       {"record magic", data + U32(0x24681358) + std::string(20, '\0'), false},
       {"name length past its text", meta + Entry("abc\0", "v\0", 5, 2) + "z" + EndEntry(), false},
   };
   for (const Case& c : deltaCases) {
      SCOPED_TRACE(c.what);
      std::string path = _dir / "hostile-delta.vmdk";
      Opened destination(&deltaDskFileOps, path, Destination(1024, KOPI_FLAG_OVERWRITE));
      ASSERT_EQ(KOPI_SUCCESS, destination.result);
      ssize_t written = deltaDskFileOps.write(destination.file, c.block.data(), c.block.size(),
                                              nullptr, nullptr);
      EXPECT_EQ(c.accepted ? static_cast<ssize_t>(c.block.size()) : -1, written);
   }
}

// Zero stretches of 64 sectors or more, or from an empty buffer on, are not
// written into a sparse disk; a flat one gets every sector.
TEST_F(KopiDisk, ZeroStretchesAreSkippedOnSparseDisks) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   // Small grains let the allocation map show where writes went: 256 sectors make 32 grains, one
   // character each in the expected strings.
   standIn.SetGrainSectors(8);
   std::string blocks = BlockHeader(false) + RunOf(10, false) + RunOf(1, true, 'a') + RunOf(64, false) +
                        RunOf(64, false) + RunOf(1, true, 'b') + RunOf(20, false) + RunOf(1, true, 'c') +
                        RunOf(64, false) + RunOf(31, false);
   // Sectors: 10 zero, a at 10, 128 zero, b at 139, 20 zero, c at 160, 95 zero (256 in all).
   struct Case {
      uint32_t flags;
      std::string allocated;
   };
   // The 10 leading zeros come before anything is buffered and the two runs of 64 are long enough,
   // so both are skipped. The 20 zeros between b and c are too few, and fill grains 17 to 20
   // together with them. At the end a run of 64 is skipped, and so are the 31 zeros after it. A
   // flat disk with KOPI_DISK_EAGER_ZERO skips like a sparse one.
   const Case cases[] = {
       // Grains of 8: 1 (a), 17 (b), 18 to 20 (the 20 zeros are written), none after c's.
       {0, "01000000000000000111100000000000"},
       {KOPI_DISK_FLAT, std::string(32, '1')},
       {KOPI_DISK_FLAT | KOPI_DISK_EAGER_ZERO, "01000000000000000111100000000000"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.flags);
      std::string path = _dir / "zeros.vmdk";
      {
         Opened destination(&dskFileOps, path, Destination(256, KOPI_FLAG_OVERWRITE | c.flags));
         ASSERT_EQ(KOPI_SUCCESS, destination.result);
         ASSERT_EQ(static_cast<ssize_t>(blocks.size()),
                   dskFileOps.write(destination.file, blocks.data(), blocks.size(), nullptr,
                                    nullptr));
         // The close is checked by itself, and the scope ends before the descriptor and the
         // sectors are read, so both are taken from a finished disk.
         EXPECT_EQ(KOPI_SUCCESS, destination.Close());
      }
      EXPECT_EQ(c.allocated, DescriptorValue(path, "allocated"));
      // The sectors read the same in all three cases: a skipped stretch has to come back as zeros,
      // allocated or not.
      std::string sectors = ReadDisk(path).sectors;
      ASSERT_EQ(256u * 512, sectors.size());
      EXPECT_EQ(Sectors(1, 'a'), sectors.substr(10 * 512, 512));
      EXPECT_EQ(Sectors(1, 'b'), sectors.substr(139 * 512, 512));
      EXPECT_EQ(Sectors(1, 'c'), sectors.substr(160 * 512, 512));
      EXPECT_EQ(std::string(95 * 512, '\0'), sectors.substr(161 * 512));
   }
}

// A delta disk read as blocks and written into a new child of a parent:
// only the child's chunks travel, and the parent check tells a child of
// another parent apart.
TEST_F(KopiDisk, DeltaDisksCarryTheirChunksAndParent) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   standIn.SetGrainSectors(16);
   std::string parent = _dir / "parent.vmdk";
   std::string other = _dir / "other.vmdk";
   // The two parents hold the same sectors but have different content ids. A child put on the
   // wrong one thus reads the same, and only the id check can tell them apart.
   ASSERT_TRUE(MakeDisk(parent, 200, {{0, Sectors(200, 'p')}}));
   ASSERT_TRUE(MakeDisk(other, 200, {{0, Sectors(200, 'p')}}));
   std::string child = _dir / "child.vmdk";
   KopiFileOptions childOptions = {};
   childOptions.flags = KOPI_DISK_QUENFS;
   childOptions.parentPath = parent.data();
   // The child writes sectors 3 and 4 and sectors 100 to 139; everything else shows through from
   // the parent.
   ASSERT_TRUE(MakeDisk(child, 200, {{3, Sectors(2, 'x')}, {100, Sectors(40, 'y')}},
                        {{"ddb.longContentID", "abc"}}, &childOptions));
   // The child gets a known content id through the library directly, so the metadata text can be
   // compared with a constant. This has to come before ReadDisk records the original.
   DiskLibDisk* disk = nullptr;
   ASSERT_EQ(0u, Kopi_DiskLib_Open(child.c_str(), 0, nullptr, &disk));
   ASSERT_EQ(0u, Kopi_DiskLib_SetContentID(disk, 0x1234abcd));
   Kopi_DiskLib_Close(disk);
   KopiDiskTesting::DiskContent original = ReadDisk(child);
   // The parent's id is not fixed by the test, so it is read back and used for the expected
   // metadata.
   uint32_t parentId = ReadDisk(parent).contentId;
   ASSERT_EQ(parentId, original.parentContentId);

   std::vector<std::string> blocks;
   {
      Opened source(&deltaDskFileOps, child, Source());
      ASSERT_EQ(KOPI_SUCCESS, source.result);
      EXPECT_EQ(16u, source.Disk()->record->chunkSize);
      blocks = ReadBlocks(source);
   }
   // Chunks of 16 sectors, each run of allocated ones in a block: chunk 0
   // (sectors 3, 4 written) and chunks 6 to 8 (sectors 100 to 139).
   ASSERT_EQ(3u, blocks.size());
   // The data starts after 32 bytes: 8 of block header and 24 of record header. Chunk 0 is sent as
   // sectors 0 to 15, although the child wrote two of them.
   EXPECT_EQ(BlockHeader(false) + U32(KOPI_DISK_CHUNK_MAGIC) + U32(0) + U64(0) + U64(16),
             blocks[1].substr(0, 32));
   EXPECT_EQ(32u + 16 * 512, blocks[1].size());
   // A chunk travels whole, so the sectors the child never wrote carry the parent's data: 3 + 2 +
   // 11 = 16 sectors.
   EXPECT_EQ(Sectors(3, 'p') + Sectors(2, 'x') + Sectors(11, 'p'), blocks[1].substr(32));
   // Sector 100 lies in chunk 6 and sector 139 in chunk 8. The three neighbouring chunks travel as
   // one record from 6 * 16 = 96 with 3 * 16 = 48 sectors.
   EXPECT_EQ(BlockHeader(false) + U32(KOPI_DISK_CHUNK_MAGIC) + U32(0) + U64(96) + U64(48),
             blocks[2].substr(0, 32));
   EXPECT_EQ(32u + 48 * 512, blocks[2].size());
   char id[16];
   // The ids travel as lower-case hex text without a prefix or leading zeros. Eight digits and the
   // closing zero fit easily.
   snprintf(id, sizeof id, "%x", parentId);
   EXPECT_NE(std::string::npos, blocks[0].find(Entry("kopiSourceParentCID", id)));
   EXPECT_NE(std::string::npos, blocks[0].find(Entry("kopiSourceCID", "1234abcd")));

   struct Case {
      std::string parent;
      bool mismatch;
   };
   for (const Case& c : {Case{parent, false}, Case{other, true}}) {
      SCOPED_TRACE(c.parent);
      std::string copy = _dir / "copy.vmdk";
      KopiFileOptions options = Destination(200, KOPI_DISK_QUENFS | KOPI_FLAG_OVERWRITE);
      // parentPath is a pointer to non-const, hence the cast. The string belongs to the case and
      // outlives the open.
      options.parentPath = const_cast<char*>(c.parent.c_str());
      TrevaloTesting::BaseLogCapture log;
      log.Clear();
      {
         Opened destination(&deltaDskFileOps, copy, options);
         ASSERT_EQ(KOPI_SUCCESS, destination.result);
         EXPECT_TRUE(WriteBlocks(destination, blocks));
         // A wrong parent does not fail the close: the result is still KOPI_SUCCESS, and the
         // mismatch shows only in the log. The check happens at close, so the log is read after
         // it.
         EXPECT_EQ(KOPI_SUCCESS, destination.Close());
      }
      EXPECT_EQ(c.mismatch, log.Contains("KopiFileDskClose: Parent CID mismatch.\n"));
      KopiDiskTesting::DiskContent back = ReadDisk(copy);
      // Compared with == inside EXPECT_TRUE, because a failed EXPECT_EQ would print two strings of
      // 102400 bytes.
      EXPECT_TRUE(back.sectors == original.sectors);
      // The copy takes over the source's content id, carried in the kopiSourceCID entry, even when
      // its parent is the wrong one.
      EXPECT_EQ(0x1234abcdu, back.contentId);
   }
}

// A whole disk read as blocks: the metadata first, then runs; 0x80000000
// sends the metadata only.
TEST_F(KopiDisk, WholeDiskBlocksAndTheMetadataOnlyFlag) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   std::string path = _dir / "whole.vmdk";
   // The 1100 sectors split into 2 zero, 3 data and 1095 zero ones. As runs they take under 2 KB,
   // so a single sector block holds the whole disk.
   ASSERT_TRUE(MakeDisk(path, 1100, {{2, Sectors(3, 'd')}}, {{"uuid", "u-1"}}));
   for (uint32_t flags : {0u, KOPI_DISK_METADATA_ONLY}) {
      SCOPED_TRACE(flags);
      KopiFileOptions options = Source();
      options.flags = flags;
      Opened source(&dskFileOps, path, options);
      ASSERT_EQ(KOPI_SUCCESS, source.result);
      std::vector<std::string> blocks = ReadBlocks(source);
      ASSERT_EQ(flags != 0 ? 1u : 2u, blocks.size());
      EXPECT_EQ(BlockHeader(true), blocks[0].substr(0, 8));
      EXPECT_NE(std::string::npos, blocks[0].find(Entry("uuid", "u-1")));
      EXPECT_EQ(EndEntry(), blocks[0].substr(blocks[0].size() - 12));
      if (flags == 0) {
         EXPECT_EQ(BlockHeader(false) + RunOf(2, false) + RunOf(3, true, 'd') + RunOf(64, false),
                   blocks[1].substr(0, 8 + 8 + 8 + 3 * 512 + 8));
         // 1095 zero sectors after the data: 17 runs of 64 and one of 7.
         EXPECT_EQ(8u + 8 + 8 + 3 * 512 + 18 * 8, blocks[1].size());
         // Progress is asked after the last read, when the source has given everything.
         EXPECT_EQ(100, dskFileOps.progress(source.file));
      }
      EXPECT_EQ(KOPI_SUCCESS, source.Close());
   }
   // A metadata list that does not fit the block fails the read.
   ASSERT_TRUE(MakeDisk(_dir / "big.vmdk", 10, {}, {{"long", std::string(600, 'v')}}));
   Opened big(&dskFileOps, _dir / "big.vmdk", Source());
   ASSERT_EQ(KOPI_SUCCESS, big.result);
   // The value alone is 600 bytes and the buffer 512. The metadata is not split over two blocks,
   // so the read fails.
   std::string small(512, '\0');
   EXPECT_EQ(-1, dskFileOps.read(big.file, small.data(), small.size()));
}

TEST_F(KopiDisk, OpensPassTheirFlagsAndKeyRing) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   std::string path = _dir / "flags.vmdk";
   ASSERT_TRUE(MakeDisk(path, 64, {}));
   struct Case {
      const KopiFileOps* ops;
      bool isSource;
      uint8_t diskFlagA;
      uint8_t diskFlagB;
      const char* keyText;
      uint32_t expected;
   };
   // The expected values are sums that show each part. The 4 appears for sources and not for the
   // destination, and diskFlagA adds the 1. The delta table starts from 520 in one row and from
   // 522 in the row with diskFlagB and a key text, the base that dskFileOps uses.
   const Case cases[] = {
       {&dskFileOps, true, 0, 0, nullptr, 522 | 4 | 16},
       {&dskFileOps, false, 1, 0, nullptr, 522 | 1 | 16},
       {&deltaDskFileOps, true, 1, 0, nullptr, 520 | 4 | 1 | 16},
       {&deltaDskFileOps, true, 0, 1, "disk pass phrase", 522 | 4 | 16},
   };
   for (const Case& c : cases) {
      KopiFileOptions options = {};
      options.isSource = c.isSource;
      options.diskFlagA = c.diskFlagA;
      options.diskFlagB = c.diskFlagB;
      Opened opened(c.ops, path, options, c.keyText);
      ASSERT_EQ(KOPI_SUCCESS, opened.result);
      uint32_t flags = 0;
      bool hadRing = false;
      standIn.LastOpen(&flags, &hadRing);
      EXPECT_EQ(c.expected, flags);
      EXPECT_EQ(c.keyText != nullptr, hadRing);
   }
   // An open override replaces the base flags and lets the extra flags in.
   KopiDiskLib_SetExtraOpenFlags(0x40000000);
   // A legal variable name: override is special only after a member function's declarator. The
   // option holds a pointer to it, so null can mean that there is no override.
   uint32_t override = 9;
   KopiFileOptions options = Source();
   options.openOverride = &override;
   {
      Opened opened(&dskFileOps, path, options);
      options.openOverride = nullptr;
      ASSERT_EQ(KOPI_SUCCESS, opened.result);
      uint32_t flags = 0;
      bool hadRing = false;
      standIn.LastOpen(&flags, &hadRing);
      // Neither 522 nor the 16 of the cases above is left. The override gives 9, the extra flags
      // are added, and the 4 of a source still comes on top.
      EXPECT_EQ(0x40000000u | 9 | 4, flags);
   }
   // The extra flags outlive the open they were set for, so they are cleared before another open
   // can pick them up.
   KopiDiskLib_SetExtraOpenFlags(0);
}

// Which create entry a destination's flags choose, what it is given, and
// how a name that is taken is handled.
TEST_F(KopiDisk, DestinationsAreCreatedAsTheFlagsSay) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   std::string parent = _dir / "parent.vmdk";
   ASSERT_TRUE(MakeDisk(parent, 64, {}));
   std::string rawDevice = "/quenfs/devices/disks/naa.1";
   struct Case {
      uint32_t flags;
      bool withParent;
      bool withDevice;
      const char* createdBy;
      const char* arguments;
      int32_t adapter;
   };
   // One row depends on who runs the test: flags 0x8 | 0x40 | 0x80 lead to CreateQUENFSClone for
   // root and to CreateQUENFS for other users.
   bool root = geteuid() == 0;
   // The rows show which options reach which entry. The caller's grain of 32 is used only in the
   // rows with 0x4000; the other sparse ones keep 128. With 0x40, adding 0x80 turns zero:1 into
   // zero:0. The 16408 of the child row is 0x4000 + 0x8 + 0x10, so the create flags are passed on
   // with one more bit.
   const Case cases[] = {
       {0, false, false, "CreateTwoGBSparse", "grain:128", 2},
       {0x800 | 0x100, false, false, "CreateStreamOptimized", "grain:128", 3},
       {0x40 | 0x2000, false, false, "CreateTwoGBFlat", "zero:1", 1},
       {0x40 | 0x80, false, false, "CreateTwoGBFlat", "zero:0", 2},
       {0x40 | 0x400, false, false, "CreateMonoFlat", "zero:1", 2},
       {0x400, false, false, "CreateMonoSparse", "grain:128", 2},
       {0x8 | 0x8000, false, true, "CreateRDM", "1,/quenfs/devices/disks/naa.1", 2},
       {0x8 | 0x4000, false, false, "CreateSESparse", "grain:32", 2},
       {0x8 | 0x4000, true, false, "CreateChildExt", "16408,32", 2},
       {0x8, false, false, "CreateQUENFS", "0,gold", 2},
       {0x8 | 0x40 | 0x80, false, false, root ? "CreateQUENFSClone" : "CreateQUENFS", "1,gold",
        2},
       {0x8 | 0x40 | 0x1000, false, false, "CreateQUENFS", "0,gold", 2},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.createdBy);
      std::string path = _dir / "made.vmdk";
      // Every row gets the same grain, policy and raw-device flag; only the flags and the two
      // paths differ. What the descriptor lacks is therefore what the chosen entry ignores.
      KopiFileOptions options = Destination(64, KOPI_FLAG_OVERWRITE | c.flags);
      options.grainSize = 32;
      options.storagePolicy = "gold";
      options.rawDeviceFlag = 1;
      options.parentPath = c.withParent ? parent.data() : nullptr;
      options.rawDevicePath = c.withDevice ? rawDevice.data() : nullptr;
      Opened opened(&dskFileOps, path, options);
      ASSERT_EQ(KOPI_SUCCESS, opened.result);
      EXPECT_EQ(c.createdBy, DescriptorValue(path, "createdBy"));
      EXPECT_EQ(c.arguments, DescriptorValue(path, "arguments"));
      EXPECT_EQ(std::to_string(c.adapter), DescriptorValue(path, "adapter"));
      EXPECT_STREQ(path.c_str(), opened.created);
   }

   // A child made with 0x40000 marks its parent as not deletable.
   KopiFileOptions options = Destination(64, KOPI_DISK_QUENFS | 0x40000);
   options.parentPath = parent.data();
   {
      Opened child(&deltaDskFileOps, _dir / "child.vmdk", options);
      ASSERT_EQ(KOPI_SUCCESS, child.result);
   }
   // The mark is written into the parent's own metadata, so creating a child changes the parent
   // disk.
   std::vector<std::pair<std::string, std::string>> metadata = ReadDisk(parent).metadata;
   EXPECT_NE(metadata.end(),
             std::find(metadata.begin(), metadata.end(), std::make_pair(std::string("deletable"),
                                                                        std::string("false"))));

   // A name that is taken: each way of saying so, with 0x20, tries "_0"
   // and then "_1"; without it the open fails.
   for (uint32_t kind : {0u, 0x400u, 0x8u}) {
      SCOPED_TRACE(kind);
      // Each kind gets a directory of its own, so that the suffixes start again from "_0".
      TrevaloTesting::TempDir dir;
      std::string path = dir / "taken.vmdk";
      ASSERT_TRUE(MakeDisk(path, 8, {}));
      std::vector<std::string> names;
      for (int i = 0; i < 2; i++) {
         // The same name is asked for twice. The first open finds it taken and makes "_0"; the
         // second finds both taken and makes "_1". The result in created is how a caller learns
         // the real name.
         Opened opened(&dskFileOps, path, Destination(8, kind | KOPI_DISK_RENAME_ON_CONFLICT));
         ASSERT_EQ(KOPI_SUCCESS, opened.result);
         names.push_back(opened.created);
      }
      EXPECT_EQ((std::vector<std::string>{dir / "taken_0.vmdk", dir / "taken_1.vmdk"}), names);
      TrevaloTesting::BaseLogCapture log;
      log.Clear();
      Opened refused(&dskFileOps, path, Destination(8, kind));
      // Only the failure is checked, not its code; the log line must still name the path that was
      // asked for.
      EXPECT_NE(KOPI_SUCCESS, refused.result);
      EXPECT_TRUE(log.Contains("Failed to create disk " + path + ": "));
   }
   // Overwrite deletes the disk that is there; a failed open removes what it made.
   std::string path = _dir / "again.vmdk";
   ASSERT_TRUE(MakeDisk(path, 8, {{0, Sectors(1, 'o')}}));
   // Makes the size query after the create fail once, so the open has to undo a disk it has
   // already made.
   standIn.FailNext("GetSize", 1);
   Opened failed(&dskFileOps, path, Destination(16, KOPI_FLAG_OVERWRITE));
   EXPECT_EQ(KOPI_DISKLIB_ERROR, failed.result);
   // Nothing is left at the path: overwriting had already removed the old disk, and the failed
   // open removed the new one. The old content does not come back when such an open fails.
   EXPECT_NE(0, access(path.c_str(), F_OK));
   {
      Opened rewritten(&dskFileOps, path, Destination(16, KOPI_FLAG_OVERWRITE));
      ASSERT_EQ(KOPI_SUCCESS, rewritten.result);
   }
   // The new disk has 16 sectors and the old "o" sector is gone: overwriting replaces the disk and
   // does not reuse it.
   EXPECT_EQ(std::string(16 * 512, '\0'), ReadDisk(path).sectors);
}

// A put of a disk with the grain flag sends the caller's grain when it is
// in 8..2048, else the local disk's (that of a space-efficient sparse one),
// else 0.
TEST_F(KopiDisk, APutSendsTheCallersGrainElseTheDisks) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   std::string seSparse = _dir / "se.vmdk";
   KopiFileOptions made = {};
   // A disk with a grain of its own, 32, which the out-of-range cases fall back to.
   made.flags = KOPI_DISK_QUENFS | KOPI_FLAG_GRAIN;
   made.grainSize = 32;
   ASSERT_TRUE(MakeDisk(seSparse, 64, {{0, Sectors(1, 's')}}, {}, &made));
   std::string plain = _dir / "plain.vmdk";
   ASSERT_TRUE(MakeDisk(plain, 64, {{0, Sectors(1, 'p')}}));
   // Both ends of the range count as valid: 8 and 2048 are sent as given. 4096 and 0 are outside,
   // so the first disk sends its own 32, while the plain one has no such grain and sends 0.
   const struct {
      std::string path;
      uint32_t grain;
      const char* sent;
   } cases[] = {
       {seSparse, 512, "512"}, {seSparse, 8, "8"}, {seSparse, 4096, "32"},
       {seSparse, 0, "32"},    {plain, 2048, "2048"}, {plain, 4096, "0"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.path + " " + std::to_string(c.grain));
      KopiTesting::MemoryNet net;
      // The peer's answer is queued before the put starts, so the put finishes without anyone at
      // the other end.
      net.input = KopiTesting::Message(KOPI_PUTFILE_DONE, {});
      KopiSession* session = KopiTesting::MemorySession(&net);
      KopiPutOptions options = {};
      options.fileType = KOPI_FILE_DISK;
      options.flags = KOPI_FLAG_GRAIN;
      options.grainSize = c.grain;
      ASSERT_EQ(KOPI_SUCCESS,
                Kopi_PutFileEx(session, c.path.c_str(), "/d", &options, nullptr, nullptr));
      std::string field = c.sent;
      // The grain travels as text in a field of fixed size, filled up with zero bytes.
      field.resize(KOPI_GRAIN_TEXT_SIZE, '\0');
      // The field comes after the message and 3 more bytes, the length of "/d" with its closing
      // zero. A longer remote path would need another offset.
      EXPECT_EQ(field, net.output.substr(KOPI_MESSAGE_SIZE + 3, KOPI_GRAIN_TEXT_SIZE));
      // Frees the session while the net it was made over still exists, once in each round.
      Kopi_FreeSession(session);
   }
}

struct Percentages {
   std::vector<int> seen;
   // Notes each percentage and returns true so that the clone goes on. The data pointer must be a
   // Percentages that outlives the clone.
   static bool Record(void* data, int percent) {
      static_cast<Percentages*>(data)->seen.push_back(percent);
      return true;
   }
};

// Which clone entry the flags choose; the raw-device copy; the progress
// of clones.
TEST_F(KopiDisk, ClonesAsTheFlagsSay) {
   std::string source = _dir / "source.vmdk";
   std::string parent = _dir / "parent.vmdk";
   struct Case {
      std::string variant;
      bool delta;
      uint32_t flags;
      const char* createdBy;  // null: not supported
      const char* arguments;
   };
   // The third argument of CloneQUENFSEx2 is the flags themselves: 0x8 + 0x80 + 0x4000 is 16520.
   // The second follows the disk kind: 1 with 0x80, 4 with 0x40, 3 with neither. The grain is 32
   // only with 0x4000, else 0. "bare" lacks the newer entries and falls back to ones that take
   // fewer arguments. A delta clone without 0x8 has no entry at all.
   const Case cases[] = {
       {"", false, 0x40, "CloneTwoGBFlat", "2,1"},
       {"", false, 0x40 | 0x80, "CloneTwoGBFlat", "2,0"},
       {"", false, 0, "CloneTwoGBSparse", "2,128"},
       {"", false, 0x8 | 0x80 | 0x4000, "CloneQUENFSEx2", "2,1,16520,32,1,gold"},
       {"", false, 0x8 | 0x40, "CloneQUENFSEx2", "2,4,72,0,1,gold"},
       {"", false, 0x8, "CloneQUENFSEx2", "2,3,8,0,1,gold"},
       {"bare", false, 0x8 | 0x80, "CloneQUENFS", "2,gold"},
       {"", true, 0x8 | 0x4000, "CloneChildQUENFSExt", "2,16392,32,gold"},
       {"bare", true, 0x8, "CloneChildQUENFS", "2,gold"},
       {"", true, 0, nullptr, ""},
       {"minimal", false, 0, nullptr, ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.variant + " " + std::to_string(c.flags));
      StandIn standIn(Lib(c.variant));
      // For "minimal" to work, a case before it must have left its source and parent disks in the
      // directory.
      ASSERT_TRUE(standIn.Loaded());
      // The minimal library makes no disks: it works on the last case's.
      if (c.variant != "minimal") {
         // A disk may also have a ".data" file beside it; both go, so that each case starts from
         // freshly made disks.
         for (const std::string& path : {source, parent}) {
            std::filesystem::remove(path);
            std::filesystem::remove(path + ".data");
         }
         ASSERT_TRUE(MakeDisk(parent, 300, {{0, Sectors(300, 'p')}}));
         KopiFileOptions childOptions = {};
         childOptions.flags = KOPI_DISK_QUENFS;
         childOptions.parentPath = parent.data();
         // The source is itself a child, so it can be opened through either table: as a delta
         // disk, or as a whole disk with the parent's sectors showing through.
         ASSERT_TRUE(MakeDisk(source, 300, {{10, Sectors(5, 's')}}, {}, &childOptions));
      }
      std::string copy = _dir / "copy.vmdk";
      // The clone options carry no overwrite flag, so the copy of the case before has to go first.
      std::filesystem::remove(copy);
      const KopiFileOps* ops = c.delta ? &deltaDskFileOps : &dskFileOps;
      Opened opened(ops, source, Source());
      ASSERT_EQ(KOPI_SUCCESS, opened.result);
      KopiFileOptions options = {};
      options.flags = c.flags;
      options.grainSize = 32;
      options.storagePolicy = "gold";
      Percentages percentages;
      int32_t code = ops->clone(opened.file, copy.c_str(), &options, Percentages::Record,
                                &percentages);
      if (c.createdBy == nullptr) {
         EXPECT_EQ(KOPI_NOT_SUPPORTED, code);
         // The unsupported clones leave no copy to look at. The source is still closed as the loop
         // body ends.
         continue;
      }
      ASSERT_EQ(KOPI_SUCCESS, code);
      EXPECT_EQ(c.createdBy, DescriptorValue(copy, "createdBy"));
      EXPECT_EQ(c.arguments, DescriptorValue(copy, "arguments"));
      // Holds for both kinds of clone: a whole copy contains the parent's sectors, and a child
      // copy shows them through its parent.
      EXPECT_TRUE(ReadDisk(copy).sectors == ReadDisk(source).sectors);
      // Each percentage reaches the caller once.
      ASSERT_FALSE(percentages.seen.empty());
      EXPECT_EQ(100, percentages.seen.back());
      // Looks for two equal neighbours: progress that does not change the percentage must not
      // reach the callback again.
      EXPECT_TRUE(std::adjacent_find(percentages.seen.begin(), percentages.seen.end()) ==
                  percentages.seen.end());
   }

   // A raw-device mapping: the source disk closes, the copy has its id and uuid.
   StandIn standIn(Lib());
   ASSERT_TRUE(MakeDisk(source + "2", 16, {}, {{"uuid", "60 00 c2 9a"}}));
   uint32_t sourceId = ReadDisk(source + "2").contentId;
   Opened opened(&dskFileOps, source + "2", Source());
   ASSERT_EQ(KOPI_SUCCESS, opened.result);
   std::string device = "/quenfs/devices/disks/naa.7";
   KopiFileOptions options = {};
   options.flags = KOPI_DISK_QUENFS | KOPI_DISK_RAW_DEVICE;
   options.rawDevicePath = device.data();
   std::string copy = _dir / "rdm.vmdk";
   ASSERT_EQ(KOPI_SUCCESS, dskFileOps.clone(opened.file, copy.c_str(), &options, nullptr, nullptr));
   // The library disk is closed by the clone, but the file object lives on, so Disk() may still be
   // used and the close further down still succeeds.
   EXPECT_FALSE(opened.Disk()->opened);
   EXPECT_EQ("CreateRDM", DescriptorValue(copy, "createdBy"));
   KopiDiskTesting::DiskContent made = ReadDisk(copy);
   EXPECT_EQ(sourceId, made.contentId);
   EXPECT_NE(made.metadata.end(),
             std::find(made.metadata.begin(), made.metadata.end(),
                       std::make_pair(std::string("uuid"), std::string("60 00 c2 9a"))));
   EXPECT_EQ(KOPI_SUCCESS, opened.Close());

   // A clone progress of maximum 0 cancels.
   EXPECT_FALSE(KopiFileDskProgressCb(nullptr, 1, 0));
}

// Counts the calls as well as keeping the last code, so the test can tell that each request
// completes exactly once. The code starts at -1 so that a callback that never ran does not look
// like one that brought a result.
struct Completion {
   int calls = 0;
   int32_t code = -1;
   static int32_t Record(void* data, int32_t code, int32_t) {
      Completion* completion = static_cast<Completion*>(data);
      completion->calls++;
      completion->code = code;
      return code;
   }
};

TEST_F(KopiDisk, PositionalAccessInfoAndStat) {
   StandIn standIn(Lib());
   ASSERT_TRUE(standIn.Loaded());
   std::string path = _dir / "positional.vmdk";
   ASSERT_TRUE(MakeDisk(path, 32, {{4, Sectors(1, 'q')}}));
   // A destination of size 0 opens the disk that is there instead of creating one: the reads below
   // find the "q" sector MakeDisk wrote.
   Opened opened(&dskFileOps, path, Destination(0));
   ASSERT_EQ(KOPI_SUCCESS, opened.result);
   std::string buffer(1024, '\0');
   Completion done;
   // Offset and size are in bytes: 2048 is sector 4, and 1024 bytes cover sectors 4 and 5, of
   // which only the first was written.
   EXPECT_EQ(KOPI_SUCCESS, dskFileOps.pread(opened.file, buffer.data(), 1024, 4 * 512,
                                            Completion::Record, &done));
   EXPECT_EQ(1, done.calls);
   EXPECT_EQ(KOPI_SUCCESS, done.code);
   EXPECT_EQ(Sectors(1, 'q') + Sectors(1, '\0'), buffer);
   std::string data = Sectors(2, 'w');
   EXPECT_EQ(KOPI_SUCCESS, dskFileOps.pwrite(opened.file, data.data(), 1024, 512,
                                             Completion::Record, &done));
   EXPECT_EQ(2, done.calls);
   standIn.FailNext("Read", 1);
   // The failed read still returns KOPI_SUCCESS, and the error comes only through the callback. A
   // caller must look at the code given there and not just at the return value.
   EXPECT_EQ(KOPI_SUCCESS, dskFileOps.pread(opened.file, buffer.data(), 512, 0,
                                            Completion::Record, &done));
   EXPECT_EQ(KOPI_DISKLIB_ERROR, done.code);
   TrevaloTesting::BaseLogCapture log;
   log.Clear();
   // A byte offset or size that is no multiple of 512 is refused, both by the return value and
   // through the callback. That is why five calls are counted below: two good ones, one failed
   // read and these two.
   EXPECT_EQ(KOPI_INVALID_ARGUMENT, dskFileOps.pread(opened.file, buffer.data(), 512, 100,
                                                     Completion::Record, &done));
   EXPECT_EQ(KOPI_INVALID_ARGUMENT, dskFileOps.pwrite(opened.file, data.data(), 100, 0,
                                                      Completion::Record, &done));
   EXPECT_EQ(5, done.calls);
   EXPECT_TRUE(log.Contains("KopiFileDskPread: offset 100 is not sector aligned\n"));
   EXPECT_TRUE(log.Contains("KopiFileDskPwrite: size 100 is not sector aligned\n"));

   uint64_t size = 0;
   uint64_t used = 0;
   EXPECT_EQ(KOPI_SUCCESS, dskFileOps.stat(opened.file, &size, &used));
   EXPECT_EQ(32u * 512, size);
   // The space used is counted in whole grains. All the written sectors fall into the first grain
   // of 128, so a disk of 32 sectors uses more than its size.
   EXPECT_EQ(128u * 512, used);
   KopiFileInfo info = {};
   EXPECT_EQ(KOPI_SUCCESS, dskFileOps.info(opened.file, &info));
   EXPECT_EQ(2u, info.kind);
   EXPECT_EQ(opened.Disk()->disk, dskFileOps.underlying(opened.file));
   int32_t code = 0;
   // Asking without a file gives a fixed text and not a crash, so the text of a failed open can be
   // asked for with the null file it leaves.
   EXPECT_STREQ("File not open", dskFileOps.errorText(nullptr, &code));
   EXPECT_STREQ("Stand-in: not found", dskFileOps.codeText(25));
   EXPECT_EQ(KOPI_SUCCESS, opened.Close());
   ASSERT_EQ(KOPI_SUCCESS, dskFileOps.deleteFile(path.c_str()));
   // The second delete shows that the first one removed the disk: a missing disk is reported as
   // such and not taken for success.
   EXPECT_EQ(KOPI_FILE_MISSING, dskFileOps.deleteFile(path.c_str()));
}

}  // namespace
