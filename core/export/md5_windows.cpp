// MD5 through Windows' BCrypt.
#include "core/export/md5.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace varnalo::core::export_::detail {

namespace {

// The algorithm's provider, opened once for the whole run: hashes made from it may be used
// from any thread. Null when the system offers no MD5.
BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    return handle;
  }();
  return provider;
}

}  // namespace

struct Md5::Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Context() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Md5::Md5(std::unique_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

std::expected<Md5, std::string> Md5::start() {
  const BCRYPT_ALG_HANDLE provider = md5_provider();
  auto ctx = std::make_unique<Context>();
  // The system keeps the hash's state itself when given no buffer for it.
  if (provider == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &ctx->hash, nullptr, 0, nullptr, 0, 0))) {
    return std::unexpected(std::string("MD5 is not available"));
  }
  return Md5(std::move(ctx));
}

Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(std::span<const uint8_t> bytes) {
  // A call takes at most a ULONG's worth.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    if (!BCRYPT_SUCCESS(BCryptHashData(ctx_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0))) {
      throw std::runtime_error("MD5 update failed");
    }
    bytes = bytes.subspan(n);
  }
}

std::array<uint8_t, 16> Md5::finish() {
  std::array<uint8_t, 16> out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(ctx_->hash, out.data(), static_cast<ULONG>(out.size()), 0))) {
    throw std::runtime_error("MD5 final failed");
  }
  return out;
}

}  // namespace varnalo::core::export_::detail
