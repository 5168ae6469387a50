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
// A kernel on eight lanes has an AVX-512 copy as well.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KADMIRE_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#define KADMIRE_KERNEL_CLONES_WIDE __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KADMIRE_KERNEL_CLONES
#define KADMIRE_KERNEL_CLONES_WIDE
#endif

// Copies chosen at run time. The block kernels of the analysis exist in up to three copies:
// the baseline (any x86-64, or any other processor), AVX2 (four doubles per instruction) and
// AVX-512 (eight). Every copy performs the same operations on every value, in the same order
// (an eight-wide step does what two four-wide steps do, and sums are reduced in the four-wide
// order), without fused multiply-adds: all copies compute the same bits. The copy is chosen
// when a plan is made: the widest one the processor runs, or the one the environment variable
// KADMIRE_KERNELS names (baseline, avx2 or avx512), if the processor runs it (otherwise the
// widest it runs below it). With clang only the baseline copy is built (see above).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KADMIRE_WIDE_COPIES 1
#define KADMIRE_TARGET_AVX2 __attribute__((target("arch=x86-64-v3")))
#define KADMIRE_TARGET_AVX512 __attribute__((target("arch=x86-64-v4")))
#else
#define KADMIRE_WIDE_COPIES 0
#endif

#include <cstdlib>
#include <cstring>

enum class kernel_copy { baseline, avx2, avx512 };

inline const char* kernel_copy_name(kernel_copy c)
{
  return c == kernel_copy::avx512 ? "avx512" : c == kernel_copy::avx2 ? "avx2" : "baseline";
}

// Whether this build holds copy c and the processor runs it.
inline bool kernel_copy_runs(kernel_copy c)
{
  if (c == kernel_copy::baseline) return true;
#if KADMIRE_WIDE_COPIES
  __builtin_cpu_init();
  if (c == kernel_copy::avx2) return __builtin_cpu_supports("x86-64-v3");
  return __builtin_cpu_supports("x86-64-v4");
#else
  return false;
#endif
}

// The copy a new plan uses: KADMIRE_KERNELS if it names one (lowered to what runs here), else
// the widest that runs.
inline kernel_copy chosen_kernel_copy()
{
  kernel_copy wanted = kernel_copy::avx512;
  if (const char* name = std::getenv("KADMIRE_KERNELS")) {
    if (std::strcmp(name, "baseline") == 0) wanted = kernel_copy::baseline;
    if (std::strcmp(name, "avx2") == 0) wanted = kernel_copy::avx2;
  }
  if (wanted == kernel_copy::avx512 && !kernel_copy_runs(kernel_copy::avx512)) wanted = kernel_copy::avx2;
  if (wanted == kernel_copy::avx2 && !kernel_copy_runs(kernel_copy::avx2)) wanted = kernel_copy::baseline;
  return wanted;
}
