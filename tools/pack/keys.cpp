#include "pack/keys.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "base/base64.h"

namespace ostrune::pack {
namespace {

using bioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Created with O_EXCL so that an existing key is never replaced, and 0600 from the first byte on.
error writeSecretFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return error::make(fmt::format("{}: already exists; not replaced", path));
    return error::make(fmt::format("{}: {}", path, std::strerror(errno)));
  }
  error failure;
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  if (!written || ::fsync(fd) != 0) {
    failure = error::make(fmt::format("{}: {}", path, std::strerror(errno)));
  }
  ::close(fd);
  if (failure) ::unlink(path.c_str());
  return failure;
}

}  // namespace

result<signingKey> signingKey::from(EVP_PKEY* key) {
  signingKey k;
  k.key_.reset(key, EVP_PKEY_free);
  result<std::string> der = publicKeyDER(key);
  if (!der) return fail(der.error());
  k.publicDER_ = std::move(*der);
  return k;
}

result<signingKey> signingKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) return fail("cannot generate an Ed25519 key");
  return from(key);
}

result<signingKey> signingKey::load(const std::string& pemPath) {
  result<std::string> pem = readFile(pemPath);
  if (!pem) return fail(pem.error());
  bioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!key) return fail(fmt::format("{}: not a PEM private key", pemPath));
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return fail(fmt::format("{}: not an Ed25519 private key", pemPath));
  }
  return from(key);
}

result<std::string> signingKey::privatePEM() const {
  bioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  // PEM_write_bio_PrivateKey writes PKCS#8 ("BEGIN PRIVATE KEY").
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail("cannot encode the private key");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

result<std::string> signingKey::sign(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  // Plain Ed25519: no digest, no context, over the bytes themselves.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    return fail("Ed25519 signing failed");
  }
  sig.resize(len);
  return sig;
}

result<std::string> publicKeyDER(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return fail("cannot encode the public key");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string publicKeyText(std::string_view publicDER) { return encodeBase64(publicDER); }

std::string keyID(std::string_view publicDER) { return sha256Hex(publicDER); }

result<std::string> readPublicKey(const std::string& fileOrText) {
  std::string text(trimSpace(fileOrText));
  std::string source = "public key text";
  if (result<fileInfo> info = lstatPath(fileOrText); info) {
    result<std::string> content = readFile(fileOrText);
    if (!content) return fail(content.error());
    text = std::string(trimSpace(*content));
    source = fileOrText;
  }
  result<std::string> der = decodeBase64(text);
  if (!der) {
    return fail(
        fmt::format("{}: not the Base64 text of a public key ({})", source, der.error().message()));
  }
  return der;
}

result<generatedKey> generateKeyPair(const std::string& dir) {
  if (error e = createDirectories(dir, 0700)) return fail(e);
  result<signingKey> key = signingKey::generate();
  if (!key) return fail(key.error());
  result<std::string> pem = key->privatePEM();
  if (!pem) return fail(pem.error());

  generatedKey out;
  out.privateKeyPath = joinPath({dir, kPrivateKeyName});
  out.publicKeyPath = joinPath({dir, kPublicKeyName});
  out.publicKey = publicKeyText(key->publicDER());
  out.keyID = keyID(key->publicDER());
  if (error e = writeSecretFile(out.privateKeyPath, *pem)) return fail(e);
  if (error e = writeFileInPlace(out.publicKeyPath, out.publicKey + "\n", 0644)) return fail(e);
  return out;
}

}  // namespace ostrune::pack
