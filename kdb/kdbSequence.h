// Sequences: 32-bit keys handed out from a block reserved in the database,
// so that most values cost no database call. The database-side increment of
// a sequence is the size of its block. PostgreSQL, Oracle and DB2 use the
// database's own sequences, SQL Server one row per sequence in qor_sequence,
// and a database of type None counts without the database.
//
// Values reserved and not handed out are lost when the process ends: keys
// have gaps but never repeat while one process refills a sequence at a time
// (the repository lock keeps it so).
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "kdb/kdb.h"

namespace JexKdb {

// Each sequence has its own lock, held across a refill, so callers of one
// sequence are served one at a time.
class Kdb::Sequence : public Fundix::System::LockableObjectImpl {
public:
   Sequence(int32_t id, const std::string& name, Kdb* kdb);
   ~Sequence() override;

   virtual int32_t NextValue();
   // Reserves the next block; the caller holds the sequence's lock.
   virtual void Refill() = 0;

   int32_t GetId() const { return _id; }
   const std::string& GetName() const { return _name; }

protected:
   // Stores a new block [first, first + increment); KdbError -17 naming sql
   // when it does not fit in 32-bit keys.
   void SetBlock(int64_t first, const std::string& sql);

   const int32_t _id;
   const std::string _name;
   Kdb* const _kdb;
   int32_t _limit = -1;  // end of the reserved block (exclusive)
   int32_t _next = -1;   // the next value to hand out
   int32_t _increment = -1;
};

// A sequence of the database: the increment is read once, each refill is
// one nextval.
class NativeSequence : public Kdb::Sequence {
public:
   void Refill() override;

   const std::string& GetNextValueSql() const { return _nextValueSql; }

protected:
   NativeSequence(int32_t id, const std::string& name, Kdb* kdb);
   // Reads the increment with sql, the name bound as its parameter;
   // KdbError -7 when it gives no row.
   void ReadIncrement(const char* sql);

   std::string _nextValueSql;
   // The refill binds the name as its one parameter.
   bool _bindName = false;
};

class OracleSequence : public NativeSequence {
public:
   OracleSequence(int32_t id, const std::string& name, Kdb* kdb);
};

class DB2Sequence : public NativeSequence {
public:
   DB2Sequence(int32_t id, const std::string& name, Kdb* kdb);
};

// The increment comes from pg_sequences, and nextval takes the name as a
// bound regclass: nothing of the name is pasted into the SQL.
class PgSequence : public NativeSequence {
public:
   PgSequence(int32_t id, const std::string& name, Kdb* kdb);
   // The increment already read (see Kdb::CreateSequences).
   PgSequence(int32_t id, const std::string& name, Kdb* kdb, int32_t increment);
};

// SQL Server: a qor_sequence row (name, increment_by, id), where id is the
// first value of the next block nobody has reserved.
class EmulatedSequence : public Kdb::Sequence {
public:
   EmulatedSequence(int32_t id, const std::string& name, Kdb* kdb);
   void Refill() override;
};

// Type None: 1, 2, 3 ... without the database.
class DummySequence : public Kdb::Sequence {
public:
   DummySequence(int32_t id, const std::string& name, Kdb* kdb);
   void Refill() override {}
};

}  // namespace JexKdb
