#pragma once
// Whether this test build runs under ThreadSanitizer or AddressSanitizer,
// which slow everything ten times or more: long runs shorten and timing
// promises are checked in the other builds.

namespace voltaris::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace voltaris::test
