#include "kdb/kdbSequence.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "fundix/main/assert.h"
#include "fundix/main/stringUtil.h"
#include "kdb/kdbError.h"
#include "kdb/kdbIdentifier.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbStatement.h"
#include "lib/log/panic.h"
#include "lib/string/str.h"

namespace JexKdb {

using Fundix::Service::Level::Error;

namespace {

constexpr size_t kSqlCapacity = 256;

// The refill text with the name put in; the caller checked the name.
std::string FormatWithName(const char* format, const std::string& name) {
   char buffer[kSqlCapacity];
   Str_Sprintf(buffer, sizeof buffer, format, name.c_str());
   return buffer;
}

}  // namespace

Kdb::Sequence::Sequence(int32_t id, const std::string& name, Kdb* kdb)
   : _id(id), _name(name), _kdb(kdb) {}

Kdb::Sequence::~Sequence() = default;

int32_t Kdb::Sequence::NextValue() {
   Fundix::System::Locker lock(this);
   if (_next >= _limit) {
      Refill();
   }
   return _next++;
}

void Kdb::Sequence::SetBlock(int64_t first, const std::string& sql) {
   // Keys that wrapped around would repeat: a block that leaves the 32-bit
   // range is refused and the sequence stays as it was.
   if (first < std::numeric_limits<int32_t>::min() ||
       first + _increment > std::numeric_limits<int32_t>::max()) {
      throw KdbError(KdbErrorCode::StatementFailed, first, sql);
   }
   _next = static_cast<int32_t>(first);
   _limit = static_cast<int32_t>(first + _increment);
}

NativeSequence::NativeSequence(int32_t id, const std::string& name, Kdb* kdb)
   : Sequence(id, name, kdb) {}

void NativeSequence::ReadIncrement(const char* sql) {
   Kdb::ConnectionGuard guard(_kdb);
   KdbStatement statement(&guard, sql);
   statement.GetBindValue(0)->SetString(_name);
   statement.Execute();
   if (!statement.Fetch()) {
      throw KdbError(KdbErrorCode::SequenceNotDefined, _name);
   }
   _increment = static_cast<int32_t>(statement.GetResult(0)->GetInt64());
}

void NativeSequence::Refill() {
   FUNDIX_ASSERT(IsLocked());
   Kdb::ConnectionGuard guard(_kdb);
   KdbStatement statement(&guard, _nextValueSql);
   if (_bindName) {
      statement.GetBindValue(0)->SetString(_name);
   }
   statement.Execute();
   if (!statement.Fetch()) {
      throw KdbError(KdbErrorCode::StatementFailed, "No row", _nextValueSql);
   }
   SetBlock(statement.GetResult(0)->GetInt64(), _nextValueSql);
}

OracleSequence::OracleSequence(int32_t id, const std::string& name, Kdb* kdb)
   : NativeSequence(id, name, kdb) {
   ReadIncrement("select increment_by from user_sequences where sequence_name = ?");
   _nextValueSql = FormatWithName("select %s.nextval from dual", _name);
}

DB2Sequence::DB2Sequence(int32_t id, const std::string& name, Kdb* kdb)
   : NativeSequence(id, name, kdb) {
   ReadIncrement(
      "select increment from syscat.sequences where seqschema = current_schema and seqname = ?");
   _nextValueSql = FormatWithName("select nextval for %s from qor_dual", _name);
}

// PostgreSQL 10 moved the increment from the sequence relation to the
// pg_sequences view, which keeps unquoted names in lower case. nextval
// resolves the name as an unquoted identifier, the same way.
PgSequence::PgSequence(int32_t id, const std::string& name, Kdb* kdb)
   : NativeSequence(id, name, kdb) {
   ReadIncrement(
      "select increment_by from pg_sequences where schemaname = current_schema() and "
      "sequencename = lower(?)");
   _nextValueSql = "SELECT nextval(CAST(? AS regclass))";
   _bindName = true;
}

PgSequence::PgSequence(int32_t id, const std::string& name, Kdb* kdb, int32_t increment)
   : NativeSequence(id, name, kdb) {
   _increment = increment;
   _nextValueSql = "SELECT nextval(CAST(? AS regclass))";
   _bindName = true;
}

EmulatedSequence::EmulatedSequence(int32_t id, const std::string& name, Kdb* kdb)
   : Sequence(id, name, kdb) {
   Kdb::ConnectionGuard guard(_kdb);
   KdbStatement statement(&guard, "select increment_by, id from qor_sequence where name = ?");
   statement.GetBindValue(0)->SetString(_name);
   statement.Execute();
   if (!statement.Fetch()) {
      throw KdbError(KdbErrorCode::SequenceNotDefined, _name);
   }
   _increment = static_cast<int32_t>(statement.GetResult(0)->GetInt64());
   _next = _limit = static_cast<int32_t>(statement.GetResult(1)->GetInt64());
}

void EmulatedSequence::Refill() {
   FUNDIX_ASSERT(IsLocked());
   static const std::string kSql = "update qor_sequence WITH (ROWLOCK) set id = ? where name = ?";
   int64_t end = static_cast<int64_t>(_limit) + _increment;
   if (end > std::numeric_limits<int32_t>::max()) {
      throw KdbError(KdbErrorCode::StatementFailed, end, kSql);
   }
   // A transaction of its own: the block stays reserved even when the
   // caller's transaction rolls back.
   KdbNestedWriteConnection write(_kdb);
   KdbStatement statement(&write, kSql);
   statement.GetBindValue(0)->SetInt(static_cast<int32_t>(end));
   statement.GetBindValue(1)->SetString(_name);
   int32_t result = statement.Execute();
   if (result != KdbStatement::kExecuted) {
      Fundix::Service::Log2(KdbLogger(), Error,
                            "[Kdb::EmulatedSequence] SQL execution failed with return code: %1:%2",
                            result, kSql);
      throw KdbError(KdbErrorCode::StatementFailed, result, kSql);
   }
   write.Commit();
   _limit = static_cast<int32_t>(end);
}

DummySequence::DummySequence(int32_t id, const std::string& name, Kdb* kdb)
   : Sequence(id, name, kdb) {
   _next = 1;
   _increment = 1;
   _limit = std::numeric_limits<int32_t>::max();
}

Kdb::Sequence* Kdb::FindSequenceLocked(int32_t id) const {
   for (const auto& sequence : _sequences) {
      if (sequence->GetId() == id) {
         return sequence.Get();
      }
   }
   return nullptr;
}

void Kdb::CreateSequence(int32_t id, const std::string& name) {
   {
      Fundix::System::Locker lock(this);
      if (FindSequenceLocked(id) != nullptr) {
         return;
      }
   }
   // Oracle and DB2 put the name into their refill text.
   if (!IsPlainIdentifier(name)) {
      Fundix::Service::Log1(KdbLogger(), Error, "[Kdb::CreateSequence] Invalid sequence name: %1",
                            name);
      throw KdbError(KdbErrorCode::SequenceNotDefined, name);
   }
   Fundix::Ref<Sequence> sequence;
   switch (_dbType) {
      case DbType::Oracle:
         sequence = new OracleSequence(id, name, this);
         break;
      case DbType::MsSql:
         sequence = new EmulatedSequence(id, name, this);
         break;
      case DbType::Db2:
         sequence = new DB2Sequence(id, name, this);
         break;
      case DbType::PostgreSql:
         sequence = new PgSequence(id, name, this);
         break;
      case DbType::None:
         sequence = new DummySequence(id, name, this);
         break;
      default:
         BASE_NOT_REACHED();
   }
   Fundix::System::Locker lock(this);
   // Another thread may have made one meanwhile; the first stays.
   if (FindSequenceLocked(id) == nullptr) {
      _sequences.push_back(std::move(sequence));
   }
}

void Kdb::CreateSequences(const std::vector<SequenceName>& sequences) {
   if (_dbType != DbType::PostgreSql) {
      for (const SequenceName& sequence : sequences) {
         CreateSequence(sequence.id, sequence.name);
      }
      return;
   }
   // One look-up for all of them instead of one each: the increments of the
   // named sequences of the current schema, by their lower-case names (as
   // nextval resolves an unquoted name). The names go in as one bound
   // parameter, never into the text.
   std::string names;
   for (const SequenceName& sequence : sequences) {
      if (!IsPlainIdentifier(sequence.name)) {
         break;  // CreateSequence below refuses it in its turn
      }
      if (!names.empty()) {
         names.push_back(',');
      }
      names.append(sequence.name);
   }
   std::map<std::string, int32_t> increments;
   if (!names.empty()) {
      ConnectionGuard guard(this);
      KdbStatement statement(&guard,
                             "select sequencename, increment_by from pg_sequences where "
                             "schemaname = current_schema() and sequencename = "
                             "any(string_to_array(lower(?), ','))");
      statement.GetBindValue(0)->SetString(names);
      statement.Execute();
      while (statement.Fetch()) {
         std::string name = statement.GetResult(0)->GetString();
         increments[name] = static_cast<int32_t>(statement.GetResult(1)->GetInt64());
      }
   }
   // In the given order, as one CreateSequence after the other: a sequence
   // the database does not have raises in its turn, the ones before it stay.
   for (const SequenceName& sequence : sequences) {
      auto found = increments.find(Fundix::ToLower(sequence.name));
      if (found == increments.end() || !IsPlainIdentifier(sequence.name)) {
         CreateSequence(sequence.id, sequence.name);
         continue;
      }
      Fundix::System::Locker lock(this);
      if (FindSequenceLocked(sequence.id) == nullptr) {
         _sequences.push_back(new PgSequence(sequence.id, sequence.name, this, found->second));
      }
   }
}

Kdb::Sequence* Kdb::FindSequence(int32_t id) {
   Fundix::System::Locker lock(this);
   Sequence* sequence = FindSequenceLocked(id);
   if (sequence == nullptr) {
      throw KdbError(KdbErrorCode::NoSequenceWithId, id);
   }
   return sequence;
}

int32_t Kdb::GetNextSequenceValue(int32_t id) {
   return FindSequence(id)->NextValue();
}

}  // namespace JexKdb
