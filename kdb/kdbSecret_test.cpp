/*
 * Checks the masking against pairs of input and expected output: letter case, spaces around the
 * key, braced and unclosed values, keys that merely contain a secret one, and an empty password.
 * In "DSN={a;PWD=b}" the inner PWD is part of the DSN value and stays readable.
 */
#include "kdb/kdbSecret.h"

#include <gtest/gtest.h>

namespace JexKdb {
namespace {

TEST(MaskConnectSecrets, MasksThePasswordAttributesOnly) {
   const struct {
      const char* text;
      const char* masked;
   } cases[] = {
       {"trevalo", "trevalo"},
       {"", ""},
       {"DSN=a;UID=u;PWD=secret", "DSN=a;UID=u;PWD=********"},
       {"DSN=a;pwd=secret;UID=u", "DSN=a;pwd=********;UID=u"},
       {" Password =s;DSN=a", " Password =********;DSN=a"},
       // A braced value ends at its closing brace; "}}" is a brace inside.
       {"PWD={se;cr}}et};UID=u", "PWD=********;UID=u"},
       {"PWD={unclosed;UID=u", "PWD=********"},
       {"DSN={a;PWD=b};PWD=c", "DSN={a;PWD=b};PWD=********"},
       {"dsn;PWD=s;", "dsn;PWD=********;"},
       {"PWDX=keep;XPWD=keep;PASSWORDS=keep", "PWDX=keep;XPWD=keep;PASSWORDS=keep"},
       {"PWD=", "PWD=********"},
   };
   for (const auto& c : cases) {
      // The input is added to the message so that a failure names its case.
      EXPECT_EQ(c.masked, MaskConnectSecrets(c.text)) << c.text;
   }
}

}  // namespace
}  // namespace JexKdb
