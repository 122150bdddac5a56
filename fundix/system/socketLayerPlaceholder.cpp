#include "fundix/system/socketLayer.h"

namespace Fundix::System {

// PLACEHOLDER(Sockets: socket-layer initialisation) stands for the socket
// layer's own InitSocketLayer, which on Linux does nothing and cannot fail.
void InitSocketLayer(Service::Config::View*) {}

}  // namespace Fundix::System
