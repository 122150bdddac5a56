#include "fundix/http/connectionSpec.h"

#include <gtest/gtest.h>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"

namespace Fundix::Http {
namespace {

TEST(ConnectionSpecTest, HostAndPortOfTcpSpecs) {
   struct Case {
      const char* host;
      int32_t port;
      const char* hostAndPort;
   } cases[] = {
       {"fe80::1", 443, "[fe80::1]:443"}, {"[fe80::1]", 443, "[fe80::1]:443"},
       {"a:b", 8443, "a:b:8443"},         {"  host.example \t", 80, "host.example:80"},
       {" ::1 ", 80, "[::1]:80"},         {"", 443, ":443"},
       {"10.0.0.1", 0, "10.0.0.1:0"},
   };
   for (const Case& c : cases) {
      Ref<ConnectionSpec> spec;
      CreateTCPConnectionSpec(c.host, c.port, spec);
      EXPECT_EQ(c.hostAndPort, spec->GetHostAndPort()) << c.host;
      EXPECT_EQ(c.host, spec->GetHostName());
      EXPECT_EQ(c.port, dynamic_cast<TCPConnectionSpec*>(spec.Get())->GetPort());
      EXPECT_EQ(Format2("<cs p:%1, TCP:%2>", dynamic_cast<const void*>(spec.Get()),
                        std::string(c.hostAndPort)),
                spec->ToString());
   }
}

TEST(ConnectionSpecTest, NamedPipeSpecHasNoHost) {
   Ref<ConnectionSpec> spec;
   CreateNamedPipeConnectionSpec("/run/x.sock", spec);
   EXPECT_EQ("", spec->GetHostName());
   EXPECT_EQ("", spec->GetHostAndPort());
   EXPECT_EQ("/run/x.sock", dynamic_cast<NamedPipeConnectionSpec*>(spec.Get())->GetPipeName());
   EXPECT_EQ(Format1("<cs p:%1, PIPE:/run/x.sock>", dynamic_cast<const void*>(spec.Get())),
             spec->ToString());
}

TEST(ConnectionSpecTest, TunnelAnswersItsHostButTheUnderlyingTexts) {
   Ref<ConnectionSpec> tcp;
   CreateTCPConnectionSpec("proxy.example", 3128, tcp);
   Ref<ConnectionSpec> tunnel;
   CreateTunneledConnectionSpec(tcp.Get(), "target.example", "target.example:443", tunnel);
   EXPECT_EQ("target.example", tunnel->GetHostName());
   EXPECT_EQ("proxy.example:3128", tunnel->GetHostAndPort());
   EXPECT_EQ(tcp->ToString(), tunnel->ToString());
   auto* layered = dynamic_cast<TunneledConnectionSpec*>(tunnel.Get());
   ASSERT_NE(nullptr, layered);
   EXPECT_EQ("target.example:443", layered->GetTunnelTarget());
   Ref<ConnectionSpec> under;
   layered->GetUnderlyingSpec(under);
   EXPECT_EQ(tcp.Get(), under.Get());
}

TEST(ConnectionSpecTest, LayerWithoutUnderlyingSpecIsRefused) {
   Ref<ConnectionSpec> tunnel;
   EXPECT_THROW(CreateTunneledConnectionSpec(nullptr, "h", "h:1", tunnel),
                InvalidArgumentException);
   EXPECT_TRUE(tunnel.IsNull());
}

TEST(ConnectionSpecTest, EqualArgumentsMakeDistinctSpecs) {
   Ref<ConnectionSpec> a, b;
   CreateTCPConnectionSpec("h", 1, a);
   CreateTCPConnectionSpec("h", 1, b);
   EXPECT_NE(a.Get(), b.Get());
   EXPECT_NE(a->ToString(), b->ToString());
   EXPECT_EQ(a->GetHostAndPort(), b->GetHostAndPort());
}

}  // namespace
}  // namespace Fundix::Http
