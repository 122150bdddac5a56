// Disks put to and got back from a simulated host (testing/hostsim) over the
// check tool's kind of session, with the disk library's stand-in on this
// side; hostsim's own decoder (diskBlocks.py) tells what the blocks that
// reached the host say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/kopilib/kopiDiskTesting.h"
#include "lib/kopilib/kopiHostTesting.h"
#include "lib/kopilib/kopiTesting.h"
#include "testing/baseLogCapture.h"
#include "testing/configDir/runProgram.h"
#include "testing/tempDir.h"

namespace {

using KopiDiskTesting::DiskContent;
using KopiDiskTesting::MakeDisk;
using KopiDiskTesting::ReadDisk;
using KopiDiskTesting::Sectors;
using KopiDiskTesting::StandIn;
using KopiTesting::Opened;
using TrevaloTesting::HostSim;
using TrevaloTesting::SimHost;

const char kSetup[] =
    R"({"hosts": [{"name": "h", "sessions": ["s0", "s1", "s2", "s3", "s4"], "dirs": ["disks"]}]})";

// What hostsim's decoder says of a disk the host stored, and the disk's
// bytes it puts together.
struct Decoded {
   std::string summary;
   std::string image;
};

// The image argument is a path the script writes and this function reads back, so a second call
// with the same path replaces the first image. A failed script is recorded with EXPECT, since
// gtest's ASSERT macros can't be used in a function that returns a value; the caller then compares
// whatever was printed.
Decoded Decode(const std::string& stored, const std::string& image) {
   TrevaloTesting::ChildResult result = TrevaloTesting::RunProgram(
       {"/usr/bin/python3", TREVALO_SOURCE_DIR "/testing/hostsim/diskBlocks.py", "summary",
        stored, image});
   EXPECT_TRUE(result.Exited(0)) << result.out << result.err;
   return {result.out, KopiTesting::ReadFile(image)};
}

// A stored disk for the host to send, made by hostsim's encoder from a
// JSON layout of its blocks.
void Store(const std::string& stored, const std::string& layoutJson, const std::string& scratch) {
   // The layout goes through a scratch file because the script takes a path. The ASSERT below
   // needs a void function and leaves only Store when it fails, so the calling test carries on.
   KopiTesting::WriteFile(scratch, layoutJson);
   TrevaloTesting::ChildResult result = TrevaloTesting::RunProgram(
       {"/usr/bin/python3", TREVALO_SOURCE_DIR "/testing/hostsim/diskBlocks.py", "store", stored,
        scratch});
   ASSERT_TRUE(result.Exited(0)) << result.err;
}

// Lower case without leading zeros, the form the content IDs have in the decoder's summary: 255
// gives "ff". Eight digits and the terminator are the longest result, so the buffer has room.
std::string Hex(uint32_t id) {
   char text[16];
   snprintf(text, sizeof text, "%x", id);
   return text;
}

// Compares name and value as a pair, so a name held with a different value counts as absent.
bool HasEntry(const DiskContent& disk, const std::string& name, const std::string& value) {
   return std::find(disk.metadata.begin(), disk.metadata.end(), std::make_pair(name, value)) !=
          disk.metadata.end();
}

class KopiDiskOverAuthd : public ::testing::Test {
protected:
   static void SetUpTestSuite() { CnxTesting::LoadOpenssl(); }
   void SetUp() override {
      const int32_t timeouts[7] = {-1, -1, -1, -1, 0, 0, 0};
      ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
      // Created per test, so its destructor puts back the default grain before the next test makes
      // disks. A failed ASSERT in SetUp keeps the test body from running.
      _standIn = std::make_unique<StandIn>(
          KopiDiskTesting::StandInPath(TREVALO_BINARY_DIR));
      ASSERT_TRUE(_standIn->Loaded());
   }

   // A failure is recorded with its error text but the result is still returned, so callers check
   // ok themselves before using the session.
   Opened Open(const SimHost& host, const std::string& session) {
      Opened opened = KopiTesting::OpenToolSession(host, session, &_cancel);
      EXPECT_TRUE(opened.ok) << opened.errorText;
      return opened;
   }

   // A member and not a local of Open, so the address handed over stays valid after Open returns.
   // No test here changes it from 0.
   uint8_t _cancel = 0;
   std::unique_ptr<StandIn> _standIn;
   TrevaloTesting::TempDir _dir;
};

TEST_F(KopiDiskOverAuthd, WholeDisksGoUpAsRunsAndComeBackTheSame) {
   HostSim sim(kSetup);
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   Opened opened = Open(host, "s0");
   ASSERT_TRUE(opened.ok);

   std::string pattern;
   // The bytes repeat every 256 and are mostly non-zero, so none of the 100 sectors is wholly zero
   // and the stretch can travel as a single data run.
   for (int i = 0; i < 100 * 512; i++) pattern += static_cast<char>(i * 7 + 1);
   std::string single = Sectors(1, '\0');
   single[300] = 1;
   std::string source = _dir / "source.vmdk";
   ASSERT_TRUE(MakeDisk(source, 4096, {{100, single}, {2000, pattern}}, {{"uuid", "60 00 c2 11"}}));
   // Read once the disk is finished and closed, so the content ID and bytes are those the put will
   // find.
   DiskContent original = ReadDisk(source);
   ASSERT_TRUE(original.ok);

   ASSERT_EQ(KOPI_SUCCESS, Kopi_PutFile(opened.session, source.c_str(), "/disks/a.vmdk",
                                        KOPI_FILE_DISK, KOPI_FLAG_OVERWRITE, nullptr, nullptr));
   // The runs add up to the disk: 64+36 zeros reach sector 100, one data sector follows, 29*64+43
   // = 1899 zeros lead from 101 to 2000, 100 data sectors reach 2100, and 31*64+12 = 1996 zeros
   // end at 4096. The size line is 4096*512 = 2097152 bytes.
   Decoded decoded = Decode(host.root + "/disks/a.vmdk", _dir / "image");
   // A lone non-zero byte travels as a data run of one sector; zeros as runs
   // of at most 64.
   EXPECT_EQ("put 2 2097152 -\n"
             "metadata adapterType=2 virtualHWVersion=4 uuid=60 00 c2 11 kopiSourceCID=" +
                 Hex(original.contentId) +
                 "\n"
                 "runs Z64 Z36 D1 Z64*29 Z43 D100 Z64*31 Z12\n"
                 "sectors 4096\n",
             decoded.summary);
   // Compared inside EXPECT_TRUE so that a mismatch doesn't print two images of two megabytes.
   EXPECT_TRUE(decoded.image == original.sectors);

   std::string back = _dir / "back.vmdk";
   ASSERT_EQ(KOPI_SUCCESS, Kopi_GetFile(opened.session, "/disks/a.vmdk", back.c_str(),
                                        KOPI_FILE_DISK, 0, nullptr, nullptr, nullptr, nullptr));
   DiskContent copy = ReadDisk(back);
   EXPECT_TRUE(copy.sectors == original.sectors);
   // The source's content ID travels as the kopiSourceCID entry. The get applies it to the new
   // disk as its content ID, and the entry itself must not turn up in the copy's metadata.
   EXPECT_EQ(original.contentId, copy.contentId);
   EXPECT_TRUE(HasEntry(copy, "uuid", "60 00 c2 11"));
   EXPECT_FALSE(HasEntry(copy, "kopiSourceCID", Hex(original.contentId)));
   Kopi_FreeSession(opened.session);
}

TEST_F(KopiDiskOverAuthd, ZeroDisksAndMetadataOnly) {
   HostSim sim(kSetup);
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   Opened opened = Open(host, "s0");
   ASSERT_TRUE(opened.ok);
   std::string source = _dir / "zero.vmdk";
   ASSERT_TRUE(MakeDisk(source, 2048, {}));
   uint32_t id = ReadDisk(source).contentId;

   ASSERT_EQ(KOPI_SUCCESS, Kopi_PutFile(opened.session, source.c_str(), "/disks/zero.vmdk",
                                        KOPI_FILE_DISK, KOPI_FLAG_OVERWRITE, nullptr, nullptr));
   // An empty disk still has its zeros described in full: 2048 sectors are 32 runs of 64.
   EXPECT_EQ("put 2 1048576 -\n"
             "metadata adapterType=2 virtualHWVersion=4 kopiSourceCID=" +
                 Hex(id) +
                 "\n"
                 "runs Z64*32\n"
                 "sectors 2048\n",
             Decode(host.root + "/disks/zero.vmdk", _dir / "image").summary);

   // With KOPI_DISK_METADATA_ONLY the size and metadata are the same as above but no run follows,
   // hence "sectors 0".
   ASSERT_EQ(KOPI_SUCCESS,
             Kopi_PutFile(opened.session, source.c_str(), "/disks/meta.vmdk", KOPI_FILE_DISK,
                          KOPI_FLAG_OVERWRITE | KOPI_DISK_METADATA_ONLY, nullptr, nullptr));
   EXPECT_EQ("put 2 1048576 -\n"
             "metadata adapterType=2 virtualHWVersion=4 kopiSourceCID=" +
                 Hex(id) +
                 "\n"
                 "sectors 0\n",
             Decode(host.root + "/disks/meta.vmdk", _dir / "image").summary);
   Kopi_FreeSession(opened.session);
}

TEST_F(KopiDiskOverAuthd, DeltaDisksTravelAsTheirChunks) {
   HostSim sim(kSetup);
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   Opened opened = Open(host, "s0");
   ASSERT_TRUE(opened.ok);
   // Has to come before the disks are made, since the grain applies to disks created afterwards.
   // With 16 sectors, two small writes far apart fall into separate chunks.
   _standIn->SetGrainSectors(16);
   std::string parent = _dir / "parent.vmdk";
   ASSERT_TRUE(MakeDisk(parent, 256, {{0, Sectors(256, 'p')}}));
   std::string child = _dir / "child.vmdk";
   KopiFileOptions childOptions = {};
   // The child is created over the local parent, so reading it gives 'p' wherever it has no data
   // of its own. The parent string must outlive the MakeDisk call, as the options hold only a
   // pointer into it.
   childOptions.flags = KOPI_DISK_QUENFS;
   childOptions.parentPath = parent.data();
   ASSERT_TRUE(MakeDisk(child, 256, {{20, Sectors(4, 'x')}, {200, Sectors(1, 'y')}}, {},
                        &childOptions));
   DiskContent original = ReadDisk(child);
   uint32_t parentId = ReadDisk(parent).contentId;

   KopiPutOptions options = {};
   options.fileType = KOPI_FILE_DELTA_DISK;
   options.flags = KOPI_FLAG_OVERWRITE;
   // This is the parent's path on the host, unrelated to the local parent file. The put records it
   // in the stored disk's first line, and succeeds although this test stores nothing there.
   options.parentPath = "/disks/base.vmdk";
   ASSERT_EQ(KOPI_SUCCESS, Kopi_PutFileEx(opened.session, child.c_str(), "/disks/delta.vmdk",
                                          &options, nullptr, nullptr));
   Decoded decoded = Decode(host.root + "/disks/delta.vmdk", _dir / "image");
   // A write marks its whole grain: sector 20 lies in chunk 20/16 = 1, sectors 16 to 31, and
   // sector 200 in chunk 12, sectors 192 to 207. The rest isn't sent, and "sectors 0" counts runs,
   // which a delta disk has none of. Both the child's and its parent's content IDs go along.
   EXPECT_EQ("put 3 131072 /disks/base.vmdk\n"
             "metadata adapterType=2 virtualHWVersion=4 kopiSourceCID=" +
                 Hex(original.contentId) + " kopiSourceParentCID=" + Hex(parentId) +
                 "\n"
                 "chunks 16+16\n"
                 "chunks 192+16\n"
                 "sectors 0\n",
             decoded.summary);
   // The chunks hold the child's sectors, the parent's around what it wrote.
   EXPECT_TRUE(decoded.image.substr(16 * 512, 16 * 512) == original.sectors.substr(16 * 512, 16 * 512));
   EXPECT_TRUE(decoded.image.substr(192 * 512, 16 * 512) ==
               original.sectors.substr(192 * 512, 16 * 512));

   // Got back into a disk of its own: the chunks arrive, and the parent
   // check reports that this disk has not got that parent.
   std::string back = _dir / "back.vmdk";
   TrevaloTesting::BaseLogCapture log;
   log.Clear();
   ASSERT_EQ(KOPI_SUCCESS,
             Kopi_GetFile(opened.session, "/disks/delta.vmdk", back.c_str(),
                          KOPI_FILE_DELTA_DISK, 0, nullptr, nullptr, nullptr, nullptr));
   // The mismatch is only logged; the get above still returned success.
   EXPECT_TRUE(log.Contains("KopiFileDskClose: Parent CID mismatch.\n"));
   DiskContent copy = ReadDisk(back);
   EXPECT_TRUE(copy.sectors.substr(16 * 512, 16 * 512) == original.sectors.substr(16 * 512, 16 * 512));
   // The child reads 'p' here through its parent, but these sectors were never sent, so the copy
   // without a parent has zeros.
   EXPECT_EQ(std::string(16 * 512, '\0'), copy.sectors.substr(0, 16 * 512));
   EXPECT_EQ(original.contentId, copy.contentId);
   Kopi_FreeSession(opened.session);
}

// Records the name reported for a finished get in the vector passed as data, with "" standing for
// a null name, so an unexpected null shows up in the comparison.
bool KeepCreated(const char* created, void* data) {
   static_cast<std::vector<std::string>*>(data)->push_back(created != nullptr ? created : "");
   return true;
}

TEST_F(KopiDiskOverAuthd, ATakenLocalNameGetsACounter) {
   HostSim sim(kSetup);
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   Opened opened = Open(host, "s0");
   ASSERT_TRUE(opened.ok);
   std::string source = _dir / "source.vmdk";
   ASSERT_TRUE(MakeDisk(source, 64, {{1, Sectors(1, 'z')}}));
   ASSERT_EQ(KOPI_SUCCESS, Kopi_PutFile(opened.session, source.c_str(), "/disks/a.vmdk",
                                        KOPI_FILE_DISK, 0, nullptr, nullptr));
   std::vector<std::string> created;
   for (int i = 0; i < 2; i++) {
      // The local target is the put's own source file, so its name is taken from the start. The
      // first get ends up at source_0; the second finds that taken too and moves on to source_1.
      // The counter goes before the extension.
      ASSERT_EQ(KOPI_SUCCESS,
                Kopi_GetFile(opened.session, "/disks/a.vmdk", source.c_str(), KOPI_FILE_DISK,
                             KOPI_DISK_RENAME_ON_CONFLICT, KeepCreated, &created, nullptr,
                             nullptr));
   }
   EXPECT_EQ((std::vector<std::string>{_dir / "source_0.vmdk", _dir / "source_1.vmdk"}), created);
   // The original must still be readable and equal to the copy, so the renaming get has left it
   // alone.
   EXPECT_TRUE(ReadDisk(_dir / "source_1.vmdk").sectors == ReadDisk(source).sectors);
   // Without the flag the get fails and leaves nothing behind.
   EXPECT_NE(KOPI_SUCCESS, Kopi_GetFile(opened.session, "/disks/a.vmdk", source.c_str(),
                                        KOPI_FILE_DISK, 0, nullptr, nullptr, nullptr, nullptr));
   EXPECT_NE(0, access((_dir / "source_2.vmdk").c_str(), F_OK));
   Kopi_FreeSession(opened.session);
}

// Blocks from a host that would write past the sector buffer, the block or
// the disk fail the get, and the disk made for it goes again.
TEST_F(KopiDiskOverAuthd, OversizedBlocksFromTheHostAreRefused) {
   HostSim sim(kSetup);
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   struct Case {
      const char* what;
      std::string blocks;
   };
   const std::string meta = R"({"metadata": [["uuid", "u"]]})";
   // The disk below has 524288/512 = 1024 sectors, which sixteen runs of 64 fill exactly. The
   // seventeenth is the first to go past the end, though its own length is one the client sends
   // itself.
   std::string seventeenZeroRuns = "[64, null]";
   for (int i = 0; i < 16; i++) seventeenZeroRuns += ", [64, null]";
   // The 600-sector runs would fit on the 1024-sector disk, so it is the length of a single run
   // that must be refused there, not the position where it ends.
   const Case cases[] = {
       {"a zero run of 600 sectors", meta + R"(, {"runs": [[600, null]]})"},
       {"a data run of 600 sectors",
        meta + R"(, {"raw": "2143658700000000785634125882000000)" + std::string(1024, '7') +
            R"("})"},
       {"zero runs past the disk", meta + R"(, {"runs": [)" + seventeenZeroRuns + "]}"},
       {"a run cut by the block", meta + R"(, {"raw": "2143658700000000785634120280000000"})"},
       {"a metadata name longer than its text",
        R"({"raw": "2143658701000000efbeadde0500000002000000616263007600efbeadde0000000000000000"})"},
   };
   int session = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Overwrites the same host file for the next case, so the get below sees only this case's
      // blocks.
      Store(host.root + "/disks/bad.vmdk",
            R"({"type": 2, "size": 524288, "blocks": [)" + c.blocks + "]}", _dir / "layout.json");
      Opened opened = Open(host, "s" + std::to_string(session++));
      ASSERT_TRUE(opened.ok);
      std::string local = _dir / "bad.vmdk";
      EXPECT_EQ(KOPI_FILE_ERROR,
                Kopi_GetFile(opened.session, "/disks/bad.vmdk", local.c_str(), KOPI_FILE_DISK, 0,
                             nullptr, nullptr, nullptr, nullptr));
      // The removal also matters to the next case, which uses the same local path without a rename
      // flag: a leftover file would make that get fail for the wrong reason.
      EXPECT_NE(0, access(local.c_str(), F_OK));
      Kopi_FreeSession(opened.session);
   }
}

}  // namespace
