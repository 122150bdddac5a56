/*
 * Reads and writes key-store files, and converts keys, chains and trusted lists to and from the
 * records inside their sections. Reading walks the file from the front to the wanted section,
 * collects its data and decodes the records. Writing runs each encoder twice, first to measure and
 * then to fill a buffer, and then rebuilds the file with the new section at the end. Record
 * functions return the bytes they cover, and callers add these up to find the next record.
 */
#include "fundix/crypto/keystoreFile.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "fundix/crypto/certificateImpl.h"
#include "fundix/crypto/cryptoFileImpl.h"
#include "fundix/crypto/keyStoreImpl.h"
#include "fundix/crypto/wipe.h"
#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/system/file.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Crypto {

// These names are matched in full against the file, so changing one makes that section in existing
// files look absent, which the readers below treat as nothing to load rather than as an error. The
// extern declarations in the header give the constants external linkage.
const char kPrivateKeySection[] = "--BEGIN PRIVATE KEY--";
const char kCertificateSection[] = "--BEGIN CERTIFICATE--";
const char kTrustedCertificatesSection[] = "--BEGIN TRUSTED CERTIFICATE--";

namespace {

// Section data is read in pieces of this size, so memory follows the bytes
// the file really holds, whatever length a header claims.
constexpr int32_t kPieceSize = 64 * 1024;

// Bytes are widened to unsigned before shifting, since a shift by 24 could otherwise reach the
// sign bit of an int. The bytes 04 01 00 00 give 260, and FF FF FF FF gives -1, which callers
// refuse as a length or count.
int32_t GetLittleEndian32(const uint8_t* bytes) {
   return static_cast<int32_t>(
       static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// The inverse of GetLittleEndian32, independent of the machine's byte order: 260 becomes 04 01 00
// 00.
void PutLittleEndian32(uint8_t* bytes, int32_t value) {
   uint32_t bits = static_cast<uint32_t>(value);
   bytes[0] = static_cast<uint8_t>(bits);
   bytes[1] = static_cast<uint8_t>(bits >> 8);
   bytes[2] = static_cast<uint8_t>(bits >> 16);
   bytes[3] = static_cast<uint8_t>(bits >> 24);
}

// Reads until size bytes are in or the input ends; the count read.
int32_t ReadFully(Reader* reader, uint8_t* buffer, int32_t size) {
   // One Read may return fewer bytes than asked for, so the loop goes on until the buffer is full.
   // A result below size tells the caller that the input ended early.
   int32_t done = 0;
   while (done < size) {
      int32_t count = reader->Read(buffer + done, size - done);
      if (count < 0) {
         break;
      }
      done += count;  // 0: an interrupted read, tried again
   }
   return done;
}

[[noreturn]] void ThrowFormat() { throw FileFormatException(std::string()); }

// Walks the sections of a key-store file one by one.
class SectionReader {
public:
   // Each header must be followed by one ReadData call before NextHeader is called again, even for
   // an unwanted section. Nothing else moves the reader past the data, and the next header would
   // be taken from the middle of it.
   explicit SectionReader(const std::string& fileName) {
      System::GetSystemFactory()->CreateFileReader(fileName, _reader);
   }
   ~SectionReader() { _reader->Close(); }
   SectionReader(const SectionReader&) = delete;
   SectionReader& operator=(const SectionReader&) = delete;

   // The next header; false at the end of the file.
   bool NextHeader() {
      // Zero bytes at a section boundary is the normal end of the file, while 1 to 259 bytes is a
      // header cut short. Refusing a negative length here lets Length and ReadData count on a
      // value of zero or more.
      int32_t count = ReadFully(_reader.Get(), _header, kSectionHeaderSize);
      if (count == 0) {
         return false;
      }
      if (count != kSectionHeaderSize || GetLittleEndian32(_header + kSectionNameSize) < 0) {
         ThrowFormat();
      }
      return true;
   }

   const uint8_t* Header() const { return _header; }
   int32_t Length() const { return GetLittleEndian32(_header + kSectionNameSize); }
   bool HasName(const std::string& name) const {
      // strnlen stops at the field's 256 bytes even if it holds no NUL. Equal lengths are required
      // before memcmp, so a mere prefix does not match and bytes after the NUL are ignored.
      size_t length = strnlen(reinterpret_cast<const char*>(_header), kSectionNameSize);
      return length == name.size() && memcmp(_header, name.data(), length) == 0;
   }

   // Hands the section's data to consume piece by piece.
   template <class Consume>
   void ReadData(Consume consume) {
      // A section of 150000 bytes arrives as pieces of 65536, 65536 and 18928; an empty one never
      // calls consume. The buffer is reused for each piece, so consume must copy what it wants to
      // keep.
      int32_t left = Length();
      std::vector<uint8_t> piece(static_cast<size_t>(std::min(left, kPieceSize)));
      while (left > 0) {
         int32_t want = std::min(left, kPieceSize);
         if (ReadFully(_reader.Get(), piece.data(), want) != want) {
            ThrowFormat();
         }
         consume(piece.data(), want);
         left -= want;
      }
      // The buffer may have carried private key bytes, whichever section the caller was after.
      Wipe(piece);
   }

private:
   Ref<Reader> _reader;
   uint8_t _header[kSectionHeaderSize];
};

// Callers first make sure that available is at least 4, the size of the count field itself. With
// 10 bytes available, a count of 6 passes and 7 throws.
void CheckCount(int32_t count, int64_t available) {
   if (count < 0 || available - 4 < count) {
      throw InvalidArgumentException();
   }
}

}  // namespace

bool ReadKeystoreSection(const std::string& fileName, const std::string& name,
                         std::vector<uint8_t>& data) {
   data.clear();
   SectionReader sections(fileName);
   while (sections.NextHeader()) {
      if (sections.HasName(name)) {
         // Reserves at most one piece in advance; beyond that the vector grows only as bytes
         // arrive.
         data.reserve(static_cast<size_t>(std::min(sections.Length(), kPieceSize)));
         sections.ReadData([&data](const uint8_t* bytes, int32_t count) {
            data.insert(data.end(), bytes, bytes + count);
         });
         // An empty section also returns true, so the return value, not the size of data, tells
         // present from absent.
         return true;
      }
      // Reading and dropping the data is how a section is skipped, so one that is cut short throws
      // even when it is not the one wanted.
      sections.ReadData([](const uint8_t*, int32_t) {});
   }
   return false;
}

void WriteKeystoreSection(const std::string& fileName, const std::string& name, const uint8_t* data,
                          int32_t length) {
   // The name may have at most 255 characters, which leaves room for the NUL that HasName relies
   // on to find its end. A negative length would make the file unreadable from that section on.
   if (name.size() >= static_cast<size_t>(kSectionNameSize) || length < 0) {
      throw InvalidArgumentException();
   }
   Ref<System::SystemFactory> factory = System::GetSystemFactory();
   Ref<System::File> file;
   factory->CreateFile(fileName, file);
   // The file must exist; a missing one fails here, before anything is made.
   SectionReader sections(fileName);

   Ref<System::File> temporary;
   file->CreateTempFile(temporary);
   std::string temporaryPath = temporary->GetFullPath();
   try {
      Ref<Writer> writer;
      factory->CreateFileWriter(temporaryPath, false, writer);
      auto write = [&writer](const uint8_t* bytes, int32_t count) {
         writer->Write(reinterpret_cast<const char*>(bytes), count);
      };
      while (sections.NextHeader()) {
         // Every section with this name is dropped, so duplicates in the old file end up as the
         // single new one.
         if (sections.HasName(name)) {
            sections.ReadData([](const uint8_t*, int32_t) {});
            continue;
         }
         // The header is copied as read, including whatever follows the NUL in its name field.
         write(sections.Header(), kSectionHeaderSize);
         sections.ReadData(write);
      }
      // Zero filling supplies the NUL after the name and gives the unused rest of the field fixed
      // contents.
      uint8_t header[kSectionHeaderSize] = {};
      memcpy(header, name.data(), name.size());
      PutLittleEndian32(header + kSectionNameSize, length);
      write(header, kSectionHeaderSize);
      // With a length of zero the data pointer is not used and may be null; the section is then
      // just its header.
      if (length > 0) {
         write(data, length);
      }
      // Everything must have reached the new file before the rename gives it the old one's name.
      writer->Flush();
      writer->Close();
      // One rename in the same folder: readers find the old file or the new
      // one, never none and never half of one.
      if (::rename(temporaryPath.c_str(), file->GetFullPath().c_str()) != 0) {
         ThrowSystemException(errno);
      }
   } catch (...) {
      // Also reached when the old file proves malformed during copying: the exception goes on to
      // the caller and the old file has not been touched.
      temporary->Delete();
      throw;
   }
}

int32_t ReadBlobRecord(const uint8_t* bytes, int64_t available, Ref<Blob>& blob) {
   if (available < 4) {
      throw InvalidArgumentException();
   }
   int32_t count = GetLittleEndian32(bytes);
   CheckCount(count, available);
   // The blob is assigned only after the count has been checked, so a throw leaves the caller's
   // reference alone.
   blob = new BlobImpl(bytes + 4, count);
   return count + 4;
}

int32_t WriteBlobRecord(Blob* blob, uint8_t* out, int64_t capacity) {
   int32_t count = blob->GetSize();
   // Keeps count + 4 within a signed 32-bit result.
   if (count > std::numeric_limits<int32_t>::max() - 4) {
      throw InvalidArgumentException();
   }
   // The measuring call returns before capacity is looked at, so callers may pass 0 for it.
   if (out == nullptr) {
      return count + 4;
   }
   if (capacity < static_cast<int64_t>(count) + 4) {
      throw InvalidArgumentException();
   }
   PutLittleEndian32(out, count);
   // An empty blob may have a null data pointer, which memcpy must not be given even for zero
   // bytes.
   if (count > 0) {
      memcpy(out + 4, blob->GetData(), static_cast<size_t>(count));
   }
   return count + 4;
}

int32_t ReadChainRecord(const uint8_t* bytes, int64_t available, Ref<Certificate>& head) {
   if (available < 4) {
      throw InvalidArgumentException();
   }
   int32_t total = GetLittleEndian32(bytes);
   CheckCount(total, available);
   // Each certificate's record must lie inside the chain's own bytes.
   int64_t end = static_cast<int64_t>(total) + 4;
   // The chain is built in a local reference and head is set at the end, so a bad record halfway
   // leaves head unchanged.
   Ref<CertificateImpl> first;
   CertificateImpl* tail = nullptr;
   // For certificates of 3 and 5 bytes the count is 7 + 9 = 16, so end is 20 and offset goes 4,
   // 11, 20. Each record advances offset by at least 4, so the loop ends, and 1 to 3 stray bytes
   // at the end of the chain throw.
   for (int64_t offset = 4; offset < end;) {
      Ref<Blob> blob;
      offset += ReadBlobRecord(bytes + offset, end - offset, blob);
      Ref<CertificateImpl> certificate = new CertificateImpl(blob.Get());
      if (tail == nullptr) {
         first = certificate;
      } else {
         tail->SetNext(certificate.Get());
      }
      tail = certificate.Get();
   }
   if (first) {
      head = first;
   }
   return total + 4;
}

int32_t WriteChainRecord(Certificate* certificate, uint8_t* out, int64_t capacity) {
   // The count field is filled in last, when the total is known, so its room is checked before
   // anything is written.
   if (out != nullptr && capacity < 4) {
      throw InvalidArgumentException();
   }
   int64_t size = 4;
   for (Certificate* link = certificate; link != nullptr; link = link->GetNext()) {
      uint8_t* at = out != nullptr ? out + size : nullptr;
      // While measuring, capacity - size can go negative, but WriteBlobRecord does not use it
      // without an output. Checking the 64-bit sum after each record keeps the final cast in
      // range.
      size += WriteBlobRecord(link->GetBlob(), at, capacity - size);
      if (size > std::numeric_limits<int32_t>::max()) {
         throw InvalidArgumentException();
      }
   }
   if (out != nullptr) {
      PutLittleEndian32(out, static_cast<int32_t>(size - 4));
   }
   return static_cast<int32_t>(size);
}

namespace {

// Measures, encodes into exactly that many bytes and writes the section.
// The bytes may hold a private key: they are overwritten on every way out.
template <class Encode>
void WriteEncodedSection(const std::string& fileName, const char* name, Encode encode) {
   // Both calls must produce the same size, so what encode reads must not change between them. A
   // size of 0 is allowed, as for an empty trusted list, and writes a section without data.
   int32_t size = encode(nullptr, 0);
   std::vector<uint8_t> bytes(static_cast<size_t>(size));
   WipeOnExit wipe(bytes);
   encode(bytes.data(), size);
   WriteKeystoreSection(fileName, name, bytes.data(), size);
}

}  // namespace

// The result stays as it was when the section is absent or holds an empty chain. The password
// parameter is unused for this kind of file.
void CertificateReadWriteKeystoreImpl::Read(const std::string& fileName, const std::string&,
                                            Ref<Certificate>& result) {
   std::vector<uint8_t> data;
   if (ReadKeystoreSection(fileName, kCertificateSection, data)) {
      ReadChainRecord(data.data(), static_cast<int64_t>(data.size()), result);
   }
}

void CertificateReadWriteKeystoreImpl::Write(const std::string& fileName, const std::string&,
                                             Certificate* certificate) {
   WriteEncodedSection(fileName, kCertificateSection, [certificate](uint8_t* out, int32_t size) {
      return WriteChainRecord(certificate, out, size);
   });
}

// Without the section the key is left as it is and no error is raised. A section that is present
// but shorter than a count field throws instead, and the key's blob is replaced only once the
// record has been decoded.
void PrivateKeyReadWriteKeystoreImpl::Read(const std::string& fileName, const std::string&,
                                           PrivateKeyImpl* key) {
   std::vector<uint8_t> data;
   if (!ReadKeystoreSection(fileName, kPrivateKeySection, data)) {
      return;
   }
   // Overwrites the section's bytes on return and also when ReadBlobRecord throws.
   WipeOnExit wipe(data);
   Ref<Blob> blob;
   ReadBlobRecord(data.data(), static_cast<int64_t>(data.size()), blob);
   key->SetBlob(blob.Get());
}

void PrivateKeyReadWriteKeystoreImpl::Write(const std::string& fileName, const std::string&,
                                            PrivateKeyImpl* key) {
   Blob* blob = key->GetBlob();
   if (blob == nullptr) {
      // A key that was never filled has nothing to write.
      throw InvalidArgumentException();
   }
   WriteEncodedSection(fileName, kPrivateKeySection, [blob](uint8_t* out, int32_t size) {
      return WriteBlobRecord(blob, out, size);
   });
}

void TrustedCertificatesReadWriteKeystoreImpl::Read(const std::string& fileName, const std::string&,
                                                    TrustedCertificatesImpl* list) {
   std::vector<uint8_t> data;
   if (!ReadKeystoreSection(fileName, kTrustedCertificatesSection, data)) {
      return;
   }
   int64_t size = static_cast<int64_t>(data.size());
   // Chain records lie back to back without an overall count, so the end of the data ends the
   // list. Entries are added to what the list already holds, one by one as they are decoded, so
   // those before a malformed record are in the list when it throws.
   for (int64_t offset = 0; offset < size;) {
      Ref<Certificate> chain;
      offset += ReadChainRecord(data.data() + offset, size - offset, chain);
      list->Add(chain.Get());
   }
}

void TrustedCertificatesReadWriteKeystoreImpl::Write(const std::string& fileName,
                                                     const std::string&,
                                                     TrustedCertificatesImpl* list) {
   // The entries are fetched once and both encoding passes use that list, so the measured size
   // fits what is written.
   CertificateList entries = list->GetCertificates();
   WriteEncodedSection(fileName, kTrustedCertificatesSection,
                       [&entries](uint8_t* out, int32_t size) {
                          int64_t total = 0;
                          for (const Ref<Certificate>& entry : entries) {
                             total += WriteChainRecord(
                                 entry.Get(), out != nullptr ? out + total : nullptr, size - total);
                             // Each chain alone fits 32 bits but their sum may not, so the running
                             // total is 64-bit and is checked after every entry.
                             if (total > std::numeric_limits<int32_t>::max()) {
                                throw InvalidArgumentException();
                             }
                          }
                          return static_cast<int32_t>(total);
                       });
}

}  // namespace Fundix::Crypto
