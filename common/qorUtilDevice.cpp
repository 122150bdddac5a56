#include "common/qorUtilDevice.h"

#include <unordered_set>

#include "fundix/main/logger.h"
#include "morvik/stringSerialize.h"

namespace {

using Jex::Vm::Device::VirtualDevice;

// The configuration's device list, or null.
Morvik::DataArray<VirtualDevice>* DeviceList(Jex::Vm::ConfigInfo* config) {
   if (config == nullptr || config->GetHardware() == nullptr) {
      return nullptr;
   }
   return config->GetHardware()->GetDevice();
}

bool IsA(Morvik::DataObject* object, Morvik::DataObjectType* type) {
   return object != nullptr && object->GetDataType()->IsA(type);
}

}  // namespace

void CheckDuplicateDeviceKeys(Jex::Vm::ConfigInfo* config) {
   Morvik::DataArray<VirtualDevice>* devices = DeviceList(config);
   if (devices == nullptr) {
      return;
   }
   std::unordered_set<int> keys;
   keys.max_load_factor(1.0f);
   for (int32_t i = 0; i < devices->GetLength(); i++) {
      VirtualDevice* device = devices->GetAt(i);
      if (device == nullptr || keys.insert(device->GetKey()).second) {
         continue;
      }
      Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
      Fundix::Service::Log1(
          logger, Fundix::Service::Level::Error,
          "[CheckDuplicateDeviceKeys] Multiple devices have the same device-key %1",
          device->GetKey());
      try {
         Fundix::Service::Log1(logger, Fundix::Service::Level::Error,
                               "[CheckDuplicateDeviceKeys] Config is:\n%1",
                               Morvik::DumpArg(config));
      } catch (...) {
         // The dump is only a help for the reader of the log.
      }
      // One report names the problem; the rest of the list adds nothing.
      return;
   }
}

bool QorUtil_IsFileBackedRemovableDevice(VirtualDevice* device) {
   using Morvik::DataObjectType;
   using Morvik::GetTypeHelper;
   if (!IsA(device, GetTypeHelper<Jex::Vm::Device::VirtualFloppy, DataObjectType>()) &&
       !IsA(device, GetTypeHelper<Jex::Vm::Device::VirtualCdrom, DataObjectType>())) {
      return false;
   }
   return IsA(device->GetBacking(),
              GetTypeHelper<VirtualDevice::FileBackingInfo, DataObjectType>());
}

int32_t QorUtil_GetFileBackedRemovableDevices(Jex::Vm::ConfigInfo* config,
                                              std::vector<Fundix::Ref<VirtualDevice>>& devices) {
   Morvik::DataArray<VirtualDevice>* list = DeviceList(config);
   if (list == nullptr) {
      return 0;
   }
   for (int32_t i = 0; i < list->GetLength(); i++) {
      if (QorUtil_IsFileBackedRemovableDevice(list->GetAt(i))) {
         devices.emplace_back(list->GetAt(i));
      }
   }
   return list->GetLength();
}
