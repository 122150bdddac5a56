#include "fundix/asio/fdStream.h"

#include <unistd.h>

#include <boost/asio/detail/throw_error.hpp>
#include <boost/asio/error.hpp>
#include <cerrno>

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
