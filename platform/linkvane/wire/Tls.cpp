/*
 * Makes a self-signed P-256 certificate, prepares contexts for TLS 1.3 and reads from a connection
 * the values that tie it to a certificate or a session. Fingerprints are taken over the DER form,
 * whether the certificate comes from a live connection or from PEM text, so both routes give the
 * same string for the same certificate. Functions that can fail report it by false or an empty
 * result, some with an optional error text.
 */
#include "linkvane/wire/Tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "linkvane/wire/Crypto.h"

namespace linkvane::wire {

bool Tls_LoginChannelBinding(SSL* ssl, std::array<uint8_t, kChannelBindingSize>& out) {
  static constexpr char kLabel[] = "EXPORTER-Linkvane-login";
  out.fill(0);
  // The exporter secret exists only after the handshake; an earlier call leaves out zeroed and
  // returns false.
  if (ssl == nullptr || !SSL_is_init_finished(ssl)) return false;
  // Both ends of a session derive equal bytes from the same label, and another session gives
  // different ones. The length leaves out the label's terminating zero, so the other end must do
  // so too.
  if (SSL_export_keying_material(ssl, out.data(), out.size(), kLabel, sizeof kLabel - 1, nullptr, 0, 0) != 1) {
    ERR_clear_error();
    out.fill(0);
    return false;
  }
  return true;
}

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};

std::string OpenSslError(const char* what) {
  // This takes the oldest queued error; the rest are cleared so that a later failure on this
  // thread is not reported with a stale cause.
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + (code ? std::string(": ") + buf : std::string());
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

void Only13(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
}

}  // namespace

bool Tls_GenerateSelfSigned(const std::string& commonName, TlsIdentity& out, std::string* error) {
  std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
  if (!key) {
    if (error) *error = OpenSslError("key generation failed");
    return false;
  }
  std::unique_ptr<X509, Free> cert(X509_new());
  if (!cert) {
    if (error) *error = OpenSslError("certificate allocation failed");
    return false;
  }
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  uint8_t serial[8];
  RandomBytes(serial, sizeof serial);
  uint64_t s = 0;
  for (uint8_t b : serial) s = s << 8 | b;
  // Clearing the top bit keeps the serial within 63 bits.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), s & 0x7FFFFFFFFFFFFFFFull);
  // Starting an hour back lets a peer whose clock runs slightly behind accept a fresh certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // This is 315360000 seconds, which still fits a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // The signature covers the fields set above, so signing has to come after them.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) {
    if (error) *error = OpenSslError("certificate signing failed");
    return false;
  }
  std::unique_ptr<BIO, Free> certBio(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, Free> keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || !PEM_write_bio_X509(certBio.get(), cert.get()) ||
      !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    if (error) *error = OpenSslError("PEM encoding failed");
    return false;
  }
  out.certificatePem = BioText(certBio.get());
  out.privateKeyPem = BioText(keyBio.get());
  return true;
}

bool Tls_ConfigureServer(asio::ssl::context& context, const TlsIdentity& identity, std::string* error) {
  Only13(context.native_handle());
  asio::error_code ec;
  context.use_certificate_chain(asio::buffer(identity.certificatePem), ec);
  // The certificate goes in first, so that OpenSSL can refuse a key that does not belong to it.
  if (!ec) context.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem, ec);
  if (ec) {
    if (error) *error = "TLS identity rejected: " + ec.message();
    return false;
  }
  // On a server this means that clients are not asked for a certificate.
  context.set_verify_mode(asio::ssl::verify_none);
  return true;
}

void Tls_ConfigureClient(asio::ssl::context& context) {
  Only13(context.native_handle());
  context.set_verify_mode(asio::ssl::verify_none);
}

std::vector<uint8_t> Tls_PeerCertificateDer(SSL* ssl) {
  std::vector<uint8_t> der;
  if (!ssl) return der;
  // The get1 call returns a reference of our own, which X509_free below gives back.
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) return der;
  // With a null target i2d_X509 only reports the length. The second call moves the pointer it is
  // given past the written bytes, hence the separate p.
  int n = i2d_X509(cert, nullptr);
  if (n > 0) {
    der.resize(static_cast<size_t>(n));
    unsigned char* p = der.data();
    if (i2d_X509(cert, &p) != n) der.clear();
  }
  X509_free(cert);
  return der;
}

std::string Tls_PeerFingerprint(SSL* ssl) { return CertificateFingerprint(Tls_PeerCertificateDer(ssl)); }

std::string Tls_FingerprintOfPem(const std::string& certificatePem) {
  // The BIO reads the string in place, so the string must outlive it. Only the first certificate
  // in the text is read.
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  if (!bio) return {};
  std::unique_ptr<X509, Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return {};
  int n = i2d_X509(cert.get(), nullptr);
  if (n <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(n));
  unsigned char* p = der.data();
  if (i2d_X509(cert.get(), &p) != n) return {};
  return CertificateFingerprint(der);
}

}  // namespace linkvane::wire
