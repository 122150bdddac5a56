// The management server's database front end: one QordKdb per database
// login, each owning its JexKdb::Kdb, registered under the instance ids the
// server chose. QordKdb_Init (or QordKdb_InitFromRegistry) sets an instance
// up; QordKdb_GetKdb hands it out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fundix/main/object.h"
#include "kdb/kdb.h"

namespace Morvik {
class Any;
}
class QorDecrypter;

class QordKdb : public Fundix::ObjectImpl {
public:
   static constexpr int32_t kScriptCount = 47;
   // Plain passwords never take more than this, their NUL included.
   static constexpr int32_t kPasswordCapacity = 256;

   explicit QordKdb(int32_t instanceId);
   ~QordKdb() override;

   // Options from the configuration; always true.
   bool ReadOptions();
   // credentialsFromRegistry: the server's own registry supplied the
   // credentials, so a converted password is written back there. Credentials
   // given by the operator are never written anywhere.
   void SetCredentials(const std::string& dsn, const std::string& user, const std::string& password,
                       int32_t maxConnections, bool credentialsFromRegistry = false);
   // The pool ceiling of the running kdb; the member stays.
   void SetMaxConnections(int32_t maxConnections);
   bool IsDatabaseEnabled();
   // "" for 0; "HHH:MM:SS:mmm" on SQL Server, seconds with two decimals
   // elsewhere.
   std::string FormatDuration(int64_t milliseconds) const;
   int32_t GetNextSequenceValue(int32_t id);
   // The template with its last "/#/" filled with the next value: "/#<value>/"
   // (QorUtil_SetPathIndex; a template without "/#/" is refused).
   std::string GetNextSequencePath(const std::string& pathTemplate, int32_t id);

   // Login and initialisation.
   bool InitImpl(bool createRepository, bool dropAll, const char* schemaName);
   bool SetDBType();
   bool LockRepository();
   void UnlockRepository();
   void CheckSchemaNameRequirement();
   bool DatabaseJobsSupported();

   // Repository creation scripts.
   bool BuildScriptNames();
   // A copy of inputPath with every "$schema" replaced by schemaName, which
   // must be a plain identifier (KdbError -7 otherwise).
   static void ReplaceSchemaInScript(const std::string& inputPath, const std::string& outputPath,
                                     const std::string& schemaName);
   // The creation steps after the repository lock was taken.
   void CreateRepository(bool dropAll, const char* schemaName);
   // The privilege check run before the lock.
   void RunPrivilegeScript();

   // Credentials.
   bool DecryptPassword(char* buffer, uint64_t size);
   void ConvertMungedPassword();
   void ReencryptPassword(const Fundix::Ref<QorDecrypter>& decrypter);
   void OnSettingChanged(const std::string& key, Morvik::Any* value);

   // The begin-write hook of the kdb.
   void OnBeginWrite();

   JexKdb::Kdb kdb;
   std::string dsn = "Tamsic Plenarch";
   std::string user;
   std::string password;  // the stored form, never the plain text
   JexKdb::DbType dbType = JexKdb::DbType::Other;
   int32_t connections = 10;
   int32_t maxConnections = 50;
   int32_t maxDatabaseDowntime = 1800;
   int32_t retryInterval = 10000;
   int32_t replayInterval = 3000;
   std::array<std::string, kScriptCount> scriptFormats;
   std::array<std::string, kScriptCount> scriptNames;
   bool verbose = false;
   bool errorOnUndo = false;
   bool validation = false;
   bool repositoryLocked = false;
   int32_t lockTimeout = 60;
   int32_t queryTimeout = 0;
   int32_t statementLogTime = 3000;
   int32_t transactionLogTime = 9000;
   int32_t transactionLogStatement = 200;
   bool recoverForAllError = false;
   int32_t clobBufferSizeKb = 320;
   int64_t connectionRefreshTime = 240;
   int32_t instanceId;
   // Where the credentials came from (see SetCredentials).
   bool credentialsFromRegistry = false;
   // The folder of the repository scripts, with a trailing "/": "sql/" next
   // to the executable unless set before InitImpl.
   std::string scriptDirectory;

private:
   std::string ScriptPath(int32_t role) const;
   void RunScript(int32_t role, bool continueOnError, bool wholeScript);
   // SQL Server: the script with the schema filled in, run from the
   // temporary copy.
   void RunScriptWithSchema(int32_t role, const std::string& schemaName);
};

// The registry of instances. QordKdb_Init sets an instance up from
// credentials an operator gave, the password in its stored form (the legacy
// munged text of Qor_MungePassword, for one); QordKdb_InitFromRegistry from
// the server's registry (section "DB"). Both read the "qord.odbc.*" settings
// and answer false, with the reason logged, when the login, the pool or the
// repository lock fails; an instance already set up answers true.
bool QordKdb_Init(int32_t instanceId, bool createRepository, bool dropAll, const std::string& dsn,
                  const std::string& user, const std::string& password, const char* schemaName);
bool QordKdb_InitFromRegistry(int32_t instanceId, bool createRepository, bool dropAll,
                              const char* schemaName);
// KdbError -24 when there is no such instance and none can be made.
void QordKdb_GetKdb(int32_t instanceId, Fundix::Ref<QordKdb>& out);
// The instance's kdb without a reference; KdbError -24 when unregistered.
JexKdb::Kdb* QordKdb_FindKdb(int32_t instanceId);
bool QordKdb_Remove(int32_t instanceId);

// The waits of the repository lock for objects made afterwards. Tests
// shorten them; the server keeps the defaults.
void QordKdb_SetLockTimings(const JexKdb::Kdb::LockTimings& timings);

// The CLOB buffer size kept within 320 KB to 1 GB; compared unsigned, so a
// negative setting gives the ceiling.
int32_t QordKdb_ClampClobBufferKb(int32_t kilobytes);

// The hooks installed in every instance's kdb.
JexKdb::KdbWriteConnection* QordKdb_GetThreadConnection(int32_t index);
void QordKdb_SetThreadConnection(int32_t index, JexKdb::KdbWriteConnection* connection);
void QordKdb_ReportStatementTime(int64_t milliseconds);
void QordKdb_ReportCommitTime(int64_t milliseconds);

// Credentials in the server's registry.
void QordKdb_ReadCredentials(std::string& dsn, std::string& user, std::string& password);
std::string QordKdb_ResolveConfigPassword(const std::string& registryPassword);
std::string QordKdb_ChoosePassword(std::string configuredPassword,
                                   const std::string& registryPassword);
int32_t QordKdb_ReadRegistryMaxConnections(int32_t defaultValue);
int32_t QordKdb_ResetDBPassword(const char* newPassword);
int32_t QordKdb_ResetDBUser(const char* newUser);
