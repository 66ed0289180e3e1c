#include "platform/win32/crypto.hpp"

#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <wincrypt.h>

#include <vector>

namespace tolvex::win {

bool WinCrypto::RandomBytes(std::size_t n, Secret& out) {
  std::string bytes(n, '\0');
  const bool ok =
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                      static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
  if (ok) out.Assign(bytes);
  WipeString(bytes);
  return ok;
}

std::string WinCrypto::Sha256(std::string_view data) {
  std::string digest(32, '\0');
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return {};
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                            static_cast<ULONG>(data.size()), 0) == 0;
  ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()),
                              static_cast<ULONG>(digest.size()), 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok ? digest : std::string();
}

namespace {

// The DER of one structure CryptDecodeObjectEx reads, into `out`.
bool Decode(LPCSTR type, const BYTE* der, DWORD size, std::vector<BYTE>& out) {
  DWORD needed = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der, size, 0, nullptr,
                           nullptr, &needed)) {
    return false;
  }
  out.assign(needed, 0);
  return CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der, size, 0, nullptr,
                             out.data(), &needed) != 0;
}

void Wipe(std::vector<BYTE>& bytes) {
  WipeBytes(bytes.data(), bytes.size());
  bytes.clear();
}

// The unencrypted PKCS#8 PEM's RSA key as CryptoAPI's private key blob
// (which BCrypt imports as LEGACY_RSAPRIVATE_BLOB).
bool LegacyRsaBlob(std::string_view pem, std::vector<BYTE>& blob) {
  if (pem.find("-----BEGIN PRIVATE KEY-----") == std::string_view::npos) return false;
  std::vector<BYTE> der;
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der.assign(size, 0);
  bool ok = CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  std::vector<BYTE> info;
  ok = ok && Decode(PKCS_PRIVATE_KEY_INFO, der.data(), size, info);
  if (ok) {
    const auto* key = reinterpret_cast<const CRYPT_PRIVATE_KEY_INFO*>(info.data());
    ok = std::string_view(key->Algorithm.pszObjId) == szOID_RSA_RSA &&
         Decode(PKCS_RSA_PRIVATE_KEY, key->PrivateKey.pbData, key->PrivateKey.cbData, blob);
  }
  Wipe(der);
  Wipe(info);
  return ok;
}

}  // namespace

bool WinCrypto::SignRs256(const Secret& pkcs8Pem, std::string_view data, std::string& signature) {
  signature.clear();
  std::vector<BYTE> blob;
  if (!LegacyRsaBlob(pkcs8Pem.View(), blob)) return false;
  const std::string digest = Sha256(data);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = !digest.empty() &&
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0) == 0;
  ok = ok && BCryptImportKeyPair(algorithm, nullptr, LEGACY_RSAPRIVATE_BLOB, &key, blob.data(),
                                 static_cast<ULONG>(blob.size()), 0) == 0;
  Wipe(blob);
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  auto* hash = reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data()));
  ULONG size = 0;
  ok = ok && BCryptSignHash(key, &padding, hash, static_cast<ULONG>(digest.size()), nullptr, 0,
                            &size, BCRYPT_PAD_PKCS1) == 0;
  if (ok) {
    signature.assign(size, '\0');
    ok = BCryptSignHash(key, &padding, hash, static_cast<ULONG>(digest.size()),
                        reinterpret_cast<PUCHAR>(signature.data()), size, &size,
                        BCRYPT_PAD_PKCS1) == 0;
    signature.resize(ok ? size : 0);
  }
  if (key) BCryptDestroyKey(key);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

}  // namespace tolvex::win
