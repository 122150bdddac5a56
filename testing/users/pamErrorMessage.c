/* A PAM module for tests: its authentication sends one PAM_ERROR_MSG through
 * the application's conversation and passes exactly when the conversation
 * answers PAM_SUCCESS. An application that ends the conversation on error
 * messages fails the check; one that only shows them passes it. */
#include <stddef.h>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc, const char** argv) {
   (void)flags;
   (void)argc;
   (void)argv;
   int answer = pam_error(pamh, "%s", "trevalo test module: an error message");
   if (answer != PAM_SUCCESS) {
      return PAM_CONV_ERR;
   }
   return PAM_SUCCESS;
}

int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc, const char** argv) {
   (void)pamh;
   (void)flags;
   (void)argc;
   (void)argv;
   return PAM_SUCCESS;
}
