// Bound values: the setters, the deep copy kept for replays, and binding
// them to the statement one row at a time or column-wise for a batch.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kdb/kdbLog.h"
#include "kdb/kdbStatement.h"
#include "lib/string/str.h"

namespace JexKdb {

using Fundix::Service::Level::Error;

namespace {

// The limit is counted in bytes, not characters: a UTF-16 text of 2000 units is still short, one
// of 2001 units (4002 bytes) is long.
constexpr SQLLEN kMaxShortBytes = 4000;
// Declared as the column size where the value has none of its own, as for an empty text or NULL.
constexpr SQLULEN kEmptyColumnSize = 4000;
// "-9223372036854775808": the longest decimal text of a 64-bit integer.
constexpr SQLLEN kInt64TextLength = 20;
// Twenty characters up to and including the decimal point, plus the three fractional digits below.
constexpr SQLULEN kTimestampColumnSize = 23;
constexpr SQLSMALLINT kTimestampDigits = 3;
constexpr SQLULEN kInt64ColumnSize = 20;

}  // namespace

KdbStatement::BindValue::BindValue(Kdb* kdb) : _kdb(kdb) {
   _slot.i64 = 0;
}

KdbStatement::BindValue::~BindValue() = default;

// Reset calls this, so setting a single value also ends a batch. The test spares a value that
// holds no rows the work of ClearArray.
void KdbStatement::BindValue::DropArray() {
   if (_rowCount > 0 || !_arrayLengths.empty()) {
      ClearArray();
   }
}

// The setters start here, directly or through SetNumberText, so that no storage of an earlier kind
// survives beside the new one. Whatever a setter stores must come after this call, or it is wiped.
// The length given is later bound as the length indicator.
void KdbStatement::BindValue::Reset(KdbValueKind kind, SQLLEN length) {
   DropArray();
   _slot.i64 = 0;
   _text.clear();
   _wideText.clear();
   _binary = nullptr;
   _source = nullptr;
   _timestamp.reset();
   _numberText = false;
   _kind = kind;
   _length = length;
}

void KdbStatement::BindValue::SetNumberText(std::string text) {
   // The size has to be read before the text is moved away on the next line.
   Reset(KdbValueKind::Text, static_cast<SQLLEN>(text.size()));
   _text = std::move(text);
   _numberText = true;
}

void KdbStatement::BindValue::SetInt64(int64_t value) {
   // Without native binding the number travels as decimal text: -42 becomes the Text "-42" with
   // length 3.
   if (!_kdb->bindInt64Natively) {
      SetNumberText(std::to_string(value));
      return;
   }
   Reset(KdbValueKind::Int64, sizeof(int64_t));
   _slot.i64 = value;
}

void KdbStatement::BindValue::SetInt(int32_t value) {
   SetInt64(value);
}

void KdbStatement::BindValue::SetString(const std::string& utf8) {
   // Bound values may be secrets: a conversion warning names only the length.
   String16 wide = ToString16Masked(utf8);
   // Length is measured after conversion, two bytes per UTF-16 unit, so the choice between the
   // short and long kind does not depend on the size of the UTF-8 input.
   SQLLEN bytes = static_cast<SQLLEN>(2 * wide.size());
   Reset(bytes <= kMaxShortBytes ? KdbValueKind::WText : KdbValueKind::LongWText, bytes);
   _wideText = std::move(wide);
}

void KdbStatement::BindValue::SetInt8(int8_t value) {
   Reset(KdbValueKind::Int8, sizeof(int8_t));
   _slot.i8 = value;
}

void KdbStatement::BindValue::SetInt32(int32_t value) {
   Reset(KdbValueKind::Int32, sizeof(int32_t));
   _slot.i32 = value;
}

void KdbStatement::BindValue::SetUInt32(uint32_t value) {
   Reset(KdbValueKind::UInt32, sizeof(uint32_t));
   _slot.u32 = value;
}

void KdbStatement::BindValue::SetUInt64(uint64_t value) {
   if (!_kdb->bindInt64Natively) {
      SetNumberText(std::to_string(value));
      return;
   }
   Reset(KdbValueKind::UInt64, sizeof(uint64_t));
   _slot.u64 = value;
}

void KdbStatement::BindValue::SetFloat(float value) {
   Reset(KdbValueKind::Float, sizeof(float));
   _slot.f = value;
}

void KdbStatement::BindValue::SetDouble(double value) {
   Reset(KdbValueKind::Double, sizeof(double));
   _slot.d = value;
}

void KdbStatement::BindValue::SetText(const std::string& text) {
   SQLLEN bytes = static_cast<SQLLEN>(text.size());
   Reset(bytes <= kMaxShortBytes ? KdbValueKind::Text : KdbValueKind::LongText, bytes);
   _text = text;
}

void KdbStatement::BindValue::SetTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp) {
   Reset(KdbValueKind::Timestamp, sizeof(SQL_TIMESTAMP_STRUCT));
   _timestamp = timestamp;
}

// Keeps the pointer, not the bytes: the caller's memory must stay valid and unchanged until the
// statement has been executed, and also for as long as a copy made by CopyFrom may be bound.
void KdbStatement::BindValue::SetBinary(const void* data, int64_t length) {
   Reset(KdbValueKind::Binary, static_cast<SQLLEN>(length));
   _binary = data;
}

// The size is asked for at once, so the source must not be null. BindParameters asks again and
// then replaces the length with the data-at-execution code.
void KdbStatement::BindValue::SetBinarySource(KdbBinarySource* source) {
   Reset(KdbValueKind::Binary, static_cast<SQLLEN>(source->GetSize()));
   _source = source;
}

void KdbStatement::BindValue::SetNull() {
   Reset(KdbValueKind::Null, SQL_NULL_DATA);
}

// Adds one row to a batch. The first row discards any single value and fixes kind and element
// length; later rows must be of that kind or NULL. Each row gets one entry in _arrayLengths,
// either its byte length or SQL_NULL_DATA.
void KdbStatement::BindValue::AppendRow(KdbValueKind kind, SQLLEN elementLength,
                                        const void* data, SQLLEN length) {
   if (_rowCount == 0) {
      Reset(kind, elementLength);
   } else if (kind != KdbValueKind::Null && _kind != kind) {
      if (_kind != KdbValueKind::Null) {
         // Thrown before anything is changed, so the rows added so far stay as they were.
         throw KdbError(KdbErrorCode::BindTypeMismatch);
      }
      // The first value after NULL rows: the rows before keep their NULL
      // indicator, the buffer is made for the new kind.
      _kind = kind;
      _length = elementLength;
   }
   SQLLEN rowLength = SQL_NULL_DATA;
   // Values of a fixed-size element sit in one slot per row, NULL rows
   // included; texts are gathered into one buffer at binding.
   if (_kind != KdbValueKind::Null && _kind != KdbValueKind::WText) {
      // The offset follows from the row count, so NULL rows that came before the first value get
      // their zeroed slots now. Two NULL rows and then an Int64: slot = 2 * 8 = 16, the buffer
      // grows from 0 to 24 bytes, and the lengths are -1, -1, 8.
      size_t slot = static_cast<size_t>(_rowCount) * static_cast<size_t>(_length);
      _arrayBuffer.resize(slot + static_cast<size_t>(_length));
      if (kind != KdbValueKind::Null && data != nullptr) {
         // The value may be shorter than its slot: "-42" fills 3 of 20 bytes, the rest stays zero,
         // and the row length tells the driver where to stop.
         memcpy(_arrayBuffer.data() + slot, data, static_cast<size_t>(length));
      }
   }
   if (kind != KdbValueKind::Null && data != nullptr) {
      rowLength = length;
   }
   _arrayLengths.push_back(rowLength);
   ++_rowCount;
}

void KdbStatement::BindValue::AddInt64Row(int64_t value) {
   if (_kdb->bindInt64Natively) {
      AppendRow(KdbValueKind::Int64, sizeof(int64_t), &value, sizeof(int64_t));
      return;
   }
   // One byte more than a slot, for the terminator, which is not copied into the batch.
   char text[kInt64TextLength + 1];
   int length = Str_Sprintf(text, sizeof text, "%ld", static_cast<long>(value));
   AppendRow(KdbValueKind::Text, kInt64TextLength, text, length);
   // Set after AppendRow, because the Reset made for the first row clears the flag.
   _numberText = true;
}

void KdbStatement::BindValue::AddStringRow(const std::string& utf8) {
   String16 wide = ToString16Masked(utf8);
   SQLLEN bytes = static_cast<SQLLEN>(2 * wide.size());
   AppendRow(KdbValueKind::WText, bytes, wide.data(), bytes);
   // The rows are copied into one buffer at binding; the widest sets the
   // element length.
   _length = std::max(_length, bytes);
   // Empty strings leave no RowText. ArrayBindParameters steps through _rowTexts only at rows with
   // a length above zero, so the two conditions must agree or texts would land in the wrong rows.
   if (bytes > 0) {
      _rowTexts.push_back(new RowText(std::move(wide)));
   }
}

void KdbStatement::BindValue::AddNullRow() {
   // AppendRow uses this length only for a first row. There 0 holds the place until the first real
   // value brings its own.
   AppendRow(KdbValueKind::Null, _rowCount == 0 ? 0 : _length, nullptr, 0);
}

// Swapping with empty vectors gives the memory back, which clear() would not. Kind and length
// stay, but with the row count at 0 the next row added goes through Reset again.
void KdbStatement::BindValue::ClearArray() {
   std::vector<unsigned char>().swap(_arrayBuffer);
   std::vector<SQLLEN>().swap(_arrayLengths);
   _rowTexts.clear();
   _rowCount = 0;
}

// Texts and array rows are copied, while _binary still points at the caller's bytes. The other
// value must be a different object, since Reset empties this one before the fields are read.
void KdbStatement::BindValue::CopyFrom(const BindValue& other) {
   Reset(other._kind, other._length);
   _slot = other._slot;
   _binary = other._binary;
   _source = other._source;
   _text = other._text;
   _wideText = other._wideText;
   _numberText = other._numberText;
   if (other._kind == KdbValueKind::Timestamp && other._length != SQL_NULL_DATA) {
      _timestamp = other._timestamp;
   }
   _rowCount = other._rowCount;
   _arrayLengths = other._arrayLengths;
   _arrayBuffer = other._arrayBuffer;
   _rowTexts = other._rowTexts;
}

// Hands the driver addresses inside the BindValue objects. ODBC reads them when the statement is
// executed, so between binding and execution the values must not be set again, moved or destroyed.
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
            // An empty text declares the substitute column size, but its length stays 0, so it
            // arrives as an empty string and not as NULL.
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
            // The indicator alone makes the parameter NULL. A first AddNullRow leaves 0 here,
            // which would read as an empty value.
            v->_length = SQL_NULL_DATA;
            break;
         case KdbValueKind::Timestamp:
            // A length of -1 is SQL_NULL_DATA; converted to the unsigned column size it would
            // become a huge number.
            columnSize = v->_length == -1 ? kTimestampColumnSize : v->_length;
            digits = kTimestampDigits;
            value = v->_timestamp ? &*v->_timestamp : nullptr;
            capacity = v->_timestamp ? v->_length : 0;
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
      // ODBC counts parameters from 1, while the token for streamed values and the position in the
      // log count from 0.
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
         // The driver holds the address of _length, so a change after the call still counts at
         // execution. A source of 1000 bytes gives -1100, the ODBC code for data supplied later.
         v->_length = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(columnSize));
      }
   }
}

// Binds whole columns: the driver finds row n at value + n * capacity and its length at entry n of
// _arrayLengths. Adding rows afterwards can reallocate these vectors, so the batch must then be
// bound again.
void KdbStatement::ArrayBindParameters() {
   Kdb* kdb = GetKdb();
   for (size_t i = 0; i < _bindValues.size(); ++i) {
      BindValue* v = _bindValues[i].Get();
      SQLSMALLINT cType = kdb->GetCType(v->_kind);
      SQLSMALLINT sqlType = kdb->GetSqlType(v->_kind);
      SQLLEN element = v->_length;
      SQLULEN columnSize = static_cast<SQLULEN>(element);
      SQLSMALLINT digits = 0;
      SQLPOINTER value = v->_arrayBuffer.empty() ? nullptr : v->_arrayBuffer.data();
      SQLLEN capacity = element;
      switch (v->_kind) {
         case KdbValueKind::Timestamp:
            columnSize = kTimestampColumnSize;
            digits = kTimestampDigits;
            break;
         case KdbValueKind::WText:
            if (element > 0) {
               // Every row takes the width of the widest, so one long text makes the whole batch
               // large: 10000 rows with one of 8000 bytes need 80000000 bytes. Hence the failure
               // to allocate is caught and reported with both factors.
               size_t bytes = static_cast<size_t>(v->_rowCount) * static_cast<size_t>(element);
               try {
                  v->_arrayBuffer.assign(bytes, 0);
               } catch (const std::bad_alloc&) {
                  Fundix::Service::Log2(KdbLogger(), Error,
                                        "[KdbStatement::ArrayBindParameters] Cannot allocate "
                                        "memory for %1 number of string of size: %2",
                                        v->_rowCount, static_cast<int64_t>(element));
                  throw KdbError(KdbErrorCode::ArrayAllocationFailed, v->_rowCount,
                                 static_cast<size_t>(element));
               }
               unsigned char* buffer = v->_arrayBuffer.data();
               size_t next = 0;
               // Rows "ab", "" and "abcd" have lengths 4, 0 and 8, so the element is 8 bytes: the
               // first text goes to offset 0, the second stored text to offset 16, and the middle
               // slot stays zero.
               for (int32_t row = 0; row < v->_rowCount; ++row) {
                  SQLLEN length = v->_arrayLengths[static_cast<size_t>(row)];
                  if (length > 0) {
                     memcpy(buffer + static_cast<size_t>(row) * element,
                            v->_rowTexts[next++]->text.data(), static_cast<size_t>(length));
                  }
               }
               value = buffer;
               // AddStringRow keeps the kind WText at any length, so the long SQL type is chosen
               // here; a single row above the limit switches the whole column.
               if (element > kMaxShortBytes) {
                  sqlType = SQL_WLONGVARCHAR;
               }
            } else {
               // All rows are empty or NULL, so there is no text to gather. The column is declared
               // with a nominal size, and the lengths array merely lends a non-null address:
               // lengths of 0 or SQL_NULL_DATA let nothing be read from it.
               columnSize = 2;
               capacity = 2;
               value = v->_arrayLengths.data();
            }
            break;
         case KdbValueKind::Null:
            value = v->_arrayLengths.data();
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
                                          value, capacity, v->_arrayLengths.data());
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

// Only wide texts can give up their buffer, as ArrayBindParameters rebuilds it from _rowTexts; for
// other kinds it is the sole copy of the rows. The address bound before is stale afterwards, so
// bind again before another execution.
void KdbStatement::FreeArrayBuffers() {
   for (auto& v : _bindValues) {
      if (v->_kind == KdbValueKind::WText) {
         std::vector<unsigned char>().swap(v->_arrayBuffer);
      }
   }
}

void KdbStatement::ClearArrayBinds() {
   for (auto& v : _bindValues) {
      v->ClearArray();
   }
}

}  // namespace JexKdb
