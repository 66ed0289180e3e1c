#include "oauth/service_account.hpp"

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/https.hpp"
#include "oauth/json_text.hpp"
#include "oauth/token.hpp"

namespace tolvex::oauth {
namespace {

constexpr std::string_view kKeyBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kKeyEnd = "-----END PRIVATE KEY-----";

// The key's PEM: the PKCS#8 lines, nothing else that could be mistaken
// for it (an RSA PRIVATE KEY, an ENCRYPTED one, a certificate).
bool IsPkcs8Pem(std::string_view pem) {
  const std::size_t begin = pem.find(kKeyBegin);
  return begin != std::string_view::npos && pem.find(kKeyEnd, begin) != std::string_view::npos;
}

}  // namespace

std::string ReadServiceAccountKey(std::string_view json, OAuthSettings& o) {
  nlohmann::json key = nlohmann::json::parse(json, nullptr, false);
  if (key.is_discarded() || !key.is_object()) return "is not JSON";
  const auto wipeKey = [&key] {
    const auto it = key.find("private_key");
    if (it != key.end() && it->is_string()) WipeString(it->get_ref<std::string&>());
  };
  std::string why;
  if (JsonText(key, "type") != "service_account") {
    why = "is not a service account key (\"type\" is not \"service_account\")";
  } else {
    for (const char* name : {"client_email", "private_key", "token_uri"}) {
      if (JsonText(key, name).empty()) {
        why = std::string("has no \"") + name + "\"";
        break;
      }
    }
  }
  if (why.empty()) {
    const std::string& pem = key.find("private_key")->get_ref<const std::string&>();
    if (!IsPkcs8Pem(pem)) {
      why = "holds no PEM PKCS#8 private key (\"" + std::string(kKeyBegin) + "\")";
    } else if (!IsHttpsUrl(JsonText(key, "token_uri"))) {
      why = "has a \"token_uri\" that is not an https:// URL";
    } else {
      o.privateKey.Assign(pem);
      o.clientEmail = JsonText(key, "client_email");
      o.tokenUri = JsonText(key, "token_uri");
    }
  }
  wipeKey();
  return why;
}

std::string ServiceAccountScope(const OAuthSettings& o, bool gmailApi) {
  if (!o.scope.empty()) return o.scope;
  return gmailApi ? kGmailScope : kGoogleScope;
}

std::string AssertionInput(const OAuthSettings& o, std::string_view subject, std::string_view scope,
                           std::int64_t issuedAt) {
  nlohmann::json claims = {{"iss", o.clientEmail}, {"sub", subject},
                           {"scope", scope},       {"aud", o.tokenUri},
                           {"iat", issuedAt},      {"exp", issuedAt + kAssertionLife}};
  std::string input;
  AppendBase64(R"({"alg":"RS256","typ":"JWT"})", input, kBase64Url);
  input += '.';
  // Bytes that are not UTF-8 (a code page 932 #USR) become U+FFFD rather than throw.
  AppendBase64(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), input,
               kBase64Url);
  return input;
}

bool JwtBearerBody(const OAuthSettings& o, std::string_view subject, std::int64_t issuedAt,
                   Crypto& crypto, SecretRegistry& known, Secret& out) {
  out.Wipe();
  const std::string input =
      AssertionInput(o, subject, ServiceAccountScope(o, o.via == Via::Gmail), issuedAt);
  std::string signature;
  if (!crypto.SignRs256(o.privateKey, input, signature)) return false;
  Secret assertion(input);
  assertion.Append(".");
  AppendBase64(signature, assertion, kBase64Url);
  known.Add(assertion.View(), SecretRegistry::Span::Recent);
  AppendFormField("grant_type", kJwtBearerGrant, out);
  AppendFormField("assertion", assertion.View(), out);
  return true;
}

}  // namespace tolvex::oauth
