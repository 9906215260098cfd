#pragma once

// Login proof, random bytes and certificate fingerprints (OpenSSL 3 libcrypto).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linkvane/wire/Wire.h"

namespace linkvane::wire {

// HMAC-SHA256 keyed by the password over nonce | channel binding | account (UTF-8 bytes, no
// separator). The password itself never crosses the wire; only this proof does. The channel
// binding is the TLS connection's own exporter value (Tls_LoginChannelBinding): a relay that
// ends TLS on either side sees a different one, so a proof it passes on does not hold.
std::array<uint8_t, kProofSize> LoginProof(std::string_view password,
                                           const std::array<uint8_t, kNonceSize>& nonce,
                                           const std::array<uint8_t, kChannelBindingSize>& binding,
                                           std::string_view account);

// Compares two proofs in constant time.
bool ProofEquals(const std::array<uint8_t, kProofSize>& a, const std::array<uint8_t, kProofSize>& b);

// Cryptographically random bytes from the OS; false when none could be had.
bool RandomBytes(uint8_t* out, size_t size);

// SHA-256 of some bytes, as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, size_t size);

// SHA-256 fingerprint of a DER-encoded certificate, as 64 lower-case hex digits.
std::string CertificateFingerprint(const std::vector<uint8_t>& der);

}  // namespace linkvane::wire
