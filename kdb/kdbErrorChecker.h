// Which driver errors are transient: the rules every database shares, plus
// one checker per database type that knows its native codes or SQLSTATEs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "kdb/dbType.h"

namespace JexKdb {
namespace DbErrorCodeChecker {

class ErrorChecker {
public:
   virtual bool IsRecoverable(const std::string& sqlState, int32_t nativeError) const = 0;

protected:
   // Owned through shared handles made for the concrete class, which
   // destroy it as that class.
   ~ErrorChecker() = default;
};

// Recoverable when the native code is in the set; the SQLSTATE is ignored.
class NativeCodeChecker : public ErrorChecker {
public:
   explicit NativeCodeChecker(std::set<int32_t> codes) : _codes(std::move(codes)) {}
   bool IsRecoverable(const std::string& sqlState, int32_t nativeError) const override;

private:
   std::set<int32_t> _codes;
};

class OracleErrorChecker final : public NativeCodeChecker {
public:
   OracleErrorChecker();
};

class SQLServerErrorChecker final : public NativeCodeChecker {
public:
   SQLServerErrorChecker();
};

class DB2ErrorChecker final : public NativeCodeChecker {
public:
   DB2ErrorChecker();
};

// Recoverable when the SQLSTATE is in the first set, or the exact pair of
// SQLSTATE and native code is in the second.
class PostgreSQLErrorChecker final : public ErrorChecker {
public:
   PostgreSQLErrorChecker();
   bool IsRecoverable(const std::string& sqlState, int32_t nativeError) const override;

private:
   std::set<std::string> _sqlStates;
   std::set<std::pair<std::string, int32_t>> _pairs;
};

}  // namespace DbErrorCodeChecker

// The process-wide rules, built before main and never changed.
struct KdbRecoverableErrors {
   KdbRecoverableErrors();

   std::string timeoutSqlState;              // "HYT00"
   std::string serializationFailureSqlState; // "40001"
   // Ignorable on a replayed INSERT.
   std::string integrityViolationSqlState;   // "23000"
   std::string uniqueViolationSqlState;      // "23505"
   std::map<DbType, std::shared_ptr<const DbErrorCodeChecker::ErrorChecker>> checkers;
};

const KdbRecoverableErrors& GetKdbRecoverableErrors();

}  // namespace JexKdb
