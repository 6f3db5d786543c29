#pragma once
// Whether this build runs under a sanitizer: its runtime owns the allocator
// and reserves far more address space than a plain run, so tests of memory
// limits and of a preloaded allocator shim skip themselves there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MESHMEND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MESHMEND_SANITIZED 1
#endif
#endif
#ifndef MESHMEND_SANITIZED
#define MESHMEND_SANITIZED 0
#endif

inline constexpr bool kSanitizedBuild = MESHMEND_SANITIZED != 0;
