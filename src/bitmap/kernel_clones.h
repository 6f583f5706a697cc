// The instruction sets the pixel loops are compiled for. A loop marked
// QUARNEL_KERNEL_CLONES is built once for each (AVX-512, AVX2 and the x86-64
// baseline) and the best one the processor runs is picked when the program
// starts; what such a loop calls is marked QUARNEL_FORCE_INLINE, so that it
// is compiled for the same set. Elsewhere (another compiler or processor)
// both are plain functions.
#pragma once

// Under ThreadSanitizer (GCC defines __SANITIZE_THREAD__) each loop is built
// once: the resolvers that pick a variant are instrumented, and they run
// while the program is being linked at start, before the sanitizer's runtime.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define QUARNEL_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#define QUARNEL_FORCE_INLINE __attribute__((always_inline)) inline
#else
#define QUARNEL_KERNEL_CLONES
#define QUARNEL_FORCE_INLINE inline
#endif
