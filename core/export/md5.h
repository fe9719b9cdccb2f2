// MD5 digests (OpenSSL EVP) for the FLAC stream signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace varnalo::core::export_::detail {

class Md5 {
 public:
  Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5();

  void update(std::span<const uint8_t> bytes);
  // Completes the digest; the object is then spent.
  std::array<uint8_t, 16> finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace varnalo::core::export_::detail
