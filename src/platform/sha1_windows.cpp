#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sha1.h"

namespace ostrune {
namespace {

[[noreturn]] void cngFailed(const char* call, NTSTATUS status) {
  std::fprintf(stderr, "%s failed with NTSTATUS 0x%08lx\n", call,
               static_cast<unsigned long>(status));
  std::abort();
}

void check(const char* call, NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) cngFailed(call, status);
}

}  // namespace

sha1Bytes sha1Digest(std::string_view data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  check("BCryptOpenAlgorithmProvider",
        BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0));
  BCRYPT_HASH_HANDLE hash = nullptr;
  check("BCryptCreateHash", BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes a non-const pointer but only reads the input.
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  check("BCryptHashData", BCryptHashData(hash, bytes, static_cast<ULONG>(data.size()), 0));
  sha1Bytes digest{};
  check("BCryptFinishHash",
        BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return digest;
}

}  // namespace ostrune
