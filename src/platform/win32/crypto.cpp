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

// The next DER element of `der` if its tag is `tag`: its contents, and
// `der` moved past it. False when it is another or runs past the end.
bool Element(std::string_view& der, unsigned char tag, std::string_view& contents) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != tag) return false;
  std::size_t length = static_cast<unsigned char>(der[1]);
  std::size_t at = 2;
  if (length & 0x80) {
    const std::size_t n = length & 0x7F;
    if (n == 0 || n > 3 || der.size() < at + n) return false;
    length = 0;
    for (std::size_t i = 0; i < n; ++i) {
      length = length << 8 | static_cast<unsigned char>(der[at + i]);
    }
    at += n;
  }
  if (der.size() - at < length) return false;
  contents = der.substr(at, length);
  der.remove_prefix(at + length);
  return true;
}

// The RSA key of unencrypted PKCS#8 DER (RFC 5208 around RFC 8017's
// RSAPrivateKey) as BCrypt's full private blob: each number big-endian,
// the primes' and the modulus' fields padded to their sizes. CNG's own
// PKCS#8 decoding (CryptDecodeObjectEx) is missing from Wine.
bool RsaFullPrivateBlob(std::string_view der, std::vector<BYTE>& blob) {
  static constexpr std::string_view kRsaOid = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";
  constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kOctets = 0x04, kOid = 0x06;
  std::string_view info, version, algorithm, oid, key, rsa;
  if (!Element(der, kSequence, info) || !Element(info, kInteger, version) ||
      !Element(info, kSequence, algorithm) || !Element(algorithm, kOid, oid) || oid != kRsaOid ||
      !Element(info, kOctets, key) || !Element(key, kSequence, rsa) ||
      !Element(rsa, kInteger, version)) {
    return false;
  }
  // n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p; no leading zeros.
  std::string_view v[8];
  for (std::string_view& number : v) {
    if (!Element(rsa, kInteger, number) || number.empty()) return false;
    while (number.size() > 1 && number[0] == '\0') number.remove_prefix(1);
  }
  const auto [n, e, d, p, q, dp, dq, qinv] = v;
  if (d.size() > n.size() || dp.size() > p.size() || dq.size() > q.size() ||
      qinv.size() > p.size()) {
    return false;
  }
  BCRYPT_RSAKEY_BLOB head{};
  head.Magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
  head.BitLength = static_cast<ULONG>(n.size() * 8);
  // The modulus' top byte is not zero (a zero modulus is no key).
  if (n[0] == '\0') return false;
  for (unsigned char top = static_cast<unsigned char>(n[0]); top < 0x80; top <<= 1) {
    --head.BitLength;
  }
  head.cbPublicExp = static_cast<ULONG>(e.size());
  head.cbModulus = static_cast<ULONG>(n.size());
  head.cbPrime1 = static_cast<ULONG>(p.size());
  head.cbPrime2 = static_cast<ULONG>(q.size());
  blob.assign(reinterpret_cast<const BYTE*>(&head), reinterpret_cast<const BYTE*>(&head + 1));
  const auto put = [&blob](std::string_view number, std::size_t size) {
    blob.insert(blob.end(), size - number.size(), 0);
    blob.insert(blob.end(), number.begin(), number.end());
  };
  put(e, e.size());
  put(n, n.size());
  put(p, p.size());
  put(q, q.size());
  put(dp, p.size());
  put(dq, q.size());
  put(qinv, p.size());
  put(d, n.size());
  return true;
}

void Wipe(std::vector<BYTE>& bytes) {
  WipeBytes(bytes.data(), bytes.size());
  bytes.clear();
}

// The unencrypted PKCS#8 PEM's RSA key as BCrypt's full private blob.
bool RsaBlobOfPem(std::string_view pem, std::vector<BYTE>& blob) {
  if (pem.find("-----BEGIN PRIVATE KEY-----") == std::string_view::npos) return false;
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  std::vector<BYTE> der(size, 0);
  const bool ok =
      CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           der.data(), &size, nullptr, nullptr) &&
      RsaFullPrivateBlob(std::string_view(reinterpret_cast<const char*>(der.data()), size), blob);
  Wipe(der);
  if (!ok) Wipe(blob);
  return ok;
}

}  // namespace

bool WinCrypto::SignRs256(const Secret& pkcs8Pem, std::string_view data, std::string& signature) {
  signature.clear();
  std::vector<BYTE> blob;
  if (!RsaBlobOfPem(pkcs8Pem.View(), blob)) return false;
  const std::string digest = Sha256(data);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = !digest.empty() &&
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0) == 0;
  ok = ok && BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, &key, blob.data(),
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
