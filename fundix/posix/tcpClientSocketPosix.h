// The TCP client socket of the POSIX family: the connect state machine
// joined with the POSIX TCP stream. It starts each non-blocking connect
// attempt over the resolved address list and hands the connected descriptor
// to the stream; reads, writes, waits and time-outs are the stream's.
#pragma once

#include <string>
#include <typeinfo>

#include "fundix/posix/tcp.h"
#include "fundix/system/tcpClientSocketMixin.h"

namespace Fundix::System {

class TCPClientSocketPosix : public TCPClientSocketMixin,
                             public TCPStreamPosixT<GenericStreamPosix> {
public:
   TCPClientSocketPosix() = default;

   void StartConnect(Ref<IpAddresses>& list, int receiveBufferSize, int sendBufferSize,
                     Socket& handle, Ref<ScheduledItem>& registration) override;
   void AttachConnectedSocket(Socket& handle) override;
   // Ends a connect in progress (its descriptor is closed at once), then
   // closes the stream.
   void Close() override;
   // The state machine's text, a blank, the stream's text.
   std::string ToString() const override;
   // No local binding on this transport: NotSupportedException, nothing
   // changes.
   void Bind(const std::string& address, int port) override;
};

}  // namespace Fundix::System
