#include "platform/posix/crypto.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace tolvex::posix {

bool PosixCrypto::RandomBytes(std::size_t n, Secret& out) {
  std::string bytes(n, '\0');
  const bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size())) == 1;
  if (ok) out.Assign(bytes);
  WipeString(bytes);
  return ok;
}

std::string PosixCrypto::Sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool PosixCrypto::SignRs256(const Secret& pkcs8Pem, std::string_view data, std::string& signature) {
  signature.clear();
  // Only the unencrypted PKCS#8 form: PEM_read_bio_PrivateKey would take
  // others too, and ask for a pass phrase on the terminal for an encrypted one.
  if (pkcs8Pem.View().find("-----BEGIN PRIVATE KEY-----") == std::string_view::npos) return false;
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pkcs8Pem.View().data(), static_cast<int>(pkcs8Pem.Size())), BIO_free);
  if (!bio) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // RSA's default padding is PKCS #1 v1.5.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1) {
    return false;
  }
  signature.resize(size);
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                     data.size()) != 1) {
    signature.clear();
    return false;
  }
  signature.resize(size);
  return true;
}

}  // namespace tolvex::posix
