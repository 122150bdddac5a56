// Reading the columns of the current row.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kdb/kdbLog.h"
#include "kdb/kdbStatement.h"

namespace JexKdb {

using Fundix::Service::Level::Error;

namespace {

// 256 UTF-16 units: short texts are read with one call.
constexpr size_t kShortUnits = 256;
constexpr size_t kShortBytes = 512;
constexpr size_t kInt64TextCapacity = 22;

size_t UnitsBeforeNul(const unsigned short* units, size_t capacity) {
   size_t n = 0;
   while (n < capacity && units[n] != 0) {
      ++n;
   }
   return n;
}

}  // namespace

KdbStatement::ResultValue::ResultValue(int32_t position, SQLHSTMT handle, const std::string& sql,
                                       Kdb* kdb)
   : _position(position), _handle(handle), _sql(sql), _kdb(kdb) {}

void KdbStatement::ResultValue::RequireHandle() const {
   if (_handle != SQL_NULL_HSTMT) {
      if (_block != nullptr) {
         // Rows come a block at a time: the driver reads the caller's row.
         _block->PositionOn(_handle);
      }
      return;
   }
   // A recovery freed or replaced the statement's handle after the row was
   // fetched: the row is gone, and the old handle must not be read.
   Fundix::Service::Log2(KdbLogger(), Error,
                         "[KdbStatement::ResultValue] No fetched row at pos: %1 for SQL \"%2\": "
                         "the statement handle was replaced by a recovery",
                         _position, _sql);
   throw KdbError(KdbErrorCode::NotFetched, "");
}

SQLRETURN KdbStatement::ResultValue::Read(void* buffer, SQLLEN capacity, KdbValueKind kind,
                                          SQLLEN& indicator) {
   RequireHandle();
   SQLSMALLINT cType = _kdb->GetCType(kind);
   indicator = 0;
   SQLRETURN rc = Odbc().GetData(_handle, static_cast<SQLUSMALLINT>(_position + 1), cType, buffer,
                                 capacity, &indicator);
   if (!SQL_SUCCEEDED(rc)) {
      Fundix::Service::Log3(KdbLogger(), Error,
                            "[KdbStatement::ResultValue::GetText] Error to get value at pos: %1, "
                            "ctype: %2 for SQL \"%3\"",
                            _position, cType, _sql);
      throw KdbODBCError(SQL_HANDLE_STMT, _handle);
   }
   return rc;
}

int32_t KdbStatement::ResultValue::GetText(void* buffer, SQLLEN capacity, KdbValueKind kind) {
   SQLLEN indicator = 0;
   Read(buffer, capacity, kind, indicator);
   return indicator == SQL_NULL_DATA ? 0 : static_cast<int32_t>(indicator);
}

void KdbStatement::ResultValue::GetValue(KdbValueKind kind, void* buffer) {
   RequireHandle();
   SQLSMALLINT cType = _kdb->GetCType(kind);
   SQLLEN indicator = 0;
   SQLRETURN rc = Odbc().GetData(_handle, static_cast<SQLUSMALLINT>(_position + 1), cType, buffer,
                                 0, &indicator);
   if (!SQL_SUCCEEDED(rc)) {
      Fundix::Service::Log3(KdbLogger(), Error,
                            "[KdbStatement::ResultValue:GetValue] Error to get value at pos: %1, "
                            "ctype: %2 for SQL \"%3\"",
                            _position, cType, _sql);
      throw KdbODBCError(SQL_HANDLE_STMT, _handle);
   }
   if (indicator == SQL_NULL_DATA) {
      throw KdbError(KdbErrorCode::NullData, _position, _sql);
   }
}

int64_t KdbStatement::ResultValue::GetInt64() {
   if (_kdb->bindInt64Natively) {
      int64_t value = 0;
      GetValue(KdbValueKind::Int64, &value);
      return value;
   }
   char text[kInt64TextCapacity] = {};
   int32_t length = GetText(text, sizeof text, KdbValueKind::Text);
   if (length <= 0) {
      throw KdbError(KdbErrorCode::NullData, _position, _sql);
   }
   text[length < 21 ? length : 21] = '\0';
   return strtoll(text, nullptr, 10);
}

String16 KdbStatement::ResultValue::GetWideString() {
   unsigned short first[kShortUnits];
   SQLLEN total = 0;
   SQLRETURN rc = Read(first, sizeof first, KdbValueKind::WText, total);
   if (total == SQL_NULL_DATA || total == 0) {
      return String16();
   }
   size_t received = UnitsBeforeNul(first, kShortUnits);
   if (total == SQL_NO_TOTAL) {
      // The driver does not know the length: read chunk by chunk until the
      // last chunk fits.
      String16 text(first, received);
      while (rc == SQL_SUCCESS_WITH_INFO && received == kShortUnits - 1) {
         SQLLEN ignored = 0;
         rc = Read(first, sizeof first, KdbValueKind::WText, ignored);
         received = UnitsBeforeNul(first, kShortUnits);
         text.append(first, received);
      }
      return text;
   }
   size_t totalUnits = static_cast<size_t>(total) / 2;
   if (2 * received >= static_cast<size_t>(total)) {
      return String16(first, std::min(totalUnits, kShortUnits));
   }
   std::vector<unsigned short> whole(totalUnits + 2, 0);
   memcpy(whole.data(), first, 2 * received);
   SQLLEN ignored = 0;
   Read(whole.data() + received, static_cast<SQLLEN>(total) - static_cast<SQLLEN>(2 * received) + 2,
        KdbValueKind::WText, ignored);
   whole[totalUnits] = 0;
   return String16(whole.data(), totalUnits);
}

std::string KdbStatement::ResultValue::GetString() {
   if (_text != nullptr) {
      const SQLLEN length = _text->indicators[_block->current];
      if (length == SQL_NULL_DATA) {
         return std::string();
      }
      if (length >= 0 && length < RowBlock::kTextCapacity) {
         return std::string(&_text->texts[_block->current * RowBlock::kTextCapacity],
                            static_cast<size_t>(length));
      }
      // Cut at the end of its slot: the whole value from the driver.
   }
   if (_kdb->ReadsTextAsUtf8()) {
      return GetUtf8String();
   }
   String16 wide = GetWideString();
   return FromString16(wide);
}

// The column as the driver's UTF-8 narrow characters, read like the wide
// text: one call for a short text, a second one for the rest of a long one.
std::string KdbStatement::ResultValue::GetUtf8String() {
   char first[kShortBytes];
   SQLLEN total = 0;
   SQLRETURN rc = Read(first, sizeof first, KdbValueKind::Text, total);
   if (total == SQL_NULL_DATA || total == 0) {
      return std::string();
   }
   size_t received = strnlen(first, sizeof first);
   if (total == SQL_NO_TOTAL) {
      std::string text(first, received);
      while (rc == SQL_SUCCESS_WITH_INFO && received == sizeof first - 1) {
         SQLLEN ignored = 0;
         rc = Read(first, sizeof first, KdbValueKind::Text, ignored);
         received = strnlen(first, sizeof first);
         text.append(first, received);
      }
      return text;
   }
   size_t length = static_cast<size_t>(total);
   if (received >= length) {
      return std::string(first, length);
   }
   std::string text(length, '\0');
   memcpy(text.data(), first, received);
   SQLLEN ignored = 0;
   // Room for the rest and the driver's NUL, which lands on the string's own.
   Read(text.data() + received, static_cast<SQLLEN>(length - received + 1), KdbValueKind::Text,
        ignored);
   return text;
}

}  // namespace JexKdb
