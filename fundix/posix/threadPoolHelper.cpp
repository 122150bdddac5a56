#include "fundix/posix/threadPoolHelper.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fundix/main/printFormatter.h"
#include "fundix/posix/pollContainer.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

namespace {

std::atomic<bool> stressPartialWrites{false};

SystemException* NewSystemException(int code) {
   return new SystemException(SystemException::SystemExceptionFromCode(code));
}

// The pending error of a socket, as the connector and the acceptor read it.
// Null when there is none; a failing getsockopt gives its own errno (and a
// logged line).
Exception* ReadSocketError(int fd) {
   int pending = 0;
   socklen_t length = sizeof pending;
   if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
      SystemException* error = NewSystemException(errno);
      Service::Log2(GetTCPLog(), Service::Level::Error,
                    "getsockopt(%1, SOL_SOCKET, SO_ERROR, ...) fails with %2", fd, *error);
      return error;
   }
   return pending != 0 ? NewSystemException(pending) : nullptr;
}

// The trace line of a connector or an acceptor after its ProcessIo.
void TraceWait(const char* format, int mask, int fd, const Exception* error) {
   Service::Log3(GetTCPLog(), Service::Level::Info, format, FormatValue(mask, "0x%X"), fd,
                 error);
}

// The trace line of a reader or a writer after its ProcessIo.
void TraceTransfer(const char* format, int mask, int fd, int32_t bytes, const Exception* error) {
   Service::Log4(GetTCPLog(), Service::Level::Info, format, FormatValue(mask, "0x%X"), fd,
                 bytes, error);
}

}  // namespace

void SetStressPartialWrites(bool on) { stressPartialWrites.store(on, std::memory_order_relaxed); }

bool GetStressPartialWrites() { return stressPartialWrites.load(std::memory_order_relaxed); }

bool IoWorker::StoreCancelOnInvalid(int mask) {
   if ((mask & POLLNVAL) == 0) {
      return false;
   }
   StoreException(new CanceledException());
   return true;
}

void IoWorker::StoreCanceled() {
   FUNDIX_ASSERT(_exception == nullptr);
   StoreException(new CanceledException());
}

void Poller::ProcessIo(int) {}

void Poller::Run() {
   if (!_canceled) {
      _completion.Invoke();
   }
}

void Connector::ProcessIo(int mask) {
   // Whatever else poll reported, the pending error decides: a hang-up
   // without one is a finished connect.
   if (!StoreCancelOnInvalid(mask)) {
      StoreException(ReadSocketError(_handle));
   }
   TraceWait("Connector::ProcessIo(mask=%1), _handle=%2, _exception=%3", mask, _handle,
             _exception.get());
}

void Connector::SetCanceled() { StoreCanceled(); }

void Connector::Run() {
   _completion.Invoke(_exception.get());
   _exception.reset();
}

void Acceptor::ProcessIo(int mask) {
   if (StoreCancelOnInvalid(mask)) {
   } else if ((mask & POLLERR) != 0) {
      Exception* error = ReadSocketError(_handle);
      if (error == nullptr) {
         // An error reported with none pending: say what poll saw.
         error = new SystemException(
             ENOTCONN, Format2("%1 (poll revent=%2)", ErrorText(ENOTCONN), FormatValue(mask, "0x%X")));
      }
      StoreException(error);
   } else if ((mask & POLLHUP) != 0 && (mask & POLLIN) == 0) {
      StoreException(NewSystemException(ENOTCONN));
   }
   TraceWait("Acceptor::ProcessIo(mask=%1), _handle=%2, _exception=%3", mask, _handle,
             _exception.get());
}

void Acceptor::SetCanceled() { StoreCanceled(); }

void Acceptor::Run() {
   _completion.Invoke(_exception.get());
   _exception.reset();
}

void NormalIo::SetCanceled() { StoreCanceled(); }

void NormalIo::Run() {
   _completion.Invoke(_bufProcessed, _buf, _bufSize, _exception.get());
   _exception.reset();
}

void HandleReader::ProcessIo(int mask) {
   if (!StoreCancelOnInvalid(mask)) {
      ssize_t got = read(_handle, _buf, static_cast<size_t>(_bufSize));
      if (got < 0) {
         // Every errno is the read's outcome, EAGAIN and EINTR included.
         StoreException(NewSystemException(errno));
         _bufProcessed = 0;
      } else {
         _bufProcessed = static_cast<int32_t>(got);
      }
   }
   TraceTransfer("HandleReader::ProcessIo(mask=%1), _handle=%2, _bufProcessed=%3, _exception=%4",
                 mask, _handle, _bufProcessed, _exception.get());
}

void HandleWriter::ProcessIo(int mask) {
   if (!StoreCancelOnInvalid(mask)) {
      int32_t count = GetStressPartialWrites() ? _bufSize / 2 + 1 : _bufSize;
      ssize_t put = write(_handle, _buf, static_cast<size_t>(count));
      if (put < 0) {
         // A full buffer again: nothing written, no failure; the owner
         // registers the rest anew.
         if (errno != EAGAIN) {
            StoreException(NewSystemException(errno));
         }
         _bufProcessed = 0;
      } else {
         _bufProcessed = static_cast<int32_t>(put);
      }
   }
   TraceTransfer("HandleWriter::ProcessIo(mask=%1), _handle=%2, _bufProcessed=%3, _exception=%4",
                 mask, _handle, _bufProcessed, _exception.get());
}

void IOCompletion::Run() {
   _completion.Invoke(_exception.get(), _bytes);
   // Whatever the bound target holds goes now, not with the item.
   _completion.Clear();
}

bool TimerItem::Cancel() {
   if (_container.IsNull()) {
      return false;
   }
   return _container->RemoveTimer(_key.first, _key.second);
}

void TimerItem::SetContainer(PollContainer* container, const TimerKey& key) {
   _container = container;
   _key = key;
}

}  // namespace Fundix::System
