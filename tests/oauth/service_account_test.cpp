// A Google service account: its key file read or refused, the signed JWT
// (header, claims, what is signed) and the JWT bearer request it makes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "oauth/service_account.hpp"
#include "oauth/token.hpp"
#include "support/manual_clock.hpp"
#include "support/scripted_https.hpp"

namespace tolvex::oauth {
namespace {

constexpr char kPem[] = "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----\n";

std::string KeyFile(const std::string& type, const std::string& pem,
                    const std::string& tokenUri = "https://oauth2.test/token") {
  nlohmann::json key = {{"type", type},
                        {"project_id", "p"},
                        {"client_email", "mailer@p.iam.gserviceaccount.test"},
                        {"private_key", pem},
                        {"token_uri", tokenUri}};
  return key.dump();
}

// Signs with "sig:" and the data, or refuses to.
struct StubCrypto final : Crypto {
  bool RandomBytes(std::size_t, Secret&) override { return false; }
  std::string Sha256(std::string_view) override { return {}; }
  bool SignRs256(const Secret& key, std::string_view data, std::string& out) override {
    keys.emplace_back(key.View());
    out = sign ? "sig:" + std::string(data) : "";
    return sign;
  }
  bool sign = true;
  std::vector<std::string> keys;
};

std::string Base64Url(std::string_view bytes) {
  std::string out;
  AppendBase64(bytes, out, kBase64Url);
  return out;
}

TEST(ServiceAccountKey, ReadOrRefused) {
  nlohmann::json noEmail = nlohmann::json::parse(KeyFile("service_account", kPem));
  noEmail.erase("client_email");
  const struct {
    std::string file;
    const char* why;  // "": read
  } cases[] = {
      {KeyFile("service_account", kPem), ""},
      {KeyFile("authorized_user", kPem), "is not a service account key"},
      {noEmail.dump(), "has no \"client_email\""},
      {KeyFile("service_account", ""), "has no \"private_key\""},
      {KeyFile("service_account", kPem, ""), "has no \"token_uri\""},
      {KeyFile("service_account", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n"), "no PEM PKCS#8"},
      {KeyFile("service_account", kPem, "http://oauth2.test/token"), "not an https:// URL"},
      {"-----BEGIN PRIVATE KEY-----", "is not JSON"},
      {"[1]", "is not JSON"},
  };
  for (const auto& c : cases) {
    OAuthSettings o;
    const std::string why = ReadServiceAccountKey(c.file, o);
    EXPECT_EQ(why.find("MIIE"), std::string::npos) << why;
    if (c.why[0]) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_TRUE(o.privateKey.Empty()) << c.file;
      continue;
    }
    EXPECT_EQ(why, "");
    EXPECT_EQ(o.privateKey.View(), kPem);
    EXPECT_EQ(o.clientEmail, "mailer@p.iam.gserviceaccount.test");
    EXPECT_EQ(o.tokenUri, "https://oauth2.test/token");
  }
}

TEST(ServiceAccountJwt, UnixSecondsOfLocalTimes) {
  const struct {
    LocalTime t;
    std::int64_t seconds;
  } cases[] = {
      {{.year = 1970, .month = 1, .day = 1}, 0},
      {{.year = 2026, .month = 12, .day = 7, .utcOffsetMinutes = 540}, 1796569200},
      {{.year = 2024, .month = 2, .day = 29, .hour = 23, .minute = 59, .second = 59}, 1709251199},
      {{.year = 2000, .month = 2, .day = 29, .hour = 24 + 5, .utcOffsetMinutes = -300},
       951886800 + 300 * 60},
  };
  for (const auto& c : cases) EXPECT_EQ(UnixSeconds(c.t), c.seconds) << c.t.year;
}

TEST(ServiceAccountJwt, HeaderClaimsAndScope) {
  OAuthSettings o;
  o.serviceAccountFile = "key.json";
  ASSERT_EQ(ReadServiceAccountKey(KeyFile("service_account", kPem), o), "");
  const struct {
    const char* scope;  // #OSP
    bool gmailApi;
    const char* want;
  } cases[] = {
      {"", false, "https://mail.google.com/"},
      {"", true, "https://www.googleapis.com/auth/gmail.send"},
      {"https://x.test/s", true, "https://x.test/s"},
  };
  for (const auto& c : cases) {
    o.scope = c.scope;
    o.via = c.gmailApi ? Via::Gmail : Via::Smtp;
    EXPECT_EQ(Scope(o), c.want);
    const std::string input = AssertionInput(o, "yamada@example.jp", Scope(o), 1796569200);
    EXPECT_EQ(input, Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." +
                         Base64Url(std::string(R"({"aud":"https://oauth2.test/token",)") +
                                   R"("exp":1796572800,"iat":1796569200,)" +
                                   R"("iss":"mailer@p.iam.gserviceaccount.test","scope":")" +
                                   c.want + R"(","sub":"yamada@example.jp"})"));
  }
}

// The token request: the JWT bearer grant at token_uri, signed with the
// key at the clock's time; the token kept; the assertion masked; a key
// that cannot sign asks nothing.
TEST(ServiceAccountJwt, BearerRequestSignedAndTokenKept) {
  Submission s;
  s.user = "yamada@example.jp";
  s.oauth.serviceAccountFile = "key.json";
  ASSERT_EQ(ReadServiceAccountKey(KeyFile("service_account", kPem), s.oauth), "");
  test::ScriptedHttps https;
  https.replies.push_back(
      test::ScriptedHttps::Reply(200, R"({"access_token":"at1","expires_in":3599})"));
  test::ManualClock clock;
  clock.wall = {.year = 2026, .month = 12, .day = 7, .utcOffsetMinutes = 540};
  StubCrypto crypto;
  TokenCache cache;
  ASSERT_FALSE(cache.Obtain(s, https, clock, nullptr, &crypto));
  EXPECT_EQ(s.oauth.accessToken.View(), "at1");
  ASSERT_EQ(https.urls, std::vector<std::string>{"https://oauth2.test/token"});
  EXPECT_EQ(crypto.keys, std::vector<std::string>{kPem});
  const std::string input = AssertionInput(s.oauth, s.user, kGoogleScope, 1796569200);
  Secret assertion(input + ".");
  AppendBase64("sig:" + input, assertion, kBase64Url);
  Secret form;
  AppendFormField("grant_type", kJwtBearerGrant, form);
  AppendFormField("assertion", assertion.View(), form);
  EXPECT_EQ(https.forms[0], form.View());
  EXPECT_EQ(s.secrets.Masked("x " + std::string(assertion.View())), "x ***");
  ASSERT_FALSE(cache.Obtain(s, https, clock, nullptr, &crypto));  // kept
  EXPECT_EQ(https.urls.size(), 1u);

  cache.Forget();
  crypto.sign = false;
  for (Crypto* c : {static_cast<Crypto*>(&crypto), static_cast<Crypto*>(nullptr)}) {
    const Status failed = cache.Obtain(s, https, clock, nullptr, c);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message,
              "the private key of the service account "
              "mailer@p.iam.gserviceaccount.test (\"#OSA\") cannot sign");
  }
  EXPECT_EQ(https.urls.size(), 1u);
}

}  // namespace
}  // namespace tolvex::oauth
