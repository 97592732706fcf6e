// Four floats (or 32-bit integers) worked on at once, as the compiler's vector types: the
// processor's 128-bit registers on x86-64 and other 64-bit targets, plain code elsewhere.
//
// Each lane does exactly what the same expression on one float does (IEEE single precision
// add, multiply and divide, no fused multiply-add on the baseline target), so a loop that runs
// four independent sums side by side, each in its own order, gives the bits the loop over one
// of them gives. Sums across lanes are the caller's to do, in the order the scalar code had.
#pragma once

#include <cstdint>

// On x86-64 built by GCC, a hot function marked so is compiled twice, for the baseline and for
// processors with AVX2, and the loader picks the one the processor runs. AVX2 alone, not FMA:
// a fused multiply-add rounds once where the baseline rounds twice, so it would change the bits.
// Not under the thread sanitizer: the loader runs the choosing code before the sanitizer's
// runtime is ready, and the program dies before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KES_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KES_VECTOR_CLONES
#endif

// The same processors' AVX2 by hand: a function marked KES_WIDE_TARGET is built for AVX2 (not
// FMA, as above) and may use its 256-bit integer lanes and, through Gather4 with kWide set, its
// gather; the caller picks it where HasWideLanes() says the processor has them. A gather's lanes
// get the very entries four scalar lookups get.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KES_WIDE 1
#define KES_WIDE_TARGET __attribute__((target("avx2")))
#include <immintrin.h> // declares the AVX2 builtins
#else
#define KES_WIDE 0
#define KES_WIDE_TARGET
#endif

namespace convert {

typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

inline Floats4 Splat(float value) {
    return Floats4{value, value, value, value};
}

inline Floats4 Load4(const float* from) {
    Floats4 lanes;
    __builtin_memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

inline void Store4(float* to, Floats4 lanes) {
    __builtin_memcpy(to, &lanes, sizeof lanes);
}

// std::max(0.0f, x) in each lane: x where it is above zero, else +0.
inline Floats4 AboveZero(Floats4 x) {
    const Ints4 above = x > Floats4{};
    return reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & above);
}

// std::clamp(x, 0, most) in each lane.
inline Ints4 Clamp4(Ints4 x, int32_t most) {
    x &= x > Ints4{};
    const Ints4 over = x > Ints4{most, most, most, most};
    return (x & ~over) | (Ints4{most, most, most, most} & over);
}

inline bool HasWideLanes() {
#if KES_WIDE
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// table[index[i]] in each lane. kWide only inlined into a KES_WIDE_TARGET function.
template <bool kWide>
[[gnu::always_inline]] inline Floats4 Gather4(const float* table, Ints4 index) {
#if KES_WIDE
    if constexpr (kWide) {
        const Ints4 all{-1, -1, -1, -1};
        return __builtin_ia32_gathersiv4sf(Floats4{}, table, index, reinterpret_cast<Floats4>(all),
                                           4);
    }
#endif
    return Floats4{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}

} // namespace convert
