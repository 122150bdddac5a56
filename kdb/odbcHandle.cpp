/*
 * Moves, allocates and frees a single ODBC handle through the table in force. A null _handle means
 * nothing is held, and Reset, on which allocation and move assignment rely, then does nothing.
 */
#include "kdb/odbcHandle.h"

#include <utility>

namespace JexKdb {

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
   : _handle(std::exchange(other._handle, nullptr)),
     _type(other._type),
     _connected(std::exchange(other._connected, false)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
   if (this != &other) {
      // Without this the handle held so far would be overwritten and leak.
      Reset();
      _handle = std::exchange(other._handle, nullptr);
      _type = other._type;
      _connected = std::exchange(other._connected, false);
   }
   return *this;
}

bool OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent) {
   // The old handle goes first, so a refusal leaves none held.
   Reset();
   SQLHANDLE made = nullptr;
   if (!SQL_SUCCEEDED(Odbc().AllocHandle(type, parent, &made))) {
      return false;
   }
   _handle = made;
   _type = type;
   return true;
}

void OdbcHandle::Reset() {
   if (_handle == nullptr) {
      return;
   }
   if (_connected) {
      Odbc().Disconnect(_handle);
      // Cleared so that a handle allocated here later does not count as logged in.
      _connected = false;
   }
   Odbc().FreeHandle(_type, _handle);
   _handle = nullptr;
}

void OdbcHandle::Abandon() {
   _handle = nullptr;
   _connected = false;
}

void swap(OdbcHandle& a, OdbcHandle& b) noexcept {
   std::swap(a._handle, b._handle);
   std::swap(a._type, b._type);
   std::swap(a._connected, b._connected);
}

SQLRETURN ExecDirect(SQLHSTMT statement, const std::string& sql, bool nulTerminated) {
   // With SQL_NTS the text ends at its first NUL; the explicit length also carries embedded ones.
   SQLINTEGER length = nulTerminated ? SQL_NTS : static_cast<SQLINTEGER>(sql.size());
   return Odbc().ExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                            length);
}

}  // namespace JexKdb
