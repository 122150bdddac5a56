// Bound values: the setters, the deep copy kept for replays, and binding
// them to the statement one row at a time or column-wise for a batch.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kdb/kdbLog.h"
#include "kdb/kdbStatement.h"
#include "lib/string/str.h"

namespace JexKdb {

using Fundix::Service::Level::Error;

namespace {

constexpr SQLLEN kMaxShortBytes = 4000;
constexpr SQLULEN kEmptyColumnSize = 4000;
// "-9223372036854775808": the longest decimal text of a 64-bit integer.
constexpr SQLLEN kInt64TextLength = 20;
constexpr SQLULEN kTimestampColumnSize = 23;
constexpr SQLSMALLINT kTimestampDigits = 3;
constexpr SQLULEN kInt64ColumnSize = 20;

}  // namespace

KdbStatement::BindValue::BindValue(Kdb* kdb) : _kdb(kdb) {
   _slot.i64 = 0;
}

KdbStatement::BindValue::~BindValue() {
   delete _timestamp;
   delete[] _arrayLengths;
   free(_arrayBuffer);
}

void KdbStatement::BindValue::DropArray() {
   if (_rowCount > 0 || _rowCapacity > 0) {
      ClearArray();
   }
}

void KdbStatement::BindValue::SetInt64(int64_t value) {
   DropArray();
   if (_kdb->bindInt64Natively) {
      _slot.i64 = value;
      _length = sizeof(int64_t);
      _kind = KdbValueKind::Int64;
      _numberText = false;
      return;
   }
   char text[kInt64TextLength + 1];
   Str_Sprintf(text, sizeof text, "%ld", static_cast<long>(value));
   _text = text;
   _length = static_cast<SQLLEN>(_text.size());
   _kind = KdbValueKind::Text;
   _numberText = true;
}

void KdbStatement::BindValue::SetInt(int32_t value) {
   SetInt64(value);
}

void KdbStatement::BindValue::SetString(const std::string& utf8) {
   DropArray();
   // Bound values may be secrets: a conversion warning names only the length.
   _wideText = ToString16Masked(utf8);
   _length = static_cast<SQLLEN>(2 * _wideText.size());
   _kind = _length <= kMaxShortBytes ? KdbValueKind::WText : KdbValueKind::LongWText;
}

void KdbStatement::BindValue::SetInt8(int8_t value) {
   DropArray();
   _slot.i8 = value;
   _length = sizeof(int8_t);
   _kind = KdbValueKind::Int8;
}

void KdbStatement::BindValue::SetInt32(int32_t value) {
   DropArray();
   _slot.i32 = value;
   _length = sizeof(int32_t);
   _kind = KdbValueKind::Int32;
}

void KdbStatement::BindValue::SetUInt32(uint32_t value) {
   DropArray();
   _slot.u32 = value;
   _length = sizeof(uint32_t);
   _kind = KdbValueKind::UInt32;
}

void KdbStatement::BindValue::SetUInt64(uint64_t value) {
   DropArray();
   if (_kdb->bindInt64Natively) {
      _slot.u64 = value;
      _length = sizeof(uint64_t);
      _kind = KdbValueKind::UInt64;
      _numberText = false;
      return;
   }
   char text[kInt64TextLength + 1];
   Str_Sprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
   _text = text;
   _length = static_cast<SQLLEN>(_text.size());
   _kind = KdbValueKind::Text;
   _numberText = true;
}

void KdbStatement::BindValue::SetFloat(float value) {
   DropArray();
   _slot.f = value;
   _length = sizeof(float);
   _kind = KdbValueKind::Float;
}

void KdbStatement::BindValue::SetDouble(double value) {
   DropArray();
   _slot.d = value;
   _length = sizeof(double);
   _kind = KdbValueKind::Double;
}

void KdbStatement::BindValue::SetText(const std::string& text) {
   DropArray();
   _text = text;
   _length = static_cast<SQLLEN>(_text.size());
   _kind = _length <= kMaxShortBytes ? KdbValueKind::Text : KdbValueKind::LongText;
   _numberText = false;
}

void KdbStatement::BindValue::SetTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp) {
   DropArray();
   if (_timestamp == nullptr) {
      _timestamp = new SQL_TIMESTAMP_STRUCT;
   }
   *_timestamp = timestamp;
   _length = sizeof(SQL_TIMESTAMP_STRUCT);
   _kind = KdbValueKind::Timestamp;
}

void KdbStatement::BindValue::SetBinary(const void* data, int64_t length) {
   DropArray();
   _source = nullptr;
   _binary = data;
   _length = static_cast<SQLLEN>(length);
   _kind = KdbValueKind::Binary;
}

void KdbStatement::BindValue::SetBinarySource(KdbBinarySource* source) {
   DropArray();
   _source = source;
   _binary = nullptr;
   _length = static_cast<SQLLEN>(source->GetSize());
   _kind = KdbValueKind::Binary;
}

void KdbStatement::BindValue::SetNull() {
   DropArray();
   _length = SQL_NULL_DATA;
   _kind = KdbValueKind::Null;
}

void KdbStatement::BindValue::GrowRows() {
   if (_rowCount < _rowCapacity) {
      return;
   }
   int32_t capacity = _rowCapacity == 0 ? 8 : 2 * _rowCapacity;
   auto* lengths = new SQLLEN[capacity];
   if (_rowCount > 0) {
      memcpy(lengths, _arrayLengths, sizeof(SQLLEN) * _rowCount);
   }
   delete[] _arrayLengths;
   _arrayLengths = lengths;
   if (_kind != KdbValueKind::Null && _kind != KdbValueKind::WText) {
      void* buffer = realloc(_arrayBuffer, static_cast<size_t>(capacity) * _length);
      if (buffer == nullptr) {
         throw std::bad_alloc();
      }
      _arrayBuffer = buffer;
   }
   _rowCapacity = capacity;
}

void KdbStatement::BindValue::AppendRow(KdbValueKind kind, SQLLEN elementLength,
                                        const void* data, SQLLEN length) {
   if (_rowCount == 0) {
      _rowTexts.clear();
      _kind = kind;
      _length = elementLength;
   } else if (kind != KdbValueKind::Null && _kind != kind) {
      if (_kind != KdbValueKind::Null) {
         throw KdbError(KdbErrorCode::BindTypeMismatch);
      }
      // The first value after NULL rows: the rows before keep their NULL
      // indicator, the buffer is made for the new kind.
      _kind = kind;
      _length = elementLength;
      if (kind != KdbValueKind::WText) {
         void* buffer = realloc(_arrayBuffer, static_cast<size_t>(_rowCapacity) * _length);
         if (buffer == nullptr && _rowCapacity > 0) {
            throw std::bad_alloc();
         }
         _arrayBuffer = buffer;
      }
   }
   GrowRows();
   SQLLEN* rowLength = &_arrayLengths[_rowCount];
   if (kind == KdbValueKind::Null || data == nullptr) {
      *rowLength = SQL_NULL_DATA;
   } else if (_kind == KdbValueKind::WText) {
      *rowLength = length;
   } else {
      memcpy(static_cast<char*>(_arrayBuffer) + static_cast<size_t>(_rowCount) * _length, data,
             static_cast<size_t>(length));
      *rowLength = length;
   }
   ++_rowCount;
}

void KdbStatement::BindValue::AddInt64Row(int64_t value) {
   if (_kdb->bindInt64Natively) {
      AppendRow(KdbValueKind::Int64, sizeof(int64_t), &value, sizeof(int64_t));
      return;
   }
   char text[kInt64TextLength + 1];
   int length = Str_Sprintf(text, sizeof text, "%ld", static_cast<long>(value));
   AppendRow(KdbValueKind::Text, kInt64TextLength, text, length);
   _numberText = true;
}

void KdbStatement::BindValue::AddStringRow(const std::string& utf8) {
   String16 wide = ToString16Masked(utf8);
   SQLLEN bytes = static_cast<SQLLEN>(2 * wide.size());
   AppendRow(KdbValueKind::WText, bytes, wide.data(), bytes);
   // The rows are copied into one buffer at binding; the widest sets the
   // element length.
   _length = std::max(_length, bytes);
   if (bytes > 0) {
      _rowTexts.push_back(new RowText(std::move(wide)));
   }
}

void KdbStatement::BindValue::AddNullRow() {
   AppendRow(KdbValueKind::Null, _rowCount == 0 ? 0 : _length, nullptr, 0);
}

void KdbStatement::BindValue::ClearArray() {
   delete[] _arrayLengths;
   _arrayLengths = nullptr;
   free(_arrayBuffer);
   _arrayBuffer = nullptr;
   _rowTexts.clear();
   _rowCount = 0;
   _rowCapacity = 0;
}

void KdbStatement::BindValue::CopyFrom(const BindValue& other) {
   DropArray();
   if (_kind == KdbValueKind::Timestamp) {
      delete _timestamp;
      _timestamp = nullptr;
   }
   _slot = other._slot;
   _length = other._length;
   _binary = other._binary;
   _source = other._source;
   _text = other._text;
   _wideText = other._wideText;
   _kind = other._kind;
   _numberText = other._numberText;
   if (other._rowCount == 0) {
      if (other._kind == KdbValueKind::Timestamp && other._length != -1 &&
          other._timestamp != nullptr) {
         if (_timestamp == nullptr) {
            _timestamp = new SQL_TIMESTAMP_STRUCT;
         }
         *_timestamp = *other._timestamp;
      }
      return;
   }
   _rowCount = other._rowCount;
   _rowCapacity = other._rowCapacity;
   _arrayLengths = new SQLLEN[_rowCapacity];
   memcpy(_arrayLengths, other._arrayLengths, sizeof(SQLLEN) * _rowCount);
   if (_kind == KdbValueKind::WText) {
      _rowTexts = other._rowTexts;
   } else if (_kind != KdbValueKind::Null) {
      size_t bytes = static_cast<size_t>(_rowCapacity) * _length;
      _arrayBuffer = malloc(bytes == 0 ? 1 : bytes);
      if (_arrayBuffer == nullptr) {
         throw std::bad_alloc();
      }
      memcpy(_arrayBuffer, other._arrayBuffer, static_cast<size_t>(_rowCount) * _length);
   }
}

void KdbStatement::BindParameters() {
   Kdb* kdb = GetKdb();
   for (size_t i = 0; i < _bindValues.size(); ++i) {
      BindValue* v = _bindValues[i].Get();
      SQLSMALLINT cType = kdb->GetCType(v->_kind);
      SQLSMALLINT sqlType = kdb->GetSqlType(v->_kind);
      SQLULEN columnSize = 0;
      SQLSMALLINT digits = 0;
      SQLPOINTER value = nullptr;
      SQLLEN capacity = v->_length;
      bool streamed = false;
      switch (v->_kind) {
         case KdbValueKind::Text:
         case KdbValueKind::LongText:
            columnSize = v->_text.empty() ? kEmptyColumnSize : v->_text.size();
            value = v->_text.data();
            break;
         case KdbValueKind::WText:
         case KdbValueKind::LongWText:
            columnSize = v->_wideText.empty() ? kEmptyColumnSize : v->_length;
            value = v->_wideText.data();
            break;
         case KdbValueKind::Null:
            columnSize = kEmptyColumnSize;
            capacity = 0;
            v->_length = SQL_NULL_DATA;
            break;
         case KdbValueKind::Timestamp:
            columnSize = v->_length == -1 ? kTimestampColumnSize : v->_length;
            digits = kTimestampDigits;
            value = v->_timestamp;
            capacity = v->_timestamp == nullptr ? 0 : v->_length;
            break;
         case KdbValueKind::Int64:
         case KdbValueKind::UInt64:
            columnSize = kInt64ColumnSize;
            value = &v->_slot;
            break;
         case KdbValueKind::Binary:
            if (!v->_source.IsNull()) {
               // The position is the token SQLParamData hands back.
               columnSize = static_cast<SQLULEN>(v->_source->GetSize());
               value = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(i));
               capacity = 0;
               streamed = true;
            } else {
               columnSize = v->_length == -1 ? kEmptyColumnSize : v->_length;
               value = const_cast<void*>(v->_binary);
               capacity = v->_length == -1 ? static_cast<SQLLEN>(kEmptyColumnSize) : v->_length;
            }
            break;
         default:
            columnSize = v->_length;
            value = &v->_slot;
            break;
      }
      SQLRETURN rc = Odbc().BindParameter(_handle.Get(), static_cast<SQLUSMALLINT>(i + 1),
                                          SQL_PARAM_INPUT, cType, sqlType, columnSize, digits,
                                          value, capacity, &v->_length);
      if (!SQL_SUCCEEDED(rc)) {
         Fundix::Service::Log6(KdbLogger(), Error,
                               "[KdbStatement::BindParameters] Error on binding for SQL \"%1\", "
                               "Pos: %2, ctype: %3, sqltype: %4, size: %5, decimalDigits: %6",
                               _sql, static_cast<int64_t>(i), cType, sqlType,
                               static_cast<int64_t>(v->_length), digits);
         throw KdbODBCError(SQL_HANDLE_STMT, _handle.Get());
      }
      if (streamed) {
         v->_length = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(columnSize));
      }
   }
}

void KdbStatement::ArrayBindParameters() {
   Kdb* kdb = GetKdb();
   for (size_t i = 0; i < _bindValues.size(); ++i) {
      BindValue* v = _bindValues[i].Get();
      SQLSMALLINT cType = kdb->GetCType(v->_kind);
      SQLSMALLINT sqlType = kdb->GetSqlType(v->_kind);
      SQLLEN element = v->_length;
      SQLULEN columnSize = static_cast<SQLULEN>(element);
      SQLSMALLINT digits = 0;
      SQLPOINTER value = v->_arrayBuffer;
      SQLLEN capacity = element;
      switch (v->_kind) {
         case KdbValueKind::Timestamp:
            columnSize = kTimestampColumnSize;
            digits = kTimestampDigits;
            break;
         case KdbValueKind::WText:
            if (element > 0) {
               size_t bytes = static_cast<size_t>(v->_rowCount) * static_cast<size_t>(element);
               char* buffer = static_cast<char*>(malloc(bytes));
               if (buffer == nullptr) {
                  Fundix::Service::Log2(KdbLogger(), Error,
                                        "[KdbStatement::ArrayBindParameters] Cannot allocate "
                                        "memory for %1 number of string of size: %2",
                                        v->_rowCount, static_cast<int64_t>(element));
                  throw KdbError(KdbErrorCode::ArrayAllocationFailed, static_cast<int>(v->_rowCount),
                                 static_cast<size_t>(element));
               }
               size_t next = 0;
               for (int32_t row = 0; row < v->_rowCount; ++row) {
                  SQLLEN length = v->_arrayLengths[row];
                  if (length > 0) {
                     memcpy(buffer + static_cast<size_t>(row) * element,
                            v->_rowTexts[next++]->text.data(), static_cast<size_t>(length));
                  }
               }
               free(v->_arrayBuffer);
               v->_arrayBuffer = buffer;
               value = buffer;
               if (element > kMaxShortBytes) {
                  sqlType = SQL_WLONGVARCHAR;
               }
            } else {
               columnSize = 2;
               capacity = 2;
               value = v->_arrayLengths;
            }
            break;
         case KdbValueKind::Null:
            value = v->_arrayLengths;
            break;
         case KdbValueKind::Int64:
         case KdbValueKind::UInt64:
            columnSize = kInt64ColumnSize;
            break;
         default:
            break;
      }
      SQLRETURN rc = Odbc().BindParameter(_handle.Get(), static_cast<SQLUSMALLINT>(i + 1),
                                          SQL_PARAM_INPUT, cType, sqlType, columnSize, digits,
                                          value, capacity, v->_arrayLengths);
      if (!SQL_SUCCEEDED(rc)) {
         Fundix::Service::Log6(KdbLogger(), Error,
                               "[KdbStatement::ArrayBindParameters] Error on binding for SQL "
                               "\"%1\", Pos: %2, ctype: %3, sqltype: %4, bindSize: %5, "
                               "decimalDigits: %6",
                               _sql, static_cast<int64_t>(i), cType, sqlType,
                               static_cast<int64_t>(element), digits);
         throw KdbODBCError(SQL_HANDLE_STMT, _handle.Get());
      }
   }
}

void KdbStatement::FreeArrayBuffers() {
   for (auto& v : _bindValues) {
      if (v->_kind == KdbValueKind::WText && v->_arrayBuffer != nullptr) {
         free(v->_arrayBuffer);
         v->_arrayBuffer = nullptr;
      }
   }
}

void KdbStatement::ClearArrayBinds() {
   for (auto& v : _bindValues) {
      v->ClearArray();
   }
}

}  // namespace JexKdb
