// Two copies of a vector kernel: one for processors with AVX2 (x86-64-v3) and one for any
// x86-64; the loader picks the copy for the processor while the program starts. Both copies
// are built without fused multiply-adds (each kernel file turns contraction off), so they give
// the same results, bit for bit, as each other and as builds for other processors.
//
// The loader picks the copy before a thread sanitizer's runtime is ready to watch the code
// that picks: sanitized for threads, and on other processors or compilers, there is one copy.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define KADMIRE_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KADMIRE_KERNEL_CLONES
#endif
