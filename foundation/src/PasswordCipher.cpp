/*
 * Turns passwords into printable stored values and back, sealed with AES-256-GCM under a key from
 * one of two key stores. A value is a prefix plus the base64 of nonce, ciphertext and tag, and the
 * prefix tells whether a binding was sealed in as associated data. Encrypt runs through Seal and
 * Decrypt through Open, and both work on m_reading, the one reading of the stores, under m_mutex.
 * Seal may have a new key made and Open never does, so give LoadKey the known stored values before
 * the first Encrypt.
 */
#include "foundation/PasswordCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 character; -1 for any other character (padding included).
int Base64Value(char c) {
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::string Base64_Encode(const uint8_t* data, size_t size) {
  // Whole groups of three bytes encode on their own, so long input goes in pieces that fit an int.
  constexpr size_t kPiece = 3 * 16384;
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::string piece(kPiece / 3 * 4 + 1, '\0');  // EVP_EncodeBlock ends with a NUL
  for (size_t done = 0; done < size; done += kPiece) {
    const size_t n = std::min(kPiece, size - done);
    const int written = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(piece.data()), data + done, static_cast<int>(n));
    out.append(piece.data(), static_cast<size_t>(written));
  }
  return out;
}

bool Base64_Decode(std::string_view text, std::string& out) {
  // EVP_DecodeBlock skips outer white space and takes padding anywhere, so the form is checked
  // here: whole groups, the alphabet only, padding only at the end, unused bits zero (so every
  // value has one text form).
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (Base64Value(text[i]) < 0) return false;
  }
  if (pad == 1 && (Base64Value(text[text.size() - 2]) & 0x3) != 0) return false;
  // The last character before "==" carries only two data bits of its six. In "Zg==" the 'g' is 32,
  // with its low four bits zero; 'h' is 33 and is refused, or "Zh==" would decode to the same
  // byte.
  if (pad == 2 && (Base64Value(text[text.size() - 3]) & 0xF) != 0) return false;
  std::string result(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<uint8_t*>(result.data()), reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the bytes that stand for padding too, so n must be the full three per
  // group: 6 for "Zm9vYg==", cut to 4 below.
  if (n < 0 || static_cast<size_t>(n) != result.size()) return false;
  result.resize(result.size() - pad);  // the padding decodes to zero bytes
  // out changes only here, after every check, so a refused text leaves the caller's value alone.
  out.swap(result);
  return true;
}

CPasswordCipher::CPasswordCipher(IKeyStore* primary, IKeyStore* fallback)
    : m_primary(primary), m_fallback(fallback) {}

CPasswordCipher::~CPasswordCipher() {
  for (CipherKey& key : m_reading.keys) OPENSSL_cleanse(key.data(), key.size());
}

bool CPasswordCipher::IsEncrypted(std::string_view stored) {
  // Looks at the prefix alone, so a damaged "enc1:" value still counts as encrypted. A text
  // shorter than the prefix, such as "enc", just compares unequal.
  return stored.substr(0, kPrefix.size()) == kPrefix || stored.substr(0, kBoundPrefix.size()) == kBoundPrefix;
}

bool CPasswordCipher::IsUnbound(std::string_view stored) {
  return stored.substr(0, kBoundPrefix.size()) != kBoundPrefix;
}

namespace {

void AppendSized(std::string& out, std::string_view text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  // Lowest byte first: a length of 300 (0x12C) goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(text);
}

// Length-prefixed fields, so no two bindings give the same bytes.
std::string AssociatedData(const CPasswordBinding& binding) {
  std::string out = "OrlaMica password\0";
  // The tag covers these bytes, so a change of field order, width or byte order would stop
  // existing bound values from opening.
  AppendSized(out, binding.address);
  const uint32_t port = static_cast<uint32_t>(binding.port);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((port >> (8 * i)) & 0xFF));
  AppendSized(out, binding.account);
  return out;
}

}  // namespace

void CPasswordCipher::ReadStoresLocked() {
  // A reading that found nothing is kept as well, so the stores are read once in the object's
  // life. The caller holds m_mutex, as for EnsureKeyLocked.
  if (m_read) return;
  m_reading = KeyStore_ReadAll(m_primary, m_fallback);
  m_read = true;
}

bool CPasswordCipher::EnsureKeyLocked(std::string* error, const std::vector<std::string>* stored) {
  ReadStoresLocked();
  if (!m_reading.keys.empty()) return true;
  // From here on Seal no longer comes in here by itself; after a refusal only LoadKey can try for
  // a key again.
  m_decided = true;
  if (!m_createFailed) {
    // With no key at all, every "enc1:" value is one that no key opens; values not shown may
    // be such ones.
    bool unopened = stored == nullptr;
    for (size_t i = 0; stored != nullptr && i < stored->size(); ++i) unopened = unopened || IsEncrypted((*stored)[i]);
    CipherKey fresh{};
    std::string why;
    const KeyStoreStatus status = KeyStore_CreateKey(m_primary, m_fallback, m_reading, unopened, fresh, why);
    // The local copy is wiped. Seal takes the key from m_reading, so Ok has to mean that
    // m_reading.keys now holds it.
    OPENSSL_cleanse(fresh.data(), fresh.size());
    if (status == KeyStoreStatus::Ok) return true;
    m_keyError = why.empty() ? "no key for stored passwords" : why;
    // Refused only for the stored values: once none is left, a key may still be made.
    const bool forValues = unopened && status == KeyStoreStatus::Unreachable && !m_reading.AllAnswered();
    // Any other refusal is final for this object: later calls answer with m_keyError and try
    // nothing.
    m_createFailed = !forValues;
  }
  if (error != nullptr) *error = m_keyError;
  return false;
}

bool CPasswordCipher::LoadKey(std::string* error, const std::vector<std::string>* stored) {
  std::lock_guard lock(m_mutex);
  return EnsureKeyLocked(error, stored);
}

bool CPasswordCipher::CanEncrypt() {
  std::lock_guard lock(m_mutex);
  // Reads no store, so the answer is false until LoadKey, Encrypt or Decrypt has brought a key in.
  return !m_reading.keys.empty();
}

bool CPasswordCipher::Encrypt(std::string_view plain, std::string& stored, std::string* error) {
  return Seal(plain, nullptr, stored, error);
}

bool CPasswordCipher::Encrypt(std::string_view plain, const CPasswordBinding& binding, std::string& stored,
                              std::string* error) {
  const std::string associated = AssociatedData(binding);
  return Seal(plain, &associated, stored, error);
}

bool CPasswordCipher::Seal(std::string_view plain, const std::string* associated, std::string& stored,
                           std::string* error) {
  std::lock_guard lock(m_mutex);
  if (!m_decided) {
    if (!EnsureKeyLocked(error, nullptr)) return false;
  } else if (m_reading.keys.empty()) {
    if (error != nullptr) *error = m_keyError;
    return false;
  }
  // New values go under the first key; the others only open values.
  const CipherKey& key = m_reading.keys.front();

  std::vector<uint8_t> blob(kNonceSize + plain.size() + kTagSize);
  // A fresh nonce each time, since GCM loses both its secrecy and the worth of its tag when a
  // nonce repeats under one key.
  if (RAND_bytes(blob.data(), static_cast<int>(kNonceSize)) != 1) {
    if (error != nullptr) *error = "no random bytes for a nonce";
    return false;
  }
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int total = 0;
  // The associated data must go in before the text, and the null output marks it as such. Each
  // update overwrites len, so after the chain it counts the text alone.
  bool ok = ctx != nullptr &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
            (associated == nullptr ||
             EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(associated->data()),
                               static_cast<int>(associated->size())) == 1) &&
            EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len,
                              reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + total, &len) == 1;
  total += len;
  ok = ok && static_cast<size_t>(total) == plain.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                           blob.data() + kNonceSize + plain.size()) == 1;
  if (ok) {
    stored = std::string(associated != nullptr ? kBoundPrefix : kPrefix) + Base64_Encode(blob.data(), blob.size());
  } else if (error != nullptr) {
    *error = "the password could not be encrypted";
  }
  OPENSSL_cleanse(blob.data(), blob.size());
  return ok;
}

namespace {

// Opens nonce | ciphertext | tag under one key; the tag tells whether it is the right one.
bool OpenUnder(const CipherKey& key, const std::string& blob, const std::string* associated, std::string& plain) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
  // Open has checked that blob holds at least 28 bytes; a shorter one would wrap this subtraction
  // round.
  const size_t textSize = blob.size() - kNonceSize - kTagSize;
  std::string out(textSize, '\0');
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx != nullptr &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
            (associated == nullptr ||
             EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(associated->data()),
                               static_cast<int>(associated->size())) == 1) &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &len, bytes + kNonceSize,
                              static_cast<int>(textSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                const_cast<uint8_t*>(bytes + kNonceSize + textSize)) == 1;
  const int first = len;
  // The final step compares the tag. Until it passes, out holds unproven text, so plain is not
  // touched before.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(out.data()) + first, &len) == 1;
  if (ok && static_cast<size_t>(first + len) == textSize) {
    plain.swap(out);
    return true;
  }
  OPENSSL_cleanse(out.data(), out.size());
  return false;
}

}  // namespace

CPasswordCipher::DecryptResult CPasswordCipher::Decrypt(std::string_view stored, std::string& plain) {
  return Open(stored, nullptr, plain);
}

CPasswordCipher::DecryptResult CPasswordCipher::Decrypt(std::string_view stored, const CPasswordBinding& binding,
                                                        std::string& plain) {
  const std::string associated = AssociatedData(binding);
  return Open(stored, &associated, plain);
}

CPasswordCipher::DecryptResult CPasswordCipher::Open(std::string_view stored, const std::string* associated,
                                                     std::string& plain) {
  if (!IsEncrypted(stored)) {
    plain.assign(stored);
    return DecryptResult::Plain;
  }
  plain.clear();
  // An "enc1:" value was sealed without associated data; an "enc2:" one opens only with its own.
  const bool bound = !IsUnbound(stored);
  if (bound && associated == nullptr) return DecryptResult::Failed;
  // An unbound value ignores the caller's binding, so it opens whatever device is named.
  if (!bound) associated = nullptr;
  std::string blob;
  // kPrefix.size() cuts off either prefix, so both must keep the same length. At least 28 bytes
  // are needed: an empty password is nonce and tag alone.
  if (!Base64_Decode(stored.substr(kPrefix.size()), blob) || blob.size() < kNonceSize + kTagSize) {
    return DecryptResult::Failed;
  }
  // Held through the loop, because a key made on another thread changes m_reading.keys.
  std::lock_guard lock(m_mutex);
  ReadStoresLocked();
  bool opened = false;
  for (const CipherKey& key : m_reading.keys) {
    if (OpenUnder(key, blob, associated, plain)) {
      opened = true;
      break;
    }
  }
  OPENSSL_cleanse(blob.data(), blob.size());
  return opened ? DecryptResult::Decrypted : DecryptResult::Failed;
}
