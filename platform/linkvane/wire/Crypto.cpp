/*
 * Wraps OpenSSL's HMAC, random generator and SHA-256 for a login proof and for certificate
 * fingerprints. The proof is a hash keyed with the password over a nonce, a channel binding and an
 * account name, so it changes with each of them. The functions keep no state between calls.
 */
#include "linkvane/wire/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <vector>

namespace linkvane::wire {

std::array<uint8_t, kProofSize> LoginProof(std::string_view password, const std::array<uint8_t, kNonceSize>& nonce,
                                           const std::array<uint8_t, kChannelBindingSize>& binding,
                                           std::string_view account) {
  // The nonce and the binding have fixed sizes, so the account can follow without a separator and
  // different inputs still give different byte strings.
  std::vector<uint8_t> data(nonce.begin(), nonce.end());
  data.insert(data.end(), binding.begin(), binding.end());
  data.insert(data.end(), account.begin(), account.end());
  std::array<uint8_t, kProofSize> out{};
  unsigned int len = 0;
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const char kEmpty = 0;
  const void* key = password.empty() ? static_cast<const void*>(&kEmpty) : password.data();
  if (password.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !HMAC(EVP_sha256(), key, static_cast<int>(password.size()), data.data(), data.size(), out.data(), &len) ||
      len != out.size()) {
    out.fill(0);
  }
  OPENSSL_cleanse(data.data(), data.size());
  return out;
}

bool ProofEquals(const std::array<uint8_t, kProofSize>& a, const std::array<uint8_t, kProofSize>& b) {
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how many leading bytes match.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool RandomBytes(uint8_t* out, size_t size) {
  // RAND_bytes takes an int length; a larger size would not survive the cast.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  return RAND_bytes(out, static_cast<int>(size)) == 1;
}

std::string Sha256Hex(const uint8_t* data, size_t size) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data, size, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char c : digest) {
    // High nibble first: 0xA7 gives "a7".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string CertificateFingerprint(const std::vector<uint8_t>& der) {
  // No certificate gives an empty string, not the hash of zero bytes.
  if (der.empty()) return {};
  return Sha256Hex(der.data(), der.size());
}

}  // namespace linkvane::wire
