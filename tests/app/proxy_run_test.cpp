// Run control through a proxy (#PRX) in virtual time: the handshake's bytes
// before the session, the session as direct (STARTTLS checked against the
// mail server's name), each refusal logged in 112 with its exit status
// whatever #SEC says, and the proxy's password kept out of every text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/exit_status.hpp"
#include "support/form_rig.hpp"

namespace tolvex::test {
namespace {

const char kPassword[] = "px-s3cret";

struct ProxySecrets final : SecretSource {
  std::optional<std::string> Environment(const char* name) override {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> Stored(std::string_view target) override {
    asked.push_back(std::string(target));
    return std::nullopt;
  }
  std::string StoreName() const override { return "the store"; }
  std::map<std::string, std::string> env{{"TOLVEX_PROXY_PASSWORD", kPassword}};
  std::vector<std::string> asked;
};

ServerScript Through(std::vector<std::string> proxyReplies) {
  ServerScript script = AcceptingServer();
  auto accept = script.reply;
  script.reply = [accept](const std::string& c) -> std::string {
    if (c.rfind("EHLO", 0) == 0) return "250-x\r\n250 STARTTLS\r\n";
    if (c == "STARTTLS\r\n") return "220 go\r\n";
    return accept(c);
  };
  script.proxyReplies = std::move(proxyReplies);
  return script;
}

const std::string kSocksOpen("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);

TEST(ProxyRun, DeliversThroughEachProxyAsDirect) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> replies;
    std::string handshake;  // what went to the proxy before the session
    std::int32_t proxyPort;
  };
  const std::vector<Case> cases = {
      {{"#PRX=http://proxy.example:8080"},
       {"HTTP/1.1 200 Connection established\r\n\r\n"},
       "CONNECT mail.example:25 HTTP/1.1\r\nHost: mail.example:25\r\n\r\n",
       8080},
      {{"#PRX=http://taro@proxy.example:3128", "#SEC=starttls"},
       {"HTTP/1.1 200 OK\r\n\r\n"},
       "CONNECT mail.example:587 HTTP/1.1\r\nHost: mail.example:587\r\n"
       "Proxy-Authorization: Basic dGFybzpweC1zM2NyZXQ=\r\n\r\n",
       3128},
      {{"#PRX=socks5://proxy.example:1080", "#SEC=starttls"},
       {std::string("\x05\x00", 2), kSocksOpen},
       std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x03\x0cmail.example\x02\x4b", 19),
       1080},
      {{"#PRX=socks5://taro@proxy.example:1080"},
       {std::string("\x05\x02", 2), std::string("\x01\x00", 2), kSocksOpen},
       std::string("\x05\x02\x00\x02", 4) + std::string("\x01\x04taro\x09px-s3cret", 16) +
           std::string("\x05\x01\x00\x03\x0cmail.example\x00\x19", 19),
       1080},
  };
  for (const Case& c : cases) {
    ProxySecrets secrets;
    FormRig rig(Through(c.replies));
    rig.secrets = &secrets;
    rig.WriteSimpleCommandFile(c.extra);
    rig.Load();
    ASSERT_TRUE(rig.RunUntilEnded()) << c.extra[0];
    EXPECT_EQ(rig.window.exitCode, kExitOk) << c.extra[0];
    EXPECT_EQ(rig.socket.remoteHost, "proxy.example");
    EXPECT_EQ(rig.socket.remotePort, c.proxyPort);
    EXPECT_EQ(rig.socket.wire.substr(0, c.handshake.size()), c.handshake) << c.extra[0];
    const std::string session = rig.socket.wire.substr(c.handshake.size());
    EXPECT_TRUE(session.starts_with(c.extra.size() > 1 ? "EHLO desk1" : "HELO desk1")) << session;
    if (c.extra.size() > 1) {
      ASSERT_EQ(rig.socket.tlsRequests.size(), 1u);
      EXPECT_EQ(rig.socket.tlsRequests[0].host, "mail.example");
    }
    EXPECT_NE(rig.Log().find(" 0 "), std::string::npos) << rig.Log();
  }
}

// A refusal ends the delivery in 112 with the proxy's answer; its exit
// status goes by its class in the plain session as under submission.
TEST(ProxyRun, EachRefusalIsLoggedIn112WithItsStatus) {
  struct Case {
    std::string prx;
    std::vector<std::string> replies;  // empty: the proxy is not reachable
    int exit;
    std::string logged;
  };
  const std::string methodOk("\x05\x00", 2);
  const std::vector<Case> cases = {
      {"http://p:8080",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
       kExitNoPerm,
       "proxy refused the tunnel: HTTP/1.1 407 Proxy Authentication Required"},
      {"http://p:8080",
       {"HTTP/1.1 503 Service Unavailable\r\n\r\n"},
       kExitTempFail,
       "HTTP/1.1 503 Service Unavailable"},
      {"http://p:8080", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, kExitUnavailable, "403 Forbidden"},
      // The proxy echoing the password: masked.
      {"http://u@p:8080", {"HTTP/1.1 407 px-s3cret\r\n\r\n"}, kExitNoPerm, "407 ***"},
      {"socks5://p:1080",
       {methodOk, std::string("\x05\x04\x00\x01\0\0\0\0\0\0", 10)},
       kExitTempFail,
       "reply 4 (host unreachable)"},
      {"socks5://u@p:1080",
       {std::string("\x05\x02", 2), std::string("\x01\x01", 2)},
       kExitNoPerm,
       "refused the user and password"},
      {"socks5://p:1080", {}, kExitTempFail, "proxy socks5://p:1080 not reachable"},
  };
  for (const bool submission : {false, true}) {
    for (const Case& c : cases) {
      ProxySecrets secrets;
      ServerScript script = Through(c.replies);
      if (c.replies.empty()) script.connect = ServerScript::ConnectMode::EventNotConnected;
      FormRig rig(script);
      rig.secrets = &secrets;
      std::vector<std::string> extra = {"#PRX=" + c.prx};
      if (submission) extra.push_back("#SEC=starttls");
      rig.WriteSimpleCommandFile(extra);
      rig.Load();
      ASSERT_TRUE(rig.RunUntilEnded()) << c.logged;
      EXPECT_EQ(rig.window.exitCode, c.exit) << c.logged;
      const std::string log = rig.Log();
      EXPECT_NE(log.find(" 112 "), std::string::npos) << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
      ASSERT_EQ(rig.window.failures.size(), 1u);
      EXPECT_EQ(rig.window.failures[0].message.find(kPassword), std::string::npos);
      EXPECT_TRUE(rig.socket.TlsUp() == false);
    }
  }
}

TEST(ProxyRun, PasswordInTheUrlOrNowhereStopsTheRun) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://taro:px-s3cret@p:8080", "holds a password"},
      {"socks5://taro@p:1080", "TOLVEX_PROXY_PASSWORD or the store Tolvex:proxy:p"},
  };
  for (const auto& [prx, said] : cases) {
    ProxySecrets secrets;
    secrets.env.clear();
    FormRig rig(Through({}));
    rig.secrets = &secrets;
    rig.WriteSimpleCommandFile({"#PRX=" + prx});
    rig.Load();
    EXPECT_EQ(rig.window.exitCode, kExitDataErr) << prx;
    ASSERT_EQ(rig.window.failures.size(), 1u);
    EXPECT_NE(rig.window.failures[0].message.find(said), std::string::npos)
        << rig.window.failures[0].message;
    EXPECT_EQ(rig.window.failures[0].message.find(kPassword), std::string::npos);
    EXPECT_TRUE(rig.socket.CallsOf("Connect").empty());
  }
}

}  // namespace
}  // namespace tolvex::test
