// Whether the tests and the program run under a sanitizer, whose runtime needs room of its
// own (descriptors, /proc) that some tests take from the program on purpose.
#pragma once

namespace varnalo::test {

// VARNALO_TEST_SANITIZED comes from the build (tests/support/extra.cmake): GCC names no
// macro for UndefinedBehaviorSanitizer alone.
#if defined(VARNALO_TEST_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Why a test that leaves the program no descriptor to spare is skipped under them.
inline constexpr const char* kNoSpareDescriptor =
    "the sanitizers' runtime opens descriptors for its own checks: a program left with none "
    "gets false reports";

}  // namespace varnalo::test
