// The packages as this test program registers them before main
// (testing/morvik/testPackages.cpp): the reflection package, the API
// package, the check and guest test packages, then the core package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "idlex/core/types.h"
#include "idlex/jex/packageList.h"
#include "idlex/reflect/types.h"
#include "idlex/test/check/types.h"
#include "morvik/enumType.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/deathTest.h"

namespace {

// A version map that counts the parent pairs it is given and hands
// everything to a registry of its own.
class CountingVersionMap : public Morvik::VersionMap, public Fundix::ObjectImpl {
public:
   void AddVersion(const std::string& name, const std::string& nameSpace,
                   const std::string& wsdlVersion, bool isNamespaceDefault,
                   const std::string& taskTypeName, bool isTaskSuffixOptional,
                   const std::string& serviceNamespace) override {
      _inner->AddVersion(name, nameSpace, wsdlVersion, isNamespaceDefault, taskTypeName,
                         isTaskSuffixOptional, serviceNamespace);
   }
   void AddVersionParent(const std::string& versionName, const std::string& parentName) override {
      parentCalls++;
      _inner->AddVersionParent(versionName, parentName);
   }
   Morvik::Version* GetVersion(const std::string& name) override {
      return _inner->GetVersion(name);
   }
   Morvik::Version* GetInternalVersion(const std::string& name) override {
      return _inner->GetInternalVersion(name);
   }
   Morvik::Version* FindVersion(const std::string& nameSpace) override {
      return _inner->FindVersion(nameSpace);
   }
   Morvik::Version* FindVersionByWsdl(const std::string& nameSpace,
                                      const std::string& wsdlVersion) override {
      return _inner->FindVersionByWsdl(nameSpace, wsdlVersion);
   }
   void AddType(Morvik::Type* type) override { _inner->AddType(type); }

   int parentCalls = 0;

private:
   Fundix::Ref<Morvik::VersionMapImpl> _inner = new Morvik::VersionMapImpl();
};

TEST(PackageRegistration, EachPackageAddsEveryIncludedVersionOnce) {
   namespace R = Morvik::Registration;
   struct Case {
      void (*registerVersions)(Morvik::VersionMap*);
      int parentCalls;
   };
   for (const Case& c : {Case{R::IdlexJex::TypeRegistrar::RegisterVersions, 209},
                         Case{R::IdlexCore::TypeRegistrar::RegisterVersions, 24},
                         Case{R::IdlexReflect::TypeRegistrar::RegisterVersions, 10}}) {
      CountingVersionMap versions;
      c.registerVersions(&versions);
      EXPECT_EQ(c.parentCalls, versions.parentCalls);
   }
}

TEST(PackageRegistration, TheFirstRegistrationOfAVersionHolds) {
   // The reflection package registered the core versions first; the API
   // package the query and API versions.
   EXPECT_EQ("jex.version.version3", Morvik::FindVersion("jex25")->GetName());
   EXPECT_EQ("reflect", Morvik::GetVersion("idlex.version.version1")->GetServiceNamespace());
   EXPECT_EQ("jex25", Morvik::GetVersion("idlex.query.version.version1")->GetServiceNamespace());
   EXPECT_TRUE(Morvik::GetVersion("idlex.query.version.version1")->IsTaskSuffixOptional());
   EXPECT_FALSE(Morvik::GetVersion("idlex.version.version2")->IsTaskSuffixOptional());
   Morvik::Type* task = Morvik::GetVersion("idlex.query.version.version1")->GetTaskType();
   ASSERT_NE(nullptr, task);
   EXPECT_EQ("jex.Task", task->GetName());
   EXPECT_EQ(nullptr, Morvik::GetVersion("idlex.version.version2")->GetTaskType());
}

TEST(PackageRegistration, VersionsIncludeWhatTheirParentsReach) {
   struct Case {
      const char* version;
      const char* other;
      bool included;
   };
   const Case cases[] = {
      {"jex.version.dev", "jex.version.policy", true},
      {"jex.version.dev", "jex.version.merow", true},
      {"jex.version.dev", "jex.version.sibel", false},
      {"jex.version.policy", "jex.version.merow", true},
      {"jex.version.policy", "jex.version.version5", true},
      {"jex.version.policy", "jex.version.version6", false},
      {"jex.version.version5", "idlex.query.version.version2", true},
      {"jex.version.version5", "idlex.query.version.version3", false},
      {"idlex.reflect.version.version1", "idlex.version.version2", true},
      {"idlex.reflect.version.version1", "idlex.query.version.version1", false},
      {"jex.version.version6", "idlex.reflect.version.version1", false},
      {"jex.version.version7", "idlex.reflect.version.version1", true},
      {"jex.version.version2", "jex.version.version2", true},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.included, Morvik::GetVersion(c.version)->IsCompatible(
                               Morvik::GetVersion(c.other)))
         << c.version << " includes " << c.other;
   }
}

TEST(PackageRegistration, TypesAreRegisteredUnderTheirNames) {
   for (const char* name :
        {"jex.ServiceInstance", "jex.SessionManager", "jex.AgentManager", "jex.KopiService",
         "jex.HostSystem", "jex.Task", "jex.option.OptionValue", "jex.HostServiceTicket",
         "jex.vm.check.ProvisioningChecker", "jex.vm.check.CompatibilityChecker",
         "jex.vm.check.Result", "jex.vm.guest.ProcessManager.ProcessInfo",
         "idlex.query.PropertyCollector", "idlex.query.PropertyCollector.Filter",
         "idlex.query.PropertyCollector.RetrieveResult",
         "idlex.query.PropertyCollector.Change.Op"}) {
      EXPECT_EQ(name, Morvik::GetTypeMap()->GetType(name)->GetName());
   }
   EXPECT_EQ(Morvik::GetTypeMap()->GetType("jex.vm.check.CompatibilityChecker"),
             Morvik::GetVersion("jex.version.version5")
                ->GetWsdlType("VirtualMachineCompatibilityChecker"));
}

TEST(PackageRegistration, TheTestTypeValueTable) {
   EXPECT_STREQ("sourceTests", Jex::Vm::Check::TESTTYPE_SOURCETESTS);
   auto* type = Morvik::Narrow<Morvik::EnumType>(Morvik::GetType<Jex::Vm::Check::TestType>());
   std::vector<std::string> values;
   type->GetValues(values);
   EXPECT_EQ((std::vector<std::string>{"sourceTests", "hostTests", "resourcePoolTests",
                                       "datastoreTests", "networkTests"}),
             values);
   EXPECT_EQ(4, type->FromName("networkTests"));
}

// Hands every type to the process-wide map and keeps the names it was given.
class RecordingTypeMap : public Morvik::TypeMap, public Fundix::ObjectImpl {
public:
   Morvik::Type* GetType(const std::string& name) override {
      return Morvik::GetTypeMap()->GetType(name);
   }
   void AddType(Morvik::Type* type) override {
      added.push_back(type->GetName());
      Morvik::GetTypeMap()->AddType(type);
   }
   void GetAllTypes(Morvik::TypeTable& out) override { Morvik::GetTypeMap()->GetAllTypes(out); }
   void AddDynamicType(Morvik::Type* type) override {
      Morvik::GetTypeMap()->AddDynamicType(type);
   }
   void RemoveDynamicType(Morvik::Type* type) override {
      Morvik::GetTypeMap()->RemoveDynamicType(type);
   }

   std::vector<std::string> added;
};

// A second registration changes no version but fails at the package's first
// type; the types can still be finalized after it. It runs in a new process,
// where the packages are registered and not yet final.
TEST(PackageRegistrationDeathTest, ASecondRegistrationFailsAtTheFirstType) {
   EXPECT_EXIT(
      {
         namespace R = Morvik::Registration;
         R::IdlexJex::TypeRegistrar::RegisterVersions(Morvik::GetVersionMap());
         RecordingTypeMap types;
         std::string failure;
         try {
            R::IdlexJex::TypeRegistrar::RegisterTypes(&types);
         } catch (const Fundix::AlreadyExistsException& e) {
            failure = e.what();
         }
         Morvik::FinalizeTypes();
         std::fprintf(stderr, "failure: %s; tried: %s (%zu); finalized: %s\n", failure.c_str(),
                      types.added.front().c_str(), types.added.size(),
                      Morvik::GetTypeMap()->GetType("jex.ServiceInstance")->GetName().c_str());
         std::fflush(stderr);
         _exit(0);
      },
      testing::ExitedWithCode(0),
      "failure: Already Exists; tried: jex.ServiceInstance \\(1\\); finalized: jex.ServiceInstance");
}

// A registrar whose registration fails.
struct FailingRegistrar {
   FailingRegistrar() { throw Fundix::NotFoundException("AddVersionParent: versionName = x"); }
};

TEST(PackageRegistrationDeathTest, AFailureIsReportedAndEndsWithStatus255) {
   EXPECT_EXIT(Jex::PackageList<FailingRegistrar>(), testing::ExitedWithCode(255),
               TrevaloTesting::Literal("Registering the object model's packages failed: "
                                       "Object not found: AddVersionParent: versionName = x"));
   // The generated file and any line of it: the line moves with the package.
   EXPECT_DEATH(
       Morvik::Registration::IdlexCore::TypeRegistrar::RegisterVersions(nullptr),
       TrevaloTesting::Literal("\"versionMap != __null\" @ jex/idlex/core/types:") + "[0-9]+");
   EXPECT_DEATH(Morvik::Registration::IdlexJex::TypeRegistrar::RegisterTypes(nullptr),
                TrevaloTesting::Literal("\"typeMap != __null\" @ jex/idlex/jex/types:") + "[0-9]+");
}

}  // namespace
