// Streams over descriptors that are already open (in this system, pipes to
// child processes): the descriptor is registered with the I/O service's
// reactor like a socket and read and written through Boost.Asio's stream
// descriptor. The stream owns the descriptor from construction on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "fundix/asio/genericStream.h"
#include "fundix/asio/ioObjectImpl.h"
#include "fundix/system/scopedHandle.h"

namespace Fundix::System {

// "<fd %1>".
class FdBindingInfoAsio : public virtual AnonPipeBindingInfo, public ObjectImpl {
public:
   explicit FdBindingInfoAsio(int32_t descriptor) : _descriptor(descriptor) {}
   int32_t GetFd() override { return _descriptor; }
   std::string ToString() const override;

private:
   int32_t _descriptor;
};

// Blocking reads and writes wait for the descriptor with poll(2) beside a
// wake-up pipe, which Close (the ticker's time-out close too) writes to: a
// pipe has no shutdown that would end the wait, and the descriptor stays
// open while they use it. They then end with operation_aborted.
class FdIoObject : public StreamIoObjectImpl<boost::asio::posix::stream_descriptor> {
public:
   // Adopts the descriptor: Boost.Asio's system error "assign" when the
   // reactor refuses it (the epoll back end refuses regular files with
   // EPERM); the descriptor is then still the caller's.
   FdIoObject(boost::asio::io_context& service, int descriptor);
   ~FdIoObject() override;

   void Write(const boost::asio::const_buffers_1& buffer) override;
   int ReadSome(const boost::asio::mutable_buffers_1& buffer) override;

   // One FdBindingInfoAsio for both ends.
   void GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                        Ref<BindingInfo>& remote) override;

protected:
   // Takes the descriptor off the reactor (pending operations end
   // aborted) and closes it once: "close" when close(2) fails, after which
   // the descriptor is gone all the same.
   void CloseNow() override;
   // Also wakes the blocking reads and writes.
   void EndOperations() override;

private:
   int ReleaseAndClose();
   // Waits until the descriptor has events (POLLIN or POLLOUT), or an error
   // or hang-up; false, with operation_aborted or the poll's error in
   // error, once the object is closed. The caller holds an operation.
   bool WaitReady(short events, boost::system::error_code& error);

   // Made by the first wait, under the object's lock; never drained, so
   // every later wait ends at once too.
   ScopedHandle _wakeRead;
   ScopedHandle _wakeWrite;
};

class FdStreamAsio : public GenericStream {
public:
   // On a thread of an asynchronous pool (WrongThreadException elsewhere,
   // nothing made); the I/O object's "assign" error passes unconverted.
   explicit FdStreamAsio(int descriptor);
};

}  // namespace Fundix::System
