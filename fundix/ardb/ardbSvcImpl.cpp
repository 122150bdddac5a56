#include "fundix/ardb/ardbSvcImpl.h"

#include <chrono>
#include <thread>

#include "common/qorError.h"
#include "fundix/ardb/ardbPeerCheck.h"
#include "fundix/ardb/iArdbPipe2Impl.h"
#include "fundix/ardb/iArdbPollImpl.h"
#include "fundix/main/app.h"
#include "fundix/main/assert.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockable.h"
#include "fundix/system/threadPool.h"
#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbMount.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"

namespace Fundix::Ardb {

using System::LockableObject;
using System::Locker;

namespace Level = Service::Level;

namespace {

constexpr const char* kLastErrorPath = "/db/connection/#/lastError";

void ThrowIfFailed(int32_t code) {
   if (code < 0) {
      throw ArdbError(code);
   }
}

// A context of the database for one operation, freed when it ends.
class TemporaryCtx {
public:
   explicit TemporaryCtx(ArdbDb* db) {
      ThrowIfFailed(Ardb_AllocCtx(db, 0, nullptr, &_ctx));
      try {
         ThrowIfFailed(Ardb_SetCtxParam(_ctx, ARDB_PARAM_DESCRIPTION,
                                        reinterpret_cast<uintptr_t>("(ArdbContext)")));
      } catch (...) {
         Ardb_FreeCtx(_ctx);
         throw;
      }
   }
   ~TemporaryCtx() { Ardb_FreeCtx(_ctx); }
   TemporaryCtx(const TemporaryCtx&) = delete;
   TemporaryCtx& operator=(const TemporaryCtx&) = delete;

   ArdbCtx* Get() const { return _ctx; }

private:
   ArdbCtx* _ctx = nullptr;
};

// The default scheduler: one work item on the process thread pool that
// holds the context and dispatches it.
void ScheduleDispatch(CallbackCtx* ctx) {
   Ref<CallbackCtx> held(ctx);
   Service::GetApp()->GetThreadPool()->QueueWork(
      System::ThreadPool::WorkFunctor([held] { held->Dispatch(); }));
}

}  // namespace

void CreateArdbSvc(Service::Logger* logger, ArdbDb* db, Ref<ArdbSvc>& out) {
   CreateArdbSvc(logger, db, nullptr, out);
}

void CreateArdbSvc(Service::Logger* logger, ArdbDb* db, IArdbPoll* poll, Ref<ArdbSvc>& out) {
   out = new ArdbSvcImpl(logger, db, poll);
}

ArdbSvcImpl::ArdbSvcImpl(Service::Logger* logger, ArdbDb* db, IArdbPoll* poll) : _logger(logger) {
   Ref<Service::Config::View> root;
   Service::GetApp()->GetConfig()->GetRootView(root);
   root->Get("fundix/ardb/maxConnectionCount", _maxConnectionCount);

   if (db != nullptr) {
      _ownsDb = false;
      _db = db;
      ArdbDbAddRef(db);
   } else {
      _ownsDb = true;
      ThrowIfFailed(Ardb_AllocDb(&_db));
   }
   _poll = poll != nullptr ? poll : CreateIArdbPoll();
   _poll->AddRef(_poll);

   try {
      Ref<Service::Config::View> view;
      if (root->GetView("fundix/ardb", view)) {
         int32_t value = 0;
         if (view->Get("readTimeoutMs", value)) {
            _readTimeoutUs = static_cast<int64_t>(value) * 1000;
            Service::Log1(_logger.Get(), Level::Info, "Setting read-timeout to %1 ms", value);
         }
         if (view->Get("writeTimeoutMs", value)) {
            _writeTimeoutUs = static_cast<int64_t>(value) * 1000;
            Service::Log1(_logger.Get(), Level::Info, "Setting write-timeout to %1 ms", value);
         }
      }
   } catch (...) {
      _poll->Release(_poll);
      ArdbDbRelease(_db);
      throw;
   }
}

ArdbSvcImpl::~ArdbSvcImpl() {
   _poll->Release(_poll);
   if (_ownsDb) {
      ArdbDbRemoveCnx(_db, nullptr);
   }
   // The watch's context holds its own library context on the database.
   _lastErrorCtx = nullptr;
   ArdbDbRelease(_db);
}

std::string ArdbSvcImpl::Connect(System::Stream* stream, int32_t kind, const char* user,
                                 uint32_t flags, bool forAccept) {
   IArdbPoll* poll = CreateIArdbPoll();
   poll->AddRef(poll);
   if (forAccept) {
      stream->SetReadTimeout(_readTimeoutUs, Level::Trivia, "");
      stream->SetWriteTimeout(_writeTimeoutUs, Level::Trivia, "");
   }
   IArdbPipe2Impl* pipe;
   try {
      pipe = IArdbPipe2Impl::Create(_logger.Get(), stream);
   } catch (...) {
      // Without a pipe adapter nobody else would release the poll adapter
      // or close the stream.
      poll->Release(poll);
      stream->Close();
      throw;
   }
   pipe->AddRef(pipe);
   char path[ARDB_PATH_BUFFER_SIZE] = "";
   int32_t result = ArdbAddConnectionSync(_db, kind, pipe, poll, user, flags, nullptr, path);
   poll->Release(poll);
   pipe->Release(pipe);
   ThrowIfFailed(result);
   _connections[path] = stream;
   return path;
}

std::string ArdbSvcImpl::AddConnection(System::Stream* stream, bool flag) {
   std::string path;
   {
      Locker lock(this);
      path = Connect(stream, ARDB_CNX_SUBSCRIBER, nullptr, flag ? 1 : 0, false);
   }
   Service::Log1(_logger.Get(), Level::Verbose, "Connected to stream: %1", stream->ToString());
   return path;
}

void ArdbSvcImpl::RemoveConnection(const std::string& path) {
   ThrowIfFailed(ArdbDbRemoveCnx(_db, path.c_str()));
   Locker lock(this);
   _connections.erase(path);
}

void ArdbSvcImpl::CheckConnection(const std::string& path) {
   TemporaryCtx ctx(_db);
   int32_t unset = Ardb_IsUnset(ctx.Get(), path.c_str());
   ThrowIfFailed(unset);
   if (unset == 1) {
      throw ArdbError(ARDB_E_PIPE_BROKEN);
   }
   std::string lastErrorPath = path + "lastError/";
   int32_t lastError = 0;
   int32_t code = Ardb_GetInt(ctx.Get(), lastErrorPath.c_str(), &lastError);
   if (code < 0) {
      throw ArdbGetError(code, lastErrorPath);
   }
   if (lastError < 0) {
      throw ArdbError(lastError);
   }
}

void ArdbSvcImpl::GetBindingInfo(const std::string& path, const std::type_info& type,
                                 Ref<System::BindingInfo>& local,
                                 Ref<System::BindingInfo>& remote) {
   Locker lock(this);
   auto it = _connections.find(path);
   if (it == _connections.end()) {
      local = nullptr;
      remote = nullptr;
      return;
   }
   it->second->GetBindingInfo(type, local, remote);
}

uint32_t ArdbSvcImpl::WaitStep(uint32_t* remainingMs) {
   uint32_t step = *remainingMs < 10u ? *remainingMs : 10u;
   std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(step) * 1000));
   *remainingMs -= step;
   return step;
}

void ArdbSvcImpl::Mount(const std::string& connectionPath, const std::string& remotePath,
                        const std::string& localPath) {
   TemporaryCtx ctx(_db);
   ThrowIfFailed(Ardb_SetCtxParam(ctx.Get(), ARDB_PARAM_WAIT_FN,
                                  reinterpret_cast<uintptr_t>(&ArdbSvcImpl::WaitStep)));
   ThrowIfFailed(Ardb_Mount(ctx.Get(), connectionPath.c_str(), remotePath.c_str(),
                            localPath.c_str(), 5000));
}

void ArdbSvcImpl::Unmount(const std::string& connectionPath, const std::string& localPath,
                          int doUnset) {
   TemporaryCtx ctx(_db);
   ThrowIfFailed(Ardb_SetCtxParam(ctx.Get(), ARDB_PARAM_WAIT_FN,
                                  reinterpret_cast<uintptr_t>(&ArdbSvcImpl::WaitStep)));
   ThrowIfFailed(Ardb_Unmount(ctx.Get(), connectionPath.c_str(),
                              localPath.empty() ? nullptr : localPath.c_str(),
                              static_cast<uint8_t>(doUnset != 0)));
}

void ArdbSvcImpl::Listen(System::ServerSocket* socket) {
   StartAccept(socket);
   _listeners.push_back(socket);
}

void ArdbSvcImpl::StartAccept(System::ServerSocket* socket) {
   Ref<ArdbSvcImpl> self(this);
   socket->AsyncAccept([self](System::ServerSocket* server, Exception* error,
                              System::Stream* stream) { self->OnAccept(server, error, stream); });
}

void ArdbSvcImpl::OnAccept(System::ServerSocket* socket, Exception* error,
                           System::Stream* stream) {
   if (error != nullptr) {
      if (dynamic_cast<CanceledException*>(error) != nullptr) {
         Service::LogText(_logger.Get(), Level::Info, "Socket closed, not issuing another Accept");
         return;
      }
      Service::Log1(_logger.Get(), Level::Error, "Failed to accept: %1", error);
   } else if (stream != nullptr) {
      AcceptStream(stream);
   }
   try {
      StartAccept(socket);
   } catch (const Exception& e) {
      Service::Log1(_logger.Get(), Level::Error, "Failed to accept: %1", e);
   }
}

void ArdbSvcImpl::AcceptStream(System::Stream* stream) {
   // Accepted peers get a publisher's view of the database and write its
   // command areas, so only authenticated ones are taken; a refused stream
   // never counts against the limit.
   if (!IsAuthenticatedArdbPeer(stream)) {
      Service::Log1(_logger.Get(), Level::Error, "Refusing unauthenticated Ardb connection from %1",
                    stream->ToString());
      stream->Close();
      return;
   }
   try {
      {
         Locker lock(this);
         if (_maxConnectionCount <= 0 ||
             _connections.size() < static_cast<size_t>(_maxConnectionCount)) {
            Connect(stream, ARDB_CNX_PUBLISHER, "__ardb_subscriber__", 0, true);
            return;
         }
      }
      Service::Log1(_logger.Get(), Level::Error, "Max connections reached (%1), closing connection",
                    _maxConnectionCount);
      stream->Close();
   } catch (const ArdbError& e) {
      Service::Log2(_logger.Get(), Level::Error, "Failed to create pipe for incoming connection %1: %2",
                    stream->ToString(), e.GetMessage());
   } catch (const Exception& e) {
      Service::Log2(_logger.Get(), Level::Error, "Failed to create pipe for incoming connection %1: %2",
                    stream->ToString(), e.what());
   }
}

void ArdbSvcImpl::CreateCallbackCtx(Ref<CallbackCtx>& out) {
   Ardb::CreateCallbackCtx(_db, _poll, CallbackScheduler(&ScheduleDispatch), out);
}

void ArdbSvcImpl::CreateCallbackCtx(const CallbackScheduler& scheduler, Ref<CallbackCtx>& out) {
   Ardb::CreateCallbackCtx(_db, _poll, scheduler, out);
}

void ArdbSvcImpl::WatchLastError() {
   Ref<CallbackCtx> ctx;
   CreateCallbackCtx(ctx);
   _lastErrorCtx = ctx;
   Ref<ArdbSvcImpl> self(this);
   ctx->Register(kLastErrorPath, 2, CallbackCtx::UpdateFunctor([self](ArdbUpdateInfo* update) {
                    self->OnLastError(update);
                 }));
}

void ArdbSvcImpl::OnLastError(ArdbUpdateInfo* update) {
   FUNDIX_ASSERT(update != nullptr);
   FUNDIX_ASSERT(Ardb_CheckPath(nullptr, update->pathAddress, "/db/connection/#/lastError/"));
   char parent[ARDB_PATH_BUFFER_SIZE];
   ThrowIfFailed(ArdbPathGetParent(update->pathAddress, parent));
   try {
      CheckConnection(parent);
   } catch (const ArdbError&) {
      Locker lock(this);
      _connections.erase(parent);
   }
}

void ArdbSvcImpl::Shutdown() {
   Service::LogText(_logger.Get(), Level::Verbose, "Shutting down ARDB service...");
   for (Ref<System::ServerSocket>& socket : _listeners) {
      socket->Close();
   }
   _listeners.clear();
   if (_lastErrorCtx.IsNull()) {
      return;
   }
   Service::LogText(_logger.Get(), Level::Verbose, "Unregistering callback...");
   _lastErrorCtx->Unregister(kLastErrorPath);
   Service::LogText(_logger.Get(), Level::Verbose, "...done");
   _lastErrorCtx = nullptr;
}

std::map<std::string, Ref<System::Stream>> ArdbSvcImpl::GetConnections() {
   Locker lock(this);
   return _connections;
}

}  // namespace Fundix::Ardb
