#include "common/qorUtilDevice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/logOutput.h"
#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/main/writer.h"
#include "morvik/typeMap.h"
#include "testing/logCapture.h"
#include "testing/morvik/testTypes.h"
#include "testing/testApp.h"

namespace {

using Fundix::Ref;
using Jex::Vm::ConfigInfo;
using Jex::Vm::VirtualHardware;
using Jex::Vm::Device::VirtualCdrom;
using Jex::Vm::Device::VirtualDevice;
using Jex::Vm::Device::VirtualFloppy;
using TrevaloTesting::LogCapture;

// The device types join the test types, each base before what derives from it.
void RegisterDeviceTypes() {
   static std::once_flag once;
   std::call_once(once, [] {
      TrevaloTesting::RegisterTestTypes();
      using Getter = Morvik::Type* (*)();
      for (Getter getter : {
               Getter(Morvik::GetType<VirtualDevice>),
               Getter(Morvik::GetType<VirtualDevice::BackingInfo>),
               Getter(Morvik::GetType<VirtualDevice::FileBackingInfo>),
               Getter(Morvik::GetType<VirtualFloppy>),
               Getter(Morvik::GetType<VirtualCdrom>),
               Getter(Morvik::GetType<VirtualCdrom::IsoBackingInfo>),
               Getter(Morvik::GetType<VirtualHardware>),
               Getter(Morvik::GetType<ConfigInfo>),
           }) {
         Morvik::GetTypeMap()->AddDynamicType(getter());
      }
   });
}

template <class Device>
Ref<VirtualDevice> MakeDevice(int key, VirtualDevice::BackingInfo* backing = nullptr) {
   Ref<VirtualDevice> device = new Device();
   device->SetKey(key);
   device->SetBacking(backing);
   return device;
}

Ref<ConfigInfo> MakeConfig(const std::vector<Ref<VirtualDevice>>& devices) {
   Ref<Morvik::DataArray<VirtualDevice>> list = new Morvik::DataArray<VirtualDevice>();
   for (const Ref<VirtualDevice>& device : devices) {
      list->Append(device.Get());
   }
   Ref<VirtualHardware> hardware = new VirtualHardware(list.Get());
   return new ConfigInfo(hardware.Get());
}

class DeviceChecks : public testing::Test {
protected:
   void SetUp() override {
      RegisterDeviceTypes();
      TrevaloTesting::TestAppRoot();
   }
};

TEST_F(DeviceChecks, DuplicateKeysAreLoggedWithTheConfiguration) {
   LogCapture log;
   CheckDuplicateDeviceKeys(nullptr);
   CheckDuplicateDeviceKeys(MakeConfig({}).Get());
   CheckDuplicateDeviceKeys(
       MakeConfig({MakeDevice<VirtualDevice>(1), MakeDevice<VirtualFloppy>(2), nullptr}).Get());
   Ref<ConfigInfo> noList = new ConfigInfo(Ref<VirtualHardware>(new VirtualHardware()).Get());
   CheckDuplicateDeviceKeys(noList.Get());
   EXPECT_EQ("", log.Records());

   // Keys 7 and 3 are both taken twice: the first repeat is reported.
   CheckDuplicateDeviceKeys(MakeConfig({MakeDevice<VirtualDevice>(7), MakeDevice<VirtualCdrom>(3),
                                        MakeDevice<VirtualFloppy>(3), MakeDevice<VirtualDevice>(7)})
                                .Get());
   const std::string records = log.Records();
   const std::string first =
       "[error] [CheckDuplicateDeviceKeys] Multiple devices have the same device-key 3\n"
       "[error] [CheckDuplicateDeviceKeys] Config is:\n";
   ASSERT_EQ(0u, records.find(first)) << records;
   const std::string dump = records.substr(first.size());
   EXPECT_NE(std::string::npos, dump.find("(jex.vm.ConfigInfo) {")) << dump;
   EXPECT_NE(std::string::npos, dump.find("(jex.vm.device.VirtualCdrom) {")) << dump;
   EXPECT_EQ(std::string::npos, dump.find("device-key 7")) << dump;
}

// A log writer's target that fails every write.
class FailingWriter : public Fundix::Writer, public Fundix::ObjectImpl {
public:
   void Write(const char*, int32_t) override { throw Fundix::InvalidStateException("full"); }
   void Close() override {}
};

// A failure while the configuration is written is dropped: the caller goes
// on, and the other writers still get both lines.
TEST_F(DeviceChecks, AFailureWhileTheConfigurationIsWrittenIsDropped) {
   Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
   Ref<Fundix::Writer> failing = new FailingWriter();
   Ref<Fundix::Service::LogWriter> writer;
   Fundix::Service::CreateLogWriter("trivia", failing.Get(), "continue", writer);
   LogCapture log;
   logger->GetOutput()->AddWriter("failing", writer.Get());
   EXPECT_NO_THROW(CheckDuplicateDeviceKeys(
       MakeConfig({MakeDevice<VirtualFloppy>(4), MakeDevice<VirtualCdrom>(4)}).Get()));
   Ref<Fundix::Service::LogWriter> removed;
   logger->GetOutput()->RemoveWriter("failing", removed);
   const std::string records = log.Records();
   EXPECT_EQ(0u, records.find("[error] [CheckDuplicateDeviceKeys] Multiple devices have the same "
                              "device-key 4\n[error] [CheckDuplicateDeviceKeys] Config is:\n"))
       << records;
}

TEST_F(DeviceChecks, FileBackedFloppiesAndCdromsAreFound) {
   Ref<VirtualDevice::FileBackingInfo> file = new VirtualDevice::FileBackingInfo();
   Ref<VirtualCdrom::IsoBackingInfo> iso = new VirtualCdrom::IsoBackingInfo();
   Ref<VirtualDevice::BackingInfo> other = new VirtualDevice::BackingInfo();
   const std::vector<Ref<VirtualDevice>> devices = {
       MakeDevice<VirtualFloppy>(1, file.Get()),   // found
       MakeDevice<VirtualFloppy>(2, other.Get()),  // not a file backing
       MakeDevice<VirtualCdrom>(3, iso.Get()),     // found: derived backing
       MakeDevice<VirtualCdrom>(4),                // no backing
       MakeDevice<VirtualDevice>(5, file.Get()),   // not removable
       nullptr,
   };
   std::vector<bool> found;
   for (const Ref<VirtualDevice>& device : devices) {
      found.push_back(QorUtil_IsFileBackedRemovableDevice(device.Get()));
   }
   EXPECT_EQ((std::vector<bool>{true, false, true, false, false, false}), found);

   Ref<VirtualDevice> earlier = MakeDevice<VirtualDevice>(9);
   std::vector<Ref<VirtualDevice>> list = {earlier};
   EXPECT_EQ(6, QorUtil_GetFileBackedRemovableDevices(MakeConfig(devices).Get(), list));
   ASSERT_EQ(3u, list.size());
   EXPECT_EQ(earlier.Get(), list[0].Get());
   EXPECT_EQ(devices[0].Get(), list[1].Get());
   EXPECT_EQ(devices[2].Get(), list[2].Get());
   EXPECT_EQ(0, QorUtil_GetFileBackedRemovableDevices(MakeConfig({}).Get(), list));
   EXPECT_EQ(0, QorUtil_GetFileBackedRemovableDevices(nullptr, list));
   EXPECT_EQ(3u, list.size());
}

}  // namespace
