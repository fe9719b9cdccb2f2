// MD5 through OpenSSL's EVP; the one file that includes OpenSSL.
#include "core/export/md5.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace varnalo::core::export_::detail {

// Wraps one OpenSSL digest context, owned through a pointer so that the header needs no OpenSSL
// types. A digest runs start, any number of updates, then finish; a missing MD5 is returned as an
// error, while later failures throw.
struct Md5::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5(std::unique_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

std::expected<Md5, std::string> Md5::start() {
  auto ctx = std::make_unique<Context>();
  ctx->ctx = EVP_MD_CTX_new();
  if (ctx->ctx == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx->ctx, EVP_md5(), nullptr) != 1) {
    return std::unexpected(std::string("MD5 is not available"));
  }
  return Md5(std::move(ctx));
}

// Defaulted here, where Context is complete, as deleting it requires. A moved-from object holds no
// context, so update with bytes or finish on it would dereference null.
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_->ctx, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("MD5 update failed");
  }
}

std::array<uint8_t, 16> Md5::finish() {
  std::array<uint8_t, 16> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->ctx, out.data(), &len) != 1 || len != out.size()) {
    throw std::runtime_error("MD5 final failed");
  }
  return out;
}

}  // namespace varnalo::core::export_::detail
