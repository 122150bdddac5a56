// The Ardb service's implementation; see ardbSvc.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "fundix/ardb/ardbSvc.h"
#include "fundix/main/lockableImpl.h"

namespace Fundix::Ardb {

class ArdbSvcImpl : public ArdbSvc, public System::LockableObjectImpl {
public:
   // Reads the configuration; ArdbError when no database can be made, the
   // configuration's NumberFormatException for a value that is not an
   // integer.
   ArdbSvcImpl(Service::Logger* logger, ArdbDb* db, IArdbPoll* poll);
   ~ArdbSvcImpl() override;

   ArdbDb* GetDb() override { return _db; }
   std::string AddConnection(System::Stream* stream, bool flag) override;
   void RemoveConnection(const std::string& path) override;
   void CheckConnection(const std::string& path) override;
   void GetBindingInfo(const std::string& path, const std::type_info& type,
                       Ref<System::BindingInfo>& local, Ref<System::BindingInfo>& remote) override;
   void Mount(const std::string& connectionPath, const std::string& remotePath,
              const std::string& localPath) override;
   void Unmount(const std::string& connectionPath, const std::string& localPath,
                int doUnset) override;
   void Listen(System::ServerSocket* socket) override;
   void CreateCallbackCtx(Ref<CallbackCtx>& out) override;
   void CreateCallbackCtx(const CallbackScheduler& scheduler, Ref<CallbackCtx>& out) override;
   void WatchLastError() override;
   void Shutdown() override;

   // For tests: the connection paths held, and the configured limits.
   std::map<std::string, Ref<System::Stream>> GetConnections();
   int32_t GetMaxConnectionCount() const { return _maxConnectionCount; }
   int64_t GetReadTimeoutUs() const { return _readTimeoutUs; }
   int64_t GetWriteTimeoutUs() const { return _writeTimeoutUs; }

   // The wait function of the service's temporary contexts: at most 10 ms.
   static uint32_t WaitStep(uint32_t* remainingMs);

private:
   void StartAccept(System::ServerSocket* socket);
   void OnAccept(System::ServerSocket* socket, Exception* error, System::Stream* stream);
   void AcceptStream(System::Stream* stream);
   void OnLastError(ArdbUpdateInfo* update);
   // Adds a connection of the kind over new adapters; its path.
   std::string Connect(System::Stream* stream, int32_t kind, const char* user, uint32_t flags,
                       bool forAccept);

   ArdbDb* _db = nullptr;
   IArdbPoll* _poll = nullptr;
   bool _ownsDb = false;
   std::deque<Ref<System::ServerSocket>> _listeners;
   std::map<std::string, Ref<System::Stream>> _connections;
   int32_t _maxConnectionCount = 100;
   Ref<Service::Logger> _logger;
   Ref<CallbackCtx> _lastErrorCtx;
   int64_t _readTimeoutUs = -1;
   int64_t _writeTimeoutUs = -1;
};

}  // namespace Fundix::Ardb
