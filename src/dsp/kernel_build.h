// How the vector kernels are compiled, in one place for every kernel file.
#pragma once

// No fused multiply-adds in a kernel: a fused operation rounds once where the plain model
// rounds twice, so every processor, every copy of a kernel and every compiler then computes
// the same numbers. (The whole project is also built with -ffp-contract=off; this holds the
// kernels to it whatever the flags.) Placed at file scope, it covers the rest of the file.
#if defined(__clang__)
#define KADMIRE_NO_FUSED_MULTIPLY_ADDS _Pragma("clang fp contract(off)")
#elif defined(__GNUC__)
#define KADMIRE_NO_FUSED_MULTIPLY_ADDS _Pragma("GCC optimize(\"fp-contract=off\")")
#else
#define KADMIRE_NO_FUSED_MULTIPLY_ADDS
#endif

// With g++ on x86-64 a kernel is built twice, for the baseline and for processors with AVX2
// (four doubles per instruction); the loader picks the copy the processor can run. Both copies
// compute the same numbers, as there are no fused multiply-adds.
//
// One copy only:
// - sanitized for threads: the loader picks the copy while the program starts, before the
//   thread sanitizer's runtime is ready to watch the code that picks;
// - with clang: its wide copy may not call the small always-inlined helpers that take and
//   return 32-byte lanes (it checks their calling convention before it inlines them), so the
//   kernels are built once, for the baseline.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KADMIRE_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KADMIRE_KERNEL_CLONES
#endif
