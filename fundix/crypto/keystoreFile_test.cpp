/*
 * Checks the section format of keystore files from both sides: bytes laid out by hand are read
 * through the library, and what the library writes is compared with such bytes. Section, PutInt
 * and Concat build them without the library's writer, so a mistake that reader and writer share
 * would still show. The file tests use one path in the fixture's directory, and Entries tells
 * whether a write left anything else beside it. The later tests go down to the blob and chain
 * records held inside a section, then up to whole lists of chains.
 */
#include "fundix/crypto/keystoreFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fundix/crypto/certificateImpl.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/cryptoTesting.h"
#include "fundix/crypto/keyStoreImpl.h"
#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"

namespace {

using namespace Fundix;
using CryptoTesting::BlobBytes;
using CryptoTesting::ChainBytes;
using namespace Fundix::Crypto;
using Bytes = std::vector<uint8_t>;
using TrevaloTesting::ReadFileBytes;
using TrevaloTesting::WriteFileBytes;

// Appends four bytes, low byte first: 11 gives 0B 00 00 00 and -1 gives FF FF FF FF. The cast to
// uint32_t comes before the shift because right-shifting a negative signed value is
// implementation-defined before C++20.
void PutInt(Bytes& bytes, int32_t value) {
   for (int i = 0; i < 4; i++)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// A section as the format lays it out: the name, NULs up to 256 bytes (or
// the given filler after the NUL), the length and the data.
Bytes Section(const std::string& name, const Bytes& data, uint8_t filler = 0) {
   // The name has to be at most 255 bytes, since resize would cut a longer one and its NUL with
   // it. A name of 21 bytes is followed by one NUL and 234 filler bytes.
   Bytes bytes(name.begin(), name.end());
   bytes.push_back(0);
   bytes.resize(kSectionNameSize, filler);
   PutInt(bytes, static_cast<int32_t>(data.size()));
   bytes.insert(bytes.end(), data.begin(), data.end());
   return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
   Bytes all;
   for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
   return all;
}

class KeystoreFileTest : public testing::Test {
protected:
   std::string Path() { return _dir / "store.ks"; }
   // The iteration order of a directory is unspecified, so a caller can compare the result
   // directly only when it expects one name or none.
   std::vector<std::string> Entries() {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(_dir.Path())) {
         names.push_back(entry.path().filename().string());
      }
      return names;
   }

   // gtest builds a new fixture for each test. The checks on Entries count on this directory
   // holding nothing but what the test itself put there.
   TrevaloTesting::TempDir _dir;
};

// A certificate section holding a chain of one certificate whose bytes are
// AA BB CC: 271 bytes.
const Bytes kWorkedExample = [] {
   Bytes bytes(256, 0);
   // The name is spelled out instead of taken from kCertificateSection, so a change to that
   // constant makes the test fail rather than change the expected bytes too.
   std::string name = "--BEGIN CERTIFICATE--";
   std::copy(name.begin(), name.end(), bytes.begin());
   // Three nested lengths: the blob is 3 bytes, the chain is 7 (a 4-byte blob length and the 3
   // bytes), and the section data is 11 (a 4-byte chain total and those 7). With the 256-byte name
   // and the 4-byte section length that makes 271.
   Bytes tail = {0x0B, 0, 0, 0, 0x07, 0, 0, 0, 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC};
   bytes.insert(bytes.end(), tail.begin(), tail.end());
   return bytes;
}();

TEST_F(KeystoreFileTest, TheWorkedExampleBothWays) {
   ASSERT_EQ(kWorkedExample.size(), 271u);
   // Writing needs a file that exists, so the test starts from an empty one.
   WriteFileBytes(Path(), {});
   const uint8_t der[] = {0xAA, 0xBB, 0xCC};
   Ref<CertificateImpl> certificate = new CertificateImpl(der, 3);
   certificate->WriteKeystore(Path());
   EXPECT_EQ(ReadFileBytes(Path()), kWorkedExample);

   WriteFileBytes(Path(), kWorkedExample);
   Ref<CertificateReadWrite> reader;
   GetCertificateReadWrite(KEYSTORE_FILE, reader);
   Ref<Certificate> chain;
   reader->Read(Path(), "ignored", chain);
   EXPECT_EQ(ChainBytes(chain.Get()), (std::vector<Bytes>{{0xAA, 0xBB, 0xCC}}));
}

TEST_F(KeystoreFileTest, AWrittenSectionGoesLastAndReplacesEverySectionOfItsName) {
   // The filler 0x55 stands after the name's NUL. It shows that a rewrite copies the sections it
   // keeps as raw bytes instead of building their headers again.
   Bytes key = Section(kPrivateKeySection, {4, 0, 0, 0, 1, 2, 3, 4}, 0x55);
   Bytes trusted = Section(kTrustedCertificatesSection, {});
   Bytes oldCertificate = Section(kCertificateSection, {0, 0, 0, 0});
   Bytes second = Section(kCertificateSection, {4, 0, 0, 0, 0, 0, 0, 0});
   WriteFileBytes(Path(), Concat({key, oldCertificate, trusted, second}));

   // The first section of a name is the one read.
   Bytes data;
   ASSERT_TRUE(ReadKeystoreSection(Path(), kCertificateSection, data));
   EXPECT_EQ(data, (Bytes{0, 0, 0, 0}));
   // A name has to match whole and in letter case; a prefix of a stored name finds nothing. A miss
   // also empties the output, which still held four bytes from the read before.
   EXPECT_FALSE(ReadKeystoreSection(Path(), "--BEGIN CERTIFICATE", data));
   EXPECT_FALSE(ReadKeystoreSection(Path(), "--begin certificate--", data));
   EXPECT_TRUE(data.empty());

   const Bytes fresh = {9, 8, 7};
   WriteKeystoreSection(Path(), kCertificateSection, fresh.data(), 3);
   // The other sections as they were, byte for byte, in their order; one
   // new section of the name at the end, its name field clean.
   EXPECT_EQ(ReadFileBytes(Path()), Concat({key, trusted, Section(kCertificateSection, fresh)}));
   // The old file was replaced by a rename, with no temporary file left.
   EXPECT_EQ(Entries(), std::vector<std::string>{"store.ks"});
}

TEST_F(KeystoreFileTest, DamagedFilesAreRefusedAndNeverReplaced) {
   Bytes good = Section(kCertificateSection, {0, 0, 0, 0});
   Bytes negative = Section(kTrustedCertificatesSection, {});
   // Bytes 256 to 259 are the section's length field, here set to -1.
   negative[256] = 0xFF, negative[257] = 0xFF, negative[258] = 0xFF, negative[259] = 0xFF;
   Bytes huge = Section(kPrivateKeySection, {1, 2, 3});
   // The length becomes 0x7FFFFFF0, or 2147483632, with only 3 bytes of data behind it. It is
   // positive, so a check for negative lengths alone would let it through.
   huge[256] = 0xF0, huge[257] = 0xFF, huge[258] = 0xFF, huge[259] = 0x7F;
   const Bytes cases[] = {
       Bytes(good.begin(), good.begin() + 100),  // inside a header
       Bytes(good.begin(), good.end() - 1),      // inside the data
       Concat({good, Bytes(good.begin(), good.begin() + 259)}),
       negative,
       // A length far beyond the bytes there: refused after what is there.
       huge,
   };
   for (const Bytes& content : cases) {
      SCOPED_TRACE(content.size());
      WriteFileBytes(Path(), content);
      Bytes data;
      // Neither name is that of the sound section at the front of the third case, so the search
      // has to go on into the damage. It must then report the damage and not just "not found".
      for (const char* name : {kPrivateKeySection, "--NOT THERE--"}) {
         try {
            ReadKeystoreSection(Path(), name, data);
            ADD_FAILURE() << "no exception";
         } catch (const FileFormatException& e) {
            EXPECT_STREQ(e.what(), "File Format Exception: ");
         }
      }
      const Bytes fresh = {1};
      EXPECT_THROW(WriteKeystoreSection(Path(), "--NOT THERE--", fresh.data(), 1),
                   FileFormatException);
      // A refused write leaves the damaged file exactly as it was, with no temporary file beside
      // it.
      EXPECT_EQ(ReadFileBytes(Path()), content);
      EXPECT_EQ(Entries(), std::vector<std::string>{"store.ks"});
   }
}

TEST_F(KeystoreFileTest, WritingIntoAMissingFileCreatesNothing) {
   const Bytes fresh = {1};
   EXPECT_THROW(WriteKeystoreSection(Path(), kCertificateSection, fresh.data(), 1),
                FileIOException);
   EXPECT_TRUE(Entries().empty());
   Bytes data;
   EXPECT_THROW(ReadKeystoreSection(Path(), kCertificateSection, data), FileIOException);
}

TEST_F(KeystoreFileTest, RecordCountsThatDoNotFitAreRefused) {
   struct Case {
      const char* what;
      Bytes record;
   };
   // Puts a count in front of bytes it need not agree with; calls nest, so a chain total can wrap
   // a blob length.
   auto withCount = [](int32_t count, Bytes rest) {
      Bytes bytes;
      PutInt(bytes, count);
      bytes.insert(bytes.end(), rest.begin(), rest.end());
      return bytes;
   };
   // In the last case the chain claims 5 bytes: a 4-byte blob length of 2, then AA. The BB that
   // would complete the blob is there in the buffer but lies outside the chain, so a check against
   // the buffer's end alone would accept it.
   const Case chains[] = {
       {"fewer than 4 bytes", {1, 0, 0}},
       {"total beyond the data", withCount(8, {0, 0, 0, 0})},
       {"negative total", withCount(-4, {0, 0, 0, 0})},
       {"blob beyond the data", withCount(4, {9, 0, 0, 0})},
       {"negative blob", withCount(4, withCount(-1, {}))},
       // A blob may not reach past its own chain into what follows it.
       {"blob beyond its chain", Concat({withCount(5, withCount(2, {0xAA})), {0xBB, 0, 0, 0}})},
   };
   for (const Case& c : chains) {
      SCOPED_TRACE(c.what);
      Ref<Certificate> head;
      try {
         ReadChainRecord(c.record.data(), static_cast<int64_t>(c.record.size()), head);
         ADD_FAILURE() << "no exception";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), "Invalid argument");
      }
      // A refused record leaves the output null, with no half-built chain in it.
      EXPECT_FALSE(head);
   }
   Ref<Blob> blob;
   Bytes negative = withCount(-1, {});
   EXPECT_THROW(ReadBlobRecord(negative.data(), 4, blob), InvalidArgumentException);
   // The blob claims 3 bytes but only 2 follow its 4-byte length.
   Bytes longer = withCount(3, {1, 2});
   EXPECT_THROW(ReadBlobRecord(longer.data(), 6, blob), InvalidArgumentException);

   // The writers measure without an output, and refuse a short one.
   Ref<Blob> three = new BlobImpl(Bytes{1, 2, 3}.data(), 3);
   // Seven is the 4-byte length plus the 3 bytes of the blob; a 6-byte output is one short.
   EXPECT_EQ(WriteBlobRecord(three.Get(), nullptr, 0), 7);
   uint8_t out[7];
   EXPECT_THROW(WriteBlobRecord(three.Get(), out, 6), InvalidArgumentException);
   // A null chain is still a record: a total of zero in 4 bytes.
   EXPECT_EQ(WriteChainRecord(nullptr, nullptr, 0), 4);
   EXPECT_EQ(WriteChainRecord(nullptr, out, 4), 4);
   EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 0}));
}

TEST_F(KeystoreFileTest, ChainsOfTrustedEntriesRoundTrip) {
   // Links one certificate per byte string, in the order given. Only head holds the chain for the
   // caller; tail is a plain pointer to the link that the next one is hung on.
   auto make = [](std::initializer_list<Bytes> ders) {
      Ref<CertificateImpl> head;
      CertificateImpl* tail = nullptr;
      for (const Bytes& der : ders) {
         Ref<CertificateImpl> link =
             new CertificateImpl(der.data(), static_cast<int32_t>(der.size()));
         if (tail == nullptr) {
            head = link;
         } else {
            tail->SetNext(link.Get());
         }
         tail = link.Get();
      }
      return head;
   };
   Ref<TrustedCertificatesImpl> list = new TrustedCertificatesImpl();
   list->Add(make({{1}, {2, 2}}).Get());
   // The null entry between two real chains must keep its place, so the list read back has three
   // entries and not two.
   list->Add(nullptr);
   list->Add(make({{3, 3, 3}}).Get());
   WriteFileBytes(Path(), {});
   list->WriteKeystore(Path());

   Ref<TrustedCertificatesImpl> read = new TrustedCertificatesImpl();
   read->ReadKeystore(Path());
   CertificateList entries = read->GetCertificates();
   ASSERT_EQ(entries.size(), 3u);
   EXPECT_EQ(ChainBytes(entries[0].Get()), (std::vector<Bytes>{{1}, {2, 2}}));
   EXPECT_FALSE(entries[1]);
   EXPECT_EQ(ChainBytes(entries[2].Get()), (std::vector<Bytes>{{3, 3, 3}}));
}

}  // namespace
