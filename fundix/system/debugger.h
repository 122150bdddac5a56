// Whether a debugger watches the process.
#pragma once

namespace Fundix::System {

// True when a tracer (a debugger) is attached to the process; false when
// none is or when that cannot be told.
bool IsDebuggerAttached();

}  // namespace Fundix::System
