#include <dlfcn.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/posix/authTokenHelperPosix.h"
#include "fundix/system/lockStripe.h"
#include "fundix/system/passwordCheck.h"
#include "fundix/system/systemFactory.h"
#include "lib/misc/wipe.h"

namespace Fundix::System {

namespace {

constexpr char kPamLibrary[] = "libpam.so.0";
constexpr char kDefaultService[] = "tamsic-authd";

// The entry points of the loaded library. Guarded by the PAM mutex.
struct PamLibrary {
   std::string name = kPamLibrary;
   void* handle = nullptr;  // null until every entry point was found
   int (*start)(const char*, const char*, const struct pam_conv*, pam_handle_t**) = nullptr;
   int (*end)(pam_handle_t*, int) = nullptr;
   int (*authenticate)(pam_handle_t*, int) = nullptr;
   int (*setcred)(pam_handle_t*, int) = nullptr;
   int (*acctMgmt)(pam_handle_t*, int) = nullptr;
};

PamLibrary& Library() {
   static PamLibrary* library = new PamLibrary();  // lives until exit
   return *library;
}

Ref<Mutex>& MutexSlot() {
   static Ref<Mutex>* slot = new Ref<Mutex>();  // lives until exit
   return *slot;
}

// Made on first use; of two threads that race, one mutex is kept.
Ref<Mutex> PamMutex() {
   return LockStripe::GetOrCreateSlot(MutexSlot(), [] {
      Ref<Mutex> mutex;
      GetSystemFactory()->CreateMutex(mutex);
      return mutex;
   });
}

std::string ServiceName() {
   std::string service = kDefaultService;
   try {
      Ref<Service::Config::View> root;
      Service::GetApp()->GetConfig()->GetRootView(root);
      root->Get("fundix/pamServiceName", service);
   } catch (const NotInitializedException&) {
      // no application: the default service
   }
   return service;
}

void LogError(const char* format, const char* detail) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->IsEnabled(Service::Level::Error)) {
      Service::Log1(logger, Service::Level::Error, format, detail != nullptr ? detail : "");
   }
}

template <class Function>
bool Resolve(void* handle, const char* name, Function& out) {
   dlerror();
   out = reinterpret_cast<Function>(dlsym(handle, name));
   if (out == nullptr) {
      LogError("PAM library does not contain required function: %1", dlerror());
      return false;
   }
   return true;
}

// Loads the library and its five entry points once; false (logged) when it
// cannot be had, so that the next check tries again. Under the PAM mutex.
bool LoadLibrary() {
   PamLibrary& library = Library();
   if (library.handle != nullptr) {
      return true;
   }
   void* handle = dlopen(library.name.c_str(), RTLD_LAZY | RTLD_GLOBAL);
   if (handle == nullptr) {
      LogError("System PAM libraries are unusable: %1", dlerror());
      return false;
   }
   if (!Resolve(handle, "pam_start", library.start) ||
       !Resolve(handle, "pam_end", library.end) ||
       !Resolve(handle, "pam_authenticate", library.authenticate) ||
       !Resolve(handle, "pam_setcred", library.setcred) ||
       !Resolve(handle, "pam_acct_mgmt", library.acctMgmt)) {
      dlclose(handle);
      return false;
   }
   library.handle = handle;
   Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Info,
                             "PAM symbols loaded.");
   return true;
}

// Frees the answers made so far; a copied password is overwritten first.
void FreeResponses(struct pam_response* responses, int count) {
   for (int i = 0; i < count; ++i) {
      Wipe_FreeText(responses[i].resp);
   }
   free(responses);
}

char* CopyOrNull(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

}  // namespace

int PamConversation(int count, const struct pam_message** messages,
                    struct pam_response** responses, void* appData) {
   if (count <= 0) {
      return PAM_CONV_ERR;
   }
   auto* credentials = static_cast<const PamCredentials*>(appData);
   auto* answers =
       static_cast<struct pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
   if (answers == nullptr) {
      return PAM_CONV_ERR;
   }
   for (int i = 0; i < count; ++i) {
      switch (messages[i]->msg_style) {
         case PAM_PROMPT_ECHO_OFF:
            answers[i].resp = CopyOrNull(credentials != nullptr ? credentials->password : nullptr);
            break;
         case PAM_PROMPT_ECHO_ON:
            answers[i].resp = CopyOrNull(credentials != nullptr ? credentials->userName : nullptr);
            break;
         case PAM_TEXT_INFO:
            break;
         default:  // PAM_ERROR_MSG and anything unknown end the conversation
            FreeResponses(answers, i);
            return PAM_CONV_ERR;
      }
      answers[i].resp_retcode = 0;
   }
   *responses = answers;
   return PAM_SUCCESS;
}

void CheckPassword(const std::string& userName, const std::string& password,
                   Ref<AuthTokenHelper>& out) {
   Ref<Mutex> mutex = PamMutex();
   std::string service = ServiceName();
   Locker lock(mutex.Get());
   if (!LoadLibrary()) {
      return;
   }
   PamLibrary& library = Library();
   // The slots that hand the user name and the password to the
   // conversation live for this check only: no copy of the password is kept
   // once it ends (the answers the conversation makes belong to PAM, which
   // wipes them).
   PamCredentials credentials = {userName.c_str(), password.c_str()};
   struct pam_conv conversation = {PamConversation, &credentials};
   pam_handle_t* handle = nullptr;
   int result = library.start(service.c_str(), userName.c_str(), &conversation, &handle);
   if (result == PAM_SUCCESS) {
      result = library.authenticate(handle, 0);
   }
   if (result == PAM_SUCCESS) {
      result = library.acctMgmt(handle, 0);
   }
   if (result == PAM_SUCCESS) {
      result = library.setcred(handle, PAM_ESTABLISH_CRED);
   }
   if (handle != nullptr) {
      library.end(handle, result);
   }
   if (result != PAM_SUCCESS) {
      return;
   }
   try {
      out = new AuthTokenHelperPosix(userName);
   } catch (const Exception&) {
      out = nullptr;  // PAM knows the user, the password database does not
   }
}

void SetPamLibraryForTest(const std::string& name) {
   Ref<Mutex> mutex = PamMutex();
   Locker lock(mutex.Get());
   Library() = PamLibrary();
   Library().name = name;
}

}  // namespace Fundix::System
