// Checks of the server's utility unit on a virtual machine's device list:
// devices that share a device key, and the floppy and CD-ROM devices whose
// backing is a file.
#pragma once

#include <cstdint>
#include <vector>

#include "idlex/jex/types.h"

// Logs at error on the default logger, for the first key that two devices
// share, that key and the whole configuration in readable form; a null
// configuration is left alone.
void CheckDuplicateDeviceKeys(Jex::Vm::ConfigInfo* config);

// A floppy or CD-ROM device (or a type derived from one) with a backing of
// a file-backing type.
bool QorUtil_IsFileBackedRemovableDevice(Jex::Vm::Device::VirtualDevice* device);

// Appends those devices of the configuration's list, in order; returns the
// length of the list searched (0 when there is none).
int32_t QorUtil_GetFileBackedRemovableDevices(
    Jex::Vm::ConfigInfo* config, std::vector<Fundix::Ref<Jex::Vm::Device::VirtualDevice>>& devices);
