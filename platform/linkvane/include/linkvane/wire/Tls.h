#pragma once

// TLS helpers both ends share: TLS 1.3-only contexts over asio::ssl, a throw-away self-signed
// identity for a server, and the peer certificate's fingerprint for pinning.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>
#include <asio/ssl.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "linkvane/wire/Wire.h"

namespace linkvane::wire {

struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

// A new self-signed certificate (EC P-256, SHA-256, valid ten years) with the given common
// name. Answers false when OpenSSL fails.
bool Tls_GenerateSelfSigned(const std::string& commonName, TlsIdentity& out, std::string* error = nullptr);

// A server context: TLS 1.3 only, with the identity's certificate and key.
bool Tls_ConfigureServer(asio::ssl::context& context, const TlsIdentity& identity, std::string* error = nullptr);

// A client context: TLS 1.3 only. The chain is not verified by a CA: the client pins the
// recorder's certificate by its fingerprint (trust on first use) after the handshake.
void Tls_ConfigureClient(asio::ssl::context& context);

// DER bytes and SHA-256 fingerprint (64 lower-case hex digits) of the peer's certificate on an
// established TLS connection; empty when there is none.
std::vector<uint8_t> Tls_PeerCertificateDer(SSL* ssl);
std::string Tls_PeerFingerprint(SSL* ssl);

// The login's channel binding: TLS 1.3 exporter keying material (RFC 8446, 7.5) with the
// label "EXPORTER-Linkvane-login" and no context, 32 bytes. Both ends of one TLS connection
// get the same value; two connections never do. False before the handshake finished.
bool Tls_LoginChannelBinding(SSL* ssl, std::array<uint8_t, kChannelBindingSize>& out);

// Fingerprint of a PEM certificate (for a server to tell what a client will pin).
std::string Tls_FingerprintOfPem(const std::string& certificatePem);

}  // namespace linkvane::wire
