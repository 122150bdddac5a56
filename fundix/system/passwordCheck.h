// Password checks through PAM, which is loaded at run time ("libpam.so.0")
// the first time a check needs it and stays loaded. The PAM service is the
// configuration value "fundix/pamServiceName" (default "tamsic-authd").
#pragma once

#include <string>

#include "fundix/system/impersonator.h"

struct pam_message;
struct pam_response;

namespace Fundix::System {

// Authenticates the user with the password, checks the account and
// establishes its credentials, in that order. When all pass, out receives a
// token for the user (null when the user has no password-database entry);
// otherwise out stays as it was. Nothing is thrown: a PAM library that
// cannot be loaded is logged and passes nothing. Checks are serialised.
void CheckPassword(const std::string& userName, const std::string& password,
                   Ref<AuthTokenHelper>& out);

// What the conversation hands to PAM modules, for the check in progress.
struct PamCredentials {
   const char* userName;
   const char* password;
};

// The PAM conversation: a password prompt gets a copy of the password, a
// prompt with echo a copy of the user name, an information text no answer.
// An error message or any other style ends the conversation with
// PAM_CONV_ERR. appData points to the PamCredentials (null: none).
int PamConversation(int count, const struct pam_message** messages,
                     struct pam_response** responses, void* appData);

// For tests: the library the next check loads, forgetting one loaded
// before (it stays mapped).
void SetPamLibraryForTest(const std::string& name);

}  // namespace Fundix::System
