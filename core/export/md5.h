// MD5 digests for the FLAC stream signature, from the platform's cryptography library
// (OpenSSL's EVP on POSIX, BCrypt on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace varnalo::core::export_::detail {

class Md5 {
 public:
  // A new digest. Fails when the library offers no MD5, as when its configuration loads
  // only providers without one.
  static std::expected<Md5, std::string> start();

  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5();

  void update(std::span<const uint8_t> bytes);
  // Completes the digest; the object is then spent.
  std::array<uint8_t, 16> finish();

 private:
  struct Context;
  explicit Md5(std::unique_ptr<Context> ctx);
  std::unique_ptr<Context> ctx_;
};

}  // namespace varnalo::core::export_::detail
