// The readers of what authd and a proxy send, and the parameter record,
// without a network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/connect/cnxInternal.h"
#include "testing/baseLogCapture.h"

namespace {

struct Connection {
   CnxConnection* c = Cnx_NewConnection();
   ~Connection() { Cnx_FreeConnection(c); }
   std::string Text() const { return c->errorText != nullptr ? c->errorText : "<none>"; }
};

struct Assembled {
   int code = 0;  // 0 after an error
   std::string out;
   int32_t error = 0;
   std::string errorText;
};

Assembled Assemble(const std::vector<std::string>& lines, size_t size = CNX_LINE_SIZE) {
   Connection connection;
   std::vector<char> buffer(size);
   CnxReply reply;
   CnxReply_Init(&reply, buffer.data(), size);
   Assembled result;
   for (const std::string& line : lines) {
      CnxReplyStep step = CnxReply_AddLine(&reply, connection.c, line.c_str());
      if (step == CNX_REPLY_ERROR) {
         result.error = connection.c->errorCode;
         result.errorText = connection.Text();
         return result;
      }
      if (step == CNX_REPLY_DONE) {
         result.code = reply.code;
         break;
      }
   }
   result.out = buffer.data();
   return result;
}

TEST(CnxReply, LinesMakeOneReply) {
   const struct {
      std::vector<std::string> lines;
      int code;
      std::string out;
      int32_t error;
      std::string errorText;
   } cases[] = {
       {{"220 ready"}, 220, "220 ready", 0, ""},
       {{"250-first", "    more", "250 last"}, 250, "250-first\n    more\n250 last", 0, ""},
       {{"250-first", "251 last"},
        0,
        "",
        12,
        "Error code mismatch in multi-line tamsic-authd response. First line error code 250, "
        "next line 251."},
       {{"22"}, 0, "", 12, "Badly formed response from tamsic-authd: '22'"},
       {{"abc defg"}, 0, "", 12, "Badly formed response from tamsic-authd: 'abc defg'"},
       {{"220x ok"}, 0, "", 12, "Badly formed response from tamsic-authd: '220x ok'"},
       {{"250-first", "no code"}, 0, "", 12, "Badly formed response from tamsic-authd: 'no code'"},
       {{"250-first", "    ", "250 x"}, 250, "250-first\n    \n250 x", 0, ""},
   };
   for (const auto& c : cases) {
      Assembled got = Assemble(c.lines);
      EXPECT_EQ(got.code, c.code) << c.lines[0];
      EXPECT_EQ(got.out, c.out) << c.lines[0];
      EXPECT_EQ(got.error, c.error) << c.lines[0];
      if (c.error != 0) {
         EXPECT_EQ(got.errorText, c.errorText);
      }
   }
}

TEST(CnxReply, AFullBufferKeepsWholeLinesAndLogsTheRest) {
   TrevaloTesting::BaseLogCapture log;
   Assembled got = Assemble({"250-0123456789", "250-abcdefghij", "250 tail"}, 24);
   EXPECT_EQ(got.code, 250);
   EXPECT_EQ(got.out, "250-0123456789");
   EXPECT_TRUE(log.Contains("Buffer full, discarding the rest of the data"));
   EXPECT_TRUE(log.Contains("buffer: 250-0123456789"));
   EXPECT_TRUE(log.Contains("discarded: 250-abcdefghij"));
   EXPECT_TRUE(log.Contains("discarded: 250 tail"));
}

TEST(CnxReply, BannerVersionAndPrefix) {
   const std::string prefix = "220 Tamsic Authentication Daemon Version ";
   const struct {
      std::string banner;
      bool accepted;
   } cases[] = {
       {prefix + "1.10, SSL", true},
       {prefix + "1.0", true},
       {prefix + "1.9 SSL", true},
       {prefix + "1.11, SSL", false},
       {prefix + "2.0", false},
       {prefix + "0.10", false},
       {prefix + "1", false},
       {prefix + "x.10", false},
       {"220 Tamsic Authentication Daemon version 1.10, SSL", false},
       {"220 Tamsic Authentication Daemon  Version 1.10", false},
       {"221 Tamsic Authentication Daemon Version 1.10", false},
   };
   for (const auto& c : cases) {
      Connection connection;
      EXPECT_EQ(CnxAuthdCheckAuthdVersion(connection.c, c.banner.c_str()), c.accepted)
          << c.banner;
      EXPECT_EQ(connection.c->errorCode, c.accepted ? 0 : 6) << c.banner;
   }
   Connection connection;
   CnxAuthdCheckAuthdVersion(connection.c, (prefix + "1.11, SSL").c_str());
   EXPECT_EQ(connection.Text(),
             "tamsic-authd version (1.11, SSL) does not match that of client (1.10)");
}

TEST(CnxReply, CapabilitiesOfABanner) {
   const struct {
      const char* banner;
      bool encrypted, zantor, soap, kopiSsl;
      uint32_t mks;
   } cases[] = {
       {"220 x", false, false, false, false, 1},
       {"220 x, SSL", true, false, false, false, 1},
       {"220 x ZANTORARGS supported", false, true, false, false, 1},
       {"220 x ServerDaemonProtocol:SOAP, MKSDisplayProtocol:VNC ", false, false, true, false, 2},
       {"220 x MKSDisplayProtocol:IPC,VNC", false, false, false, false, 3},
       {"220 x VNC MKSDisplayProtocol:none", false, false, false, false, 1},
       {"220 x, SSL, KOPISSL supported", true, false, false, true, 1},
   };
   for (const auto& c : cases) {
      CnxCapabilities capabilities = {};
      CnxRecordCapabilities(&capabilities, c.banner);
      EXPECT_EQ(capabilities.encrypted, c.encrypted) << c.banner;
      EXPECT_EQ(capabilities.zantorArgs, c.zantor) << c.banner;
      EXPECT_EQ(capabilities.soap, c.soap) << c.banner;
      EXPECT_EQ(capabilities.kopiSsl, c.kopiSsl) << c.banner;
      EXPECT_EQ(capabilities.mksDisplayProtocol, c.mks) << c.banner;
   }
}

TEST(CnxReply, ProxyStatusLines) {
   const struct {
      const char* line;
      int result;
      int code;
      std::string reason;
   } cases[] = {
       {"HTTP/1.1 200 Connection established\r\n", 0, 200, "Connection established"},
       {"HTTP/1.0 407 ", 0, 407, ""},
       {"HTTPS/1.1 200 OK", 11, 0, "Response status line did not begin with 'HTTP/'."},
       {"HTTP/1.1", 11, 0, "Premature end of status line while getting version number."},
       {"HTTP/1.1 200", 11, 0, "Premature end of status line while getting status code."},
       {"HTTP/1.1 2x0 OK", 11, 0, "Invalid data read while getting status code."},
       {"HTTP/1.1 2000 OK", 11, 0, "Invalid data read while getting status code."},
   };
   for (const auto& c : cases) {
      int code = 0;
      const char* reason = nullptr;
      size_t reasonLength = 0;
      const char* error = nullptr;
      ASSERT_EQ(CnxParseHttpStatusLine(c.line, &code, &reason, &reasonLength, &error), c.result)
          << c.line;
      if (c.result == 0) {
         EXPECT_EQ(code, c.code);
         EXPECT_EQ(std::string(reason, reasonLength), c.reason);
      } else {
         EXPECT_EQ(std::string(error), c.reason);
      }
   }
}

TEST(CnxReply, Tickets) {
   Connection good;
   ASSERT_TRUE(CnxAuthdProtoParseTicket(good.c, "630 Ticket abc123,host.test,9020"));
   EXPECT_TRUE(good.c->hasTicket);
   EXPECT_STREQ(good.c->ticket.ticket, "abc123");
   EXPECT_STREQ(good.c->ticket.host, "host.test");
   EXPECT_EQ(good.c->ticket.port, 9020);

   for (const char* bad : {"630 Ticket secret", "630 Ticket secret,host", "630 Ticket secret,h,",
                           "630 Ticket secret,h,99999999999999999999", "630 Ticket secret,h,70000",
                           "630 Ticket secret,h,12x"}) {
      Connection connection;
      EXPECT_FALSE(CnxAuthdProtoParseTicket(connection.c, bad)) << bad;
      EXPECT_FALSE(connection.c->hasTicket);
      EXPECT_EQ(connection.c->errorCode, 11);
      EXPECT_EQ(connection.Text(), "630 Ticket <ticket hidden>");
   }
}

TEST(CnxReply, TextsTheDialogueBuilds) {
   auto stripped = [](const char* reply) {
      char* text = CnxAuthdStripReplyCodes(reply);
      std::string result = text;
      free(text);
      return result;
   };
   EXPECT_EQ(stripped("550 No such VM"), "No such VM");
   EXPECT_EQ(stripped("551-first\n551 second"), "first\nsecond");
   EXPECT_EQ(stripped("551-a\nab"), "a\nab");

   char* escaped = CnxEscapeArg("/vm/my disk%1\r\n.cfg");
   EXPECT_STREQ(escaped, "/vm/my%20disk%251%0D%0A.cfg");
   free(escaped);

   EXPECT_TRUE(CnxIsSecureService("kopissl"));
   EXPECT_TRUE(CnxIsSecureService("qora-kopissl"));
   for (const char* plain : {"zantor-ardb", "qora-kopi", "ha-kopi"}) {
      EXPECT_FALSE(CnxIsSecureService(plain)) << plain;
   }
   EXPECT_FALSE(CnxIsSecureService(nullptr));
}

TEST(CnxReply, NoProxyListAndProxyValue) {
   const struct {
      const char* host;
      const char* list;
      bool matches;
   } cases[] = {
       {"ESX-01.LAB.TEST", " lab.test ", true},
       {"esx-01.lab.test", "other.test, lab.test", true},
       {"esx-01.lab.test", "other.test,,  ", false},
       {"lab.test", "esx.lab.test", false},
       {"esx-01.lab.test", "", false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(CnxNoProxyMatches(c.host, c.list), c.matches) << c.host << " / " << c.list;
   }

   char* host = nullptr;
   int32_t port = 0;
   ASSERT_TRUE(CnxParseProxyValue("proxy.test:3128", &host, &port));
   EXPECT_STREQ(host, "proxy.test");
   EXPECT_EQ(port, 3128);
   free(host);
   for (const char* none : {"proxy.test:0", "proxy.test", "proxy.test:", ""}) {
      EXPECT_FALSE(CnxParseProxyValue(none, &host, &port)) << none;
      EXPECT_EQ(host, nullptr);
   }
}

TEST(CnxParams, SettersOwnTheirTexts) {
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   std::string user = "root";
   CnxUtil_SetTCP(params, "esx.test", 902, nullptr, user.c_str(), nullptr);
   user = "changed";
   EXPECT_EQ(params->transport, CNX_TRANSPORT_TCP);
   EXPECT_EQ(params->authKind, CNX_AUTH_USER);
   EXPECT_STREQ(params->userName, "root");
   EXPECT_STREQ(params->password, "");
   EXPECT_TRUE(params->scramblePassword);

   CnxUtil_SetSessionService(params, "kopissl", "session-1");
   EXPECT_EQ(params->connectKind, CNX_CONNECT_SESSION);
   EXPECT_EQ(params->authKind, CNX_AUTH_SESSION);

   params->clientToken = strdup("token");
   EXPECT_STREQ(CnxUtil_GetClientToken(params), "token");
   CnxUtil_ClearAuth(params);
   EXPECT_EQ(params->userName, nullptr);
   EXPECT_EQ(params->password, nullptr);
   EXPECT_EQ(params->host, nullptr);
   EXPECT_EQ(CnxUtil_GetClientToken(params), nullptr);
   // The proxy needs TCP.
   CnxUtil_SetProxy(params, "proxy", 3128, nullptr);
   EXPECT_FALSE(params->proxyOn);
   CnxUtil_FreeAuthParams(params);
}

TEST(CnxConnection, ErrorsAndDescriptorsOfAFreshConnection) {
   Connection connection;
   EXPECT_EQ(connection.c->handedFd, -1);
   EXPECT_EQ(connection.c->socket, -1);
   EXPECT_EQ(Cnx_TakeFD(connection.c, true), -1);
   EXPECT_FALSE(Cnx_CopyVerifyParam(connection.c, nullptr));
   char* text = reinterpret_cast<char*>(1);
   EXPECT_EQ(Cnx_GetError(connection.c, &text), 0);
   EXPECT_STREQ(Cnx_GetErrorText(nullptr), "NULL connection handle");
   // Handing over without a socket is "not connected".
   EXPECT_FALSE(CnxReleaseSocket(connection.c));
   EXPECT_EQ(Cnx_GetError(connection.c, nullptr), 5);
}

}  // namespace
