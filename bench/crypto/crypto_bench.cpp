// The two costs of the crypto interface that grow with input: hashing a mod file and verifying
// the largest payload. Built twice, once per backend, to compare them.
#include <benchmark/benchmark.h>

#include <random>

#include "crypto/crypto.h"
#include "support/ed25519_vectors.h"
#include "support/hex.h"

namespace ostrune {
namespace {

// The file check feeds the digest in pieces of this size.
constexpr size_t kPiece = 1 << 20;

void BM_Sha256_64MiB(benchmark::State& state) {
  std::string piece(kPiece, '\0');
  std::mt19937 rng(7);
  for (char& c : piece) c = static_cast<char>(rng());
  for (auto _ : state) {
    sha256Stream digest;
    for (int i = 0; i < 64; ++i) digest.update(piece);
    benchmark::DoNotOptimize(digest.hexDigest());
  }
  state.SetBytesProcessed(state.iterations() * 64 * static_cast<int64_t>(kPiece));
}
BENCHMARK(BM_Sha256_64MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyEd25519_2MiB(benchmark::State& state) {
  const std::string message = testing::longMessage(testing::kLongMessageBytes);
  const std::string signature = testing::unhex(testing::kLongMessageSignature);
  // The SubjectPublicKeyInfo header of an Ed25519 key, then the key.
  const result<publicKey> key = parsePublicKey(testing::unhex("302a300506032b6570032100") +
                                               testing::unhex(testing::kTest1Key));
  if (!key) {
    state.SkipWithError(key.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    if (!key->verifyEd25519(message, signature)) state.SkipWithError("does not verify");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_VerifyEd25519_2MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrune
