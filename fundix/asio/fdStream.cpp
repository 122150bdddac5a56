#include "fundix/asio/fdStream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/detail/throw_error.hpp>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <climits>
#include <mutex>

#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/printFormatter.h"

namespace Fundix::System {

std::string FdBindingInfoAsio::ToString() const { return Format1("<fd %1>", _descriptor); }

FdIoObject::FdIoObject(boost::asio::io_context& service, int descriptor)
   : StreamIoObjectImpl(service) {
   boost::system::error_code error;
   _stream.assign(descriptor, error);
   boost::asio::detail::throw_error(error, "assign");
}

// The descriptor keeps the mode it has (the command that owns the pipe may
// read it directly as well): a blocking operation waits for readiness first,
// beside the wake-up, and then takes only what cannot block.
int FdIoObject::ReadSome(const boost::asio::mutable_buffers_1& buffer) {
   Operation operation(this, "read_some");
   boost::system::error_code error;
   std::size_t bytes = 0;
   while (buffer.size() > 0 && WaitReady(POLLIN, error)) {
      // Readable: data or the end, so the read returns at once.
      bytes = _stream.read_some(buffer, error);
      if (error != boost::asio::error::interrupted && error != boost::asio::error::would_block) {
         break;
      }
      error.clear();
   }
   operation.End();
   boost::asio::detail::throw_error(error, "read_some");
   return static_cast<int>(bytes);
}

void FdIoObject::Write(const boost::asio::const_buffers_1& buffer) {
   Operation operation(this, "write");
   boost::system::error_code error;
   const char* data = static_cast<const char*>(buffer.data());
   std::size_t left = buffer.size();
   while (left > 0 && WaitReady(POLLOUT, error)) {
      // A writable pipe has room for PIPE_BUF bytes at least: so much goes
      // without blocking.
      std::size_t written = _stream.write_some(
          boost::asio::buffer(data, std::min<std::size_t>(left, PIPE_BUF)), error);
      if (error == boost::asio::error::interrupted || error == boost::asio::error::would_block) {
         error.clear();
         continue;
      }
      if (error) {
         break;
      }
      data += written;
      left -= written;
   }
   operation.End();
   boost::asio::detail::throw_error(error, "write");
}

bool FdIoObject::WaitReady(short events, boost::system::error_code& error) {
   int descriptor;
   int wake;
   {
      std::lock_guard<std::recursive_mutex> lock(DescriptorLock());
      if (!IsOpen()) {
         error = boost::asio::error::operation_aborted;
         return false;
      }
      if (_wakeRead.GetHandle() == -1) {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = boost::system::error_code(errno, boost::asio::error::get_system_category());
            return false;
         }
         ScopedHandle::Closer closer([](int32_t fd) { ::close(fd); });
         _wakeRead = ScopedHandle(ends[0], closer);
         _wakeWrite = ScopedHandle(ends[1], closer);
      }
      descriptor = _stream.native_handle();
      wake = _wakeRead.GetHandle();
   }
   pollfd ready[2] = {{descriptor, events, 0}, {wake, POLLIN, 0}};
   while (::poll(ready, 2, -1) < 0) {
      if (errno != EINTR) {
         error = boost::system::error_code(errno, boost::asio::error::get_system_category());
         return false;
      }
   }
   if (ready[1].revents != 0) {
      error = boost::asio::error::operation_aborted;
      return false;
   }
   return true;
}

void FdIoObject::EndOperations() {
   StreamIoObjectImpl::EndOperations();
   if (_wakeWrite.GetHandle() != -1) {
      const char byte = 0;
      // A full pipe holds a wake-up already.
      (void)!::write(_wakeWrite.GetHandle(), &byte, 1);
   }
}

FdIoObject::~FdIoObject() {
   // Before Boost.Asio's own close, which would call close(2) a second time
   // when the first one reports EAGAIN.
   ReleaseAndClose();
}

int FdIoObject::ReleaseAndClose() {
   if (!_stream.is_open()) {
      return 0;
   }
   int descriptor = _stream.release();
   // Linux frees the descriptor whatever close(2) answers; closing it again
   // could close one that another thread has opened since.
   return ::close(descriptor) == 0 ? 0 : errno;
}

void FdIoObject::CloseNow() {
   int error = ReleaseAndClose();
   if (error != 0) {
      boost::asio::detail::throw_error(
          boost::system::error_code(error, boost::asio::error::get_system_category()), "close");
   }
}

void FdIoObject::GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                                 Ref<BindingInfo>& remote) {
   Ref<BindingInfo> binding(new FdBindingInfoAsio(GetNativeHandle()));
   local = binding;
   remote = binding;
   type = &typeid(AnonPipeBindingInfo);
}

FdStreamAsio::FdStreamAsio(int descriptor) : GenericStream() {
   ThreadPoolAsio* pool = ThreadPoolAsio::GetCurrentPool();
   Ref<FdIoObject> object(new FdIoObject(pool->GetIoService(), descriptor));
   SetStreamIoObject(object.Get());
   SetEofErrors(&DefaultEofError(), 1);
}

}  // namespace Fundix::System
