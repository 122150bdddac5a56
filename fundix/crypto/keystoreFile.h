// The key-store file: a sequence of sections and nothing else (no header,
// no version, no padding). A section is a 256-byte name field (the name, a
// NUL, then bytes without meaning), a signed 32-bit little-endian length
// and that many data bytes. Three sections are in use, each holding
// length-prefixed records:
//   "--BEGIN PRIVATE KEY--"          one blob record: the private key's DER
//   "--BEGIN CERTIFICATE--"          one chain record: the store's chain
//   "--BEGIN TRUSTED CERTIFICATE--"  one chain record per trusted entry
// A blob record is a count n and n bytes; a chain record is a count of the
// bytes of the blob records that follow, one per certificate from the head
// along its links. Every count is signed 32-bit little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/crypto/certificate.h"

namespace Fundix::Crypto {

extern const char kPrivateKeySection[];
extern const char kCertificateSection[];
extern const char kTrustedCertificatesSection[];

constexpr int32_t kSectionNameSize = 256;
constexpr int32_t kSectionHeaderSize = kSectionNameSize + 4;

// The data of the first section called name; false, data empty, when there
// is none. Data is read in pieces, so memory follows the bytes the file
// really holds, never the length its header claims. The system layer's file
// error for a missing or unreadable file; FileFormatException "File Format
// Exception: " for a header or data cut short, or a negative length.
bool ReadKeystoreSection(const std::string& fileName, const std::string& name,
                         std::vector<uint8_t>& data);

// Rewrites the existing file so that it holds its sections of other names,
// in their order, and then one section name with the data. The new file is
// written beside the old one and renamed over it; on any failure the old
// file stays as it was and the new one is removed.
void WriteKeystoreSection(const std::string& fileName, const std::string& name, const uint8_t* data,
                          int32_t length);

// Record codecs. The readers take at most available bytes and return the
// bytes of the record; a count that is negative or larger than the bytes
// left throws InvalidArgumentException "Invalid argument". The writers
// return the bytes of the record and only measure it without out;
// InvalidArgumentException when capacity is too small.
int32_t ReadBlobRecord(const uint8_t* bytes, int64_t available, Ref<Blob>& blob);
int32_t WriteBlobRecord(Blob* blob, uint8_t* out, int64_t capacity);
// An empty chain leaves head as it was; otherwise head becomes the first
// certificate and the others are linked after it in record order.
int32_t ReadChainRecord(const uint8_t* bytes, int64_t available, Ref<Certificate>& head);
// A null certificate gives an empty chain.
int32_t WriteChainRecord(Certificate* certificate, uint8_t* out, int64_t capacity);

}  // namespace Fundix::Crypto
