// The cryptography the program needs of the platform: random bytes and
// SHA-256, for PKCE's verifier, challenge and state (the sign-in in a
// browser), and RS256 signatures for a service account's token request.
// Implemented by each platform; the tests use fixed bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace tolvex {

class Crypto {
 public:
  virtual ~Crypto() = default;

  // `n` bytes from the system's cryptographic random source; false when
  // there are none.
  virtual bool RandomBytes(std::size_t n, Secret& out) = 0;
  // The 32 bytes of the SHA-256 digest of `data`.
  virtual std::string Sha256(std::string_view data) = 0;
  // RSASSA-PKCS1-v1_5 with SHA-256 (JWT's RS256) of `data` under the RSA
  // key `pkcs8Pem` ("-----BEGIN PRIVATE KEY-----", unencrypted PKCS#8):
  // the signature's bytes into `signature`; false when the key is not one.
  virtual bool SignRs256(const Secret& pkcs8Pem, std::string_view data, std::string& signature) = 0;
};

}  // namespace tolvex
