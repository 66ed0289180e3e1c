// The proxy handshakes as pure code: #PRX read, the bytes each handshake
// sends, and how each reply is judged.
#include "proxy/handshake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex {
namespace {

using Kind = ProxyHandshake::Step::Kind;

TEST(ProxyUrl, ReadsEachFormAndRefusesTheRest) {
  struct Case {
    std::string value;
    std::string wrong;  // a piece of the complaint; empty: taken
    ProxyKind kind = ProxyKind::System;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"none", "", ProxyKind::None, "none"},
      {"NONE", "", ProxyKind::None, "none"},
      {"http://proxy.example:8080", "", ProxyKind::Http, "http://proxy.example:8080"},
      {"HTTP://proxy.example:8080/", "", ProxyKind::Http, "http://proxy.example:8080"},
      {"socks5://taro@10.0.0.1:1080", "", ProxyKind::Socks5, "socks5://taro@10.0.0.1:1080"},
      {"http://[2001:db8::1]:3128", "", ProxyKind::Http, "http://[2001:db8::1]:3128"},
      {"http://taro:s3cret@proxy.example:8080", "holds a password", ProxyKind::System, ""},
      {"http://:s3cret@proxy.example:8080", "holds a password", ProxyKind::System, ""},
      {"http://@proxy.example:8080", "empty user", ProxyKind::System, ""},
      {"https://proxy.example:8080", "is not http://", ProxyKind::System, ""},
      {"socks4://proxy.example:1080", "is not http://", ProxyKind::System, ""},
      {"http://proxy.example", "no port", ProxyKind::System, ""},
      {"http://proxy.example:0", "1 to 65535", ProxyKind::System, ""},
      {"http://proxy.example:70000", "1 to 65535", ProxyKind::System, ""},
      {"http://:8080", "no host", ProxyKind::System, ""},
      {"http://[2001:db8::1]", "no port", ProxyKind::System, ""},
      {"http://pro xy:8080", "character", ProxyKind::System, ""},
  };
  for (const Case& c : cases) {
    ProxySettings s;
    const std::string wrong = ParseProxyUrl(c.value, s);
    if (c.wrong.empty()) {
      EXPECT_EQ(wrong, "") << c.value;
      EXPECT_EQ(s.kind, c.kind) << c.value;
      EXPECT_EQ(s.Shown(), c.shown) << c.value;
    } else {
      EXPECT_NE(wrong.find(c.wrong), std::string::npos) << c.value << ": " << wrong;
      EXPECT_EQ(s.kind, ProxyKind::System) << c.value;
      EXPECT_EQ(wrong.find("s3cret"), std::string::npos) << wrong;
    }
  }
}

ProxySettings Proxy(const std::string& url, const std::string& password = "") {
  ProxySettings s;
  EXPECT_EQ(ParseProxyUrl(url, s), "");
  s.password.Assign(password);
  return s;
}

// Each handshake's exchange to the end: what is sent at each turn, and the
// bytes the server sent with the last reply handed on.
TEST(ProxyHandshake, SendsTheseBytesAndOpens) {
  struct Case {
    std::string url;
    std::string host;
    std::vector<std::pair<std::string, std::string>> turns;  // reply taken -> bytes sent
  };
  const std::string socksRequest = std::string("\x05\x01\x00\x03\x0fmail.example.jp\x00\x19", 22);
  const std::vector<Case> cases = {
      {"http://p:8080",
       "mail.example.jp",
       {{"", "CONNECT mail.example.jp:25 HTTP/1.1\r\nHost: mail.example.jp:25\r\n\r\n"}}},
      // user:pass in Basic, an IPv6 server in brackets
      {"http://taro@p:8080",
       "2001:db8::25",
       {{"",
         "CONNECT [2001:db8::25]:25 HTTP/1.1\r\nHost: [2001:db8::25]:25\r\n"
         "Proxy-Authorization: Basic dGFybzqVXINc\r\n\r\n"}}},
      {"socks5://p:1080",
       "mail.example.jp",
       {{"", std::string("\x05\x01\x00", 3)}, {std::string("\x05\x00", 2), socksRequest}}},
      {"socks5://taro@p:1080",
       "mail.example.jp",
       {{"", std::string("\x05\x02\x00\x02", 4)},
        {std::string("\x05\x02", 2), std::string("\x01\x04taro\x04\x95\x5c\x83\x5c", 11)},
        {std::string("\x01\x00", 2), socksRequest}}},
  };
  const std::vector<std::pair<std::string, std::string>> opens = {
      {"HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n220 ready\r\n", "220 ready\r\n"},
      {"HTTP/1.0 200 OK\n\n", ""},
      {std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10) + "220 ready\r\n",
       "220 ready\r\n"},
      {std::string("\x05\x00\x00\x03\x01x\x04\x38", 8), ""},
  };
  for (const Case& c : cases) {
    // The password's bytes take a backslash as a trail byte (code page 932: 表ソ).
    const ProxySettings proxy = Proxy(c.url, "\x95\x5c\x83\x5c");
    const bool socks = proxy.kind == ProxyKind::Socks5;
    ProxyHandshake h(proxy, c.host, 25);
    EXPECT_EQ(h.Start(), c.turns[0].second) << c.url;
    for (std::size_t i = 1; i < c.turns.size(); ++i) {
      const ProxyHandshake::Step step = h.Take(c.turns[i].first);
      EXPECT_EQ(step.kind, Kind::Send) << c.url << " turn " << i;
      EXPECT_EQ(step.bytes, c.turns[i].second) << c.url << " turn " << i;
    }
    const auto& [reply, rest] = opens[socks ? 2 : 0];
    // In two pieces: the first is not enough.
    EXPECT_EQ(h.Take(reply.substr(0, 3)).kind, Kind::Wait) << c.url;
    const ProxyHandshake::Step open = h.Take(reply.substr(3));
    EXPECT_EQ(open.kind, Kind::Open) << c.url;
    EXPECT_EQ(open.bytes, rest) << c.url;
    EXPECT_EQ(h.Answer(),
              socks ? "SOCKS5 reply 0 (succeeded)" : "HTTP/1.1 200 Connection established");
  }
  for (std::size_t i = 1; i < opens.size(); i += 2) {
    const bool socks = i == 3;
    const ProxySettings proxy = Proxy(socks ? "socks5://p:1" : "http://p:1");
    ProxyHandshake h(proxy, "m", 25);
    h.Start();
    if (socks) h.Take(std::string("\x05\x00", 2));
    const ProxyHandshake::Step open = h.Take(opens[i].first);
    EXPECT_EQ(open.kind, Kind::Open) << i;
    EXPECT_EQ(open.bytes, opens[i].second) << i;
  }
}

// Each refusal's class: 75 for what may pass, 77 for credentials, else 69.
TEST(ProxyHandshake, JudgesEachRefusal) {
  struct Case {
    std::string url;
    std::vector<std::string> replies;  // the last one refuses
    ProxyRefusal refusal;
    std::string text;
  };
  const std::string methodOk("\x05\x00", 2);
  const auto socksReply = [](char code) {
    return std::string("\x05", 1) + code + std::string("\x00\x01\0\0\0\0\0\0", 8);
  };
  const std::vector<Case> cases = {
      {"http://p:1",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
       ProxyRefusal::Denied,
       "HTTP/1.1 407 Proxy Authentication Required"},
      {"http://p:1", {"HTTP/1.1 502 Bad Gateway\r\n\r\n"}, ProxyRefusal::ForNow, "502 Bad Gateway"},
      {"http://p:1", {"HTTP/1.1 503 Unavailable\r\n\r\n"}, ProxyRefusal::ForNow, "503"},
      {"http://p:1", {"HTTP/1.1 504 Gateway Timeout\r\n\r\n"}, ProxyRefusal::ForNow, "504"},
      {"http://p:1", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, ProxyRefusal::Refused, "403 Forbidden"},
      {"http://p:1", {"SSH-2.0-OpenSSH\r\n\r\n"}, ProxyRefusal::Refused, "not an HTTP proxy"},
      {"http://p:1", {std::string(kMaxProxyHead + 1, 'x')}, ProxyRefusal::Refused, "16 KiB"},
      {"socks5://p:1", {std::string("\x05\xff", 2)}, ProxyRefusal::Denied, "give a user"},
      {"socks5://u@p:1",
       {std::string("\x05\x02", 2), std::string("\x01\x01", 2)},
       ProxyRefusal::Denied,
       "refused the user and password"},
      {"socks5://p:1",
       {methodOk, socksReply(4)},
       ProxyRefusal::ForNow,
       "reply 4 (host unreachable)"},
      {"socks5://p:1", {methodOk, socksReply(6)}, ProxyRefusal::ForNow, "reply 6 (TTL expired)"},
      {"socks5://p:1",
       {methodOk, socksReply(5)},
       ProxyRefusal::Refused,
       "reply 5 (connection refused)"},
      {"socks5://p:1", {methodOk, socksReply(2)}, ProxyRefusal::Refused, "not allowed by ruleset"},
      {"socks5://p:1",
       {methodOk, std::string("\x05\x00\x00\x07", 4) + "xxxx"},
       ProxyRefusal::Refused,
       "unknown address type"},
      {"socks5://p:1", {"HTTP/1.1 400 Bad\r\n\r\n"}, ProxyRefusal::Refused, "not a SOCKS5"},
  };
  for (const Case& c : cases) {
    const ProxySettings proxy = Proxy(c.url, "pw");
    ProxyHandshake h(proxy, "mail.example.jp", 25);
    h.Start();
    ProxyHandshake::Step step;
    for (const std::string& reply : c.replies) step = h.Take(reply);
    EXPECT_EQ(step.kind, Kind::Refused) << c.text;
    EXPECT_EQ(step.refusal, c.refusal) << c.text;
    EXPECT_NE(step.text.find(c.text), std::string::npos) << step.text;
    EXPECT_EQ(h.Take("more").kind, Kind::Wait) << c.text;  // nothing after the end
  }
}

}  // namespace
}  // namespace tolvex
