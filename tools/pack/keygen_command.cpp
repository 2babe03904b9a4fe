// ostrune-pack keygen: a new signing key pair.
#include "pack/command.h"

#include <fmt/format.h>

#include "pack/keys.h"

namespace ostrune::pack {
namespace {

error keygen(const commandArgs& a, const commandContext& c) {
  std::ostream& out = c.out;
  result<generatedKey> key = generateKeyPair(a.get("out"));
  if (!key) return key.error();
  out << fmt::format(
      "private key: {} (permission 0600; keep it secret and off the pack server)\n"
      "public key:  {}\n"
      "key id:      {}\n"
      "The public key, also in {}, is the OSTRUNE_PINNED_PUBLIC_KEY build setting:\n"
      "  -DOSTRUNE_PINNED_PUBLIC_KEY={}\n",
      key->privateKeyPath, key->publicKey, key->keyID, key->publicKeyPath, key->publicKey);
  return {};
}

}  // namespace

command keygenCommand() {
  return {"keygen",
          {"out"},
          {},
          {"out"},
          {},
          R"(Usage: ostrune-pack keygen --out DIR

Makes a new Ed25519 signing key pair in DIR (created with permission 0700 when missing):
  DIR/private-key.pem  the private key, PKCS#8 PEM, permission 0600. Never printed, never
                       replaced: keygen refuses to run where one exists.
  DIR/public-key.txt   the public key as the OSTRUNE_PINNED_PUBLIC_KEY build setting takes it
                       (standard Base64 of its 44-byte DER SubjectPublicKeyInfo).
Prints the public key and its key id (the "key_id" that signed envelopes carry). Only sign and
publish need the private key: keep it off the pack server.
)",
          keygen};
}

}  // namespace ostrune::pack
