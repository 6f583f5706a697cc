#include "imaging/local_threshold.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/gray_level.h"
#include "bitmap/kernel_clones.h"
#include "imaging/operations.h"
#include "imaging/recipe.h"
#include "imaging/stages.h"

// The row loops are written for the vectoriser and compiled for several
// instruction sets, the best chosen at load time (as the row kernels of the
// other passes are); what they call is forced inline, so that it is
// compiled for the same instruction set. Their floating-point steps are the
// formulas of the header evaluated one operation at a time: this file is
// compiled without contraction into fused multiply-adds, so every
// instruction set gives the same bits, those of the plain scalar formula.
#define QUARNEL_LOCAL_KERNEL QUARNEL_KERNEL_CLONES
#define QUARNEL_INLINE QUARNEL_FORCE_INLINE

namespace imaging {
namespace {

// Column sums of the window's rows: each column's sum of gray levels and of
// their squares, at most 2001 x 255 and 2001 x 255^2, which 32 bits hold.
// One row comes in (added) and one goes out (subtracted).
QUARNEL_LOCAL_KERNEL
void moveColumnSums(std::uint32_t* __restrict sums, std::uint32_t* __restrict squares,
                    const std::uint8_t* __restrict in, const std::uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t a = in[x];
        const std::uint32_t b = out[x];
        sums[x] += a - b;  // modulo 2^32, exact since the true sum is never negative
        squares[x] += a * a - b * b;
    }
}

QUARNEL_LOCAL_KERNEL
void addColumnSums(std::uint32_t* __restrict sums, std::uint32_t* __restrict squares,
                   const std::uint8_t* __restrict in, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t a = in[x];
        sums[x] += a;
        squares[x] += a * a;
    }
}

QUARNEL_LOCAL_KERNEL
void subtractColumnSums(std::uint32_t* __restrict sums, std::uint32_t* __restrict squares,
                        const std::uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t b = out[x];
        sums[x] -= b;
        squares[x] -= b * b;
    }
}

// What a rule may need of the whole picture (PictureNeeds in methods.h),
// found by a first pass before any pixel is decided.
struct PictureStatistics {
    int darkestLevel = 0;          // M: the lowest gray level
    double largestDeviation = 0;   // R: the largest s of any window, computed as deviationOf below
};

// The rules. Each decides a pixel of level g whose clipped window holds n
// pixels with level sum S and sum of squares Q: white() by the formula of
// the header, in double from the exact sums (or in integers, where `exact`).
// The others also give approximate(m, s), their threshold in levels in
// single precision from approximate m and s, and margin(), beyond which
// the approximate threshold settles a pixel (see marginFor).
//
// Each rule names its method and is made from the method's parameters and
// the picture's statistics; QUARNEL_LOCAL_RULES lists them all.

struct MeanRule {
    static constexpr LocalMethod method = LocalMethod::Mean;
    static constexpr bool exact = true;
    std::int64_t c;
    MeanRule(const LocalThreshold& p, const PictureStatistics&) : c(p.c) {}
    QUARNEL_INLINE bool white(std::int64_t g, std::int64_t n, std::int64_t sum, std::int64_t) const {
        return n * (g + c) > sum;
    }
};

// m and s from the exact sums, as the header states them.
QUARNEL_INLINE double meanOf(std::int64_t n, std::int64_t sum) { return double(sum) / double(n); }
// s of a window of n pixels whose n Q - S^2 is `spread`.
QUARNEL_INLINE double deviationOfSpread(std::int64_t n, std::int64_t spread) {
    return std::sqrt(double(spread)) / double(n);
}
QUARNEL_INLINE double deviationOf(std::int64_t n, std::int64_t sum, std::int64_t squares) {
    return deviationOfSpread(n, n * squares - sum * sum);
}

// Niblack, Sauvola, Phansalkar and Wolf-Jolion also give their threshold in
// single precision, 16 lanes to a vector where double gives 8 and square
// roots and divisions are cheaper: it decides every pixel whose level is
// farther than the rule's margin from it, and the double formula decides
// the rest (a few in a hundred, and every level equal to its threshold).
// The single-precision threshold is off by less than 23 roundings of 2^-24
// relative (the interior's m and s are S and sqrt(n Q - S^2) times a
// rounded 1 / n, one rounding more each than a division; s / R is s times
// a rounded 1 / R) on terms that add up to at most 255 (1 + |k| (1 + a)) +
// |C|, with a at least the largest s / R (1 for Niblack; for Wolf-Jolion,
// whose s / R and (m - M) / 255 lie in 0..1, 1; for Sauvola the larger of 1
// and 127.5 / R): under 1.4e-6 times that sum. Phansalkar's, with its
// exponential good to 3e-6, is off by under 7e-4 (3 + |k| a), a the larger
// of 1 and 0.5 / R. The margins are over ten times these bounds: under a
// hundredth of a level at the defaults but for Phansalkar's 0.025, wider
// for a small R or a large C (more pixels then go to the double formula).
QUARNEL_INLINE float marginFor(double k, double spreadRatio = 1, int c = 0) {
    return float((1 + std::fabs(k) * (1 + spreadRatio) + std::abs(c) / 255.0) / 256);
}

// The largest s / R of any window, at least 1: s is at most half the range
// of levels, `halfRange` in the rule's units.
inline double spreadRatioFor(double halfRange, double range) { return std::max(1.0, halfRange / range); }

// e^x for -10 <= x <= 0 (Phansalkar's -q m) in single precision, to 3e-6
// relative: (e^(x/16))^16, e^(x/16) from its Taylor series to the 9th power
// (x/16 is at most 0.625 from 0). Multiplications and additions only, which
// the vectoriser takes, where std::exp is a library call.
QUARNEL_INLINE float exponential(float x) {
    const float y = x * 0.0625f;
    float e = 1.0f / 40320 + y * (1.0f / 362880);
    e = 1.0f / 720 + y * (1.0f / 5040 + y * e);
    e = 1.0f / 24 + y * (1.0f / 120 + y * e);
    e = 1.0f / 2 + y * (1.0f / 6 + y * e);
    e = 1.0f + y * (1.0f + y * e);
    e *= e;
    e *= e;
    e *= e;
    return e * e;
}

QUARNEL_INLINE float approximateMean(std::int64_t n, std::int64_t sum) { return float(sum) / float(n); }
QUARNEL_INLINE float approximateDeviation(std::int64_t n, std::int64_t sum, std::int64_t squares) {
    return std::sqrt(float(n * squares - sum * sum)) / float(n);
}

// Each rule takes C off its threshold as the header writes it, T - C: at
// C = 0 that is T to the bit (x - 0 is x).
struct NiblackRule {
    static constexpr LocalMethod method = LocalMethod::Niblack;
    static constexpr bool exact = false;
    double k, c;
    float kf, cf;
    NiblackRule(const LocalThreshold& p, const PictureStatistics&)
        : k(p.k), c(p.c), kf(float(p.k)), cf(float(p.c)) {}
    QUARNEL_INLINE bool white(std::int64_t g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        const double m = meanOf(n, sum);
        const double s = deviationOf(n, sum, squares);
        return double(g) > m + k * s - c;
    }
    QUARNEL_INLINE float approximate(float m, float s) const { return m + kf * s - cf; }
    float margin() const { return marginFor(k, 1, int(c)); }
};

// R in levels (at its default, s / R is s / 128.0 exactly).
struct SauvolaRule {
    static constexpr LocalMethod method = LocalMethod::Sauvola;
    static constexpr bool exact = false;
    double k, range, c;
    float kf, inverseRangef, cf;
    SauvolaRule(const LocalThreshold& p, const PictureStatistics&)
        : k(p.k), range(p.range()), c(p.c), kf(float(p.k)), inverseRangef(float(1 / range)), cf(float(p.c)) {}
    QUARNEL_INLINE bool white(std::int64_t g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        const double m = meanOf(n, sum);
        const double s = deviationOf(n, sum, squares);
        return double(g) > m * (1 + k * (s / range - 1)) - c;
    }
    QUARNEL_INLINE float approximate(float m, float s) const {
        return m * (1.0f + kf * (s * inverseRangef - 1.0f)) - cf;
    }
    float margin() const { return marginFor(k, spreadRatioFor(127.5, range), int(c)); }
};

// R with levels taken as 0 to 1.
struct PhansalkarRule {
    static constexpr LocalMethod method = LocalMethod::Phansalkar;
    static constexpr bool exact = false;
    double k, range;
    float kf, inverseRangef;
    PhansalkarRule(const LocalThreshold& p, const PictureStatistics&)
        : k(p.k), range(p.range()), kf(float(p.k)), inverseRangef(float(1 / range)) {}
    QUARNEL_INLINE bool white(std::int64_t g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        constexpr double p = 2, q = 10;
        const double m = meanOf(n, sum) / 255.0;
        const double s = deviationOf(n, sum, squares) / 255.0;
        return double(g) / 255.0 > m * (1 + p * std::exp(-q * m) + k * (s / range - 1));
    }
    // In levels (times 255), as the other rules' thresholds.
    QUARNEL_INLINE float approximate(float mean, float deviation) const {
        const float m = mean * (1.0f / 255);
        const float s = deviation * (1.0f / 255);
        return 255.0f * (m * (1.0f + 2.0f * exponential(-10.0f * m) + kf * (s * inverseRangef - 1.0f)));
    }
    float margin() const { return float((3 + std::fabs(k) * spreadRatioFor(0.5, range)) / 128); }
};

// R = 0 only where every window is flat (s = 0): s / R is then taken as 0.
struct WolfJolionRule {
    static constexpr LocalMethod method = LocalMethod::WolfJolion;
    static constexpr bool exact = false;
    double k, darkest, range;
    float kf, darkestf, inverseRangef;
    WolfJolionRule(const LocalThreshold& p, const PictureStatistics& picture)
        : k(p.k), darkest(picture.darkestLevel), range(picture.largestDeviation), kf(float(p.k)),
          darkestf(float(darkest)), inverseRangef(range > 0 ? float(1 / range) : 0.0f) {}
    QUARNEL_INLINE bool white(std::int64_t g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        const double m = meanOf(n, sum);
        const double s = deviationOf(n, sum, squares);
        return double(g) > m - k * (1 - (range > 0 ? s / range : 0)) * (m - darkest);
    }
    QUARNEL_INLINE float approximate(float m, float s) const {
        return m - kf * (1.0f - s * inverseRangef) * (m - darkestf);
    }
    float margin() const { return marginFor(k); }
};

#define QUARNEL_LOCAL_RULES(X) X(MeanRule) X(NiblackRule) X(SauvolaRule) X(PhansalkarRule) X(WolfJolionRule)

// Prefix sums of the column sums along a row: before[x] is the sum over
// columns [0, x), x = 0..width. A window's sum is then the difference of two
// of them, read in the modulo arithmetic of the type: exact whenever the
// window's true sum fits the type, whatever the row's total.
//
// A plain running sum waits for each addition before the next; here a
// vector of 16 (or 8) columns is summed in four (three) steps of shifted
// adds and the total so far added to every lane; that total, in every lane,
// grows by the vector's own total, so one vector waits on the one before
// for a single addition. The vectors are GCC's own
// (vector_size), lowered to what each clone's instruction set has.
#if defined(__GNUC__) && !defined(__clang__)
#define QUARNEL_VECTOR_PREFIX 1
// The helpers below return vectors but are always inlined, so the calling
// convention GCC warns about is never used.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes32 = std::uint32_t __attribute__((vector_size(64)));
using Lanes64 = std::uint64_t __attribute__((vector_size(64)));
using Narrow64 = std::uint32_t __attribute__((vector_size(32)));
using Index32 = std::int32_t __attribute__((vector_size(64)));
using Index64 = std::int64_t __attribute__((vector_size(64)));

// Lane i of the result is lane i - shift of v (0 below shift).
template <int shift>
QUARNEL_INLINE Lanes32 shiftedUp(const Lanes32& v) {
    const Lanes32 zero = {};
    return __builtin_shuffle(v, zero,
                             Index32{0 >= shift ? 0 - shift : 16, 1 >= shift ? 1 - shift : 16,
                                     2 >= shift ? 2 - shift : 16, 3 >= shift ? 3 - shift : 16,
                                     4 >= shift ? 4 - shift : 16, 5 >= shift ? 5 - shift : 16,
                                     6 >= shift ? 6 - shift : 16, 7 >= shift ? 7 - shift : 16,
                                     8 >= shift ? 8 - shift : 16, 9 >= shift ? 9 - shift : 16,
                                     10 >= shift ? 10 - shift : 16, 11 >= shift ? 11 - shift : 16,
                                     12 >= shift ? 12 - shift : 16, 13 >= shift ? 13 - shift : 16,
                                     14 >= shift ? 14 - shift : 16, 15 >= shift ? 15 - shift : 16});
}
template <int shift>
QUARNEL_INLINE Lanes64 shiftedUp(const Lanes64& v) {
    const Lanes64 zero = {};
    return __builtin_shuffle(v, zero,
                             Index64{0 >= shift ? 0 - shift : 8, 1 >= shift ? 1 - shift : 8,
                                     2 >= shift ? 2 - shift : 8, 3 >= shift ? 3 - shift : 8,
                                     4 >= shift ? 4 - shift : 8, 5 >= shift ? 5 - shift : 8,
                                     6 >= shift ? 6 - shift : 8, 7 >= shift ? 7 - shift : 8});
}
QUARNEL_INLINE Lanes32 lastLane(const Lanes32& v) { return __builtin_shuffle(v, Index32{} + 15); }
QUARNEL_INLINE Lanes64 lastLane(const Lanes64& v) { return __builtin_shuffle(v, Index64{} + 7); }

// The vector of prefix sums of type Sum, and how columns enter it.
template <class Sum>
struct PrefixLanes;
template <>
struct PrefixLanes<std::uint32_t> {
    using Lanes = Lanes32;
    static constexpr int count = 16;
    static QUARNEL_INLINE Lanes load(const std::uint32_t* in) {
        Lanes v;
        std::memcpy(&v, in, sizeof v);
        return v;
    }
};
template <>
struct PrefixLanes<std::uint64_t> {
    using Lanes = Lanes64;
    static constexpr int count = 8;
    static QUARNEL_INLINE Lanes load(const std::uint32_t* in) {
        Narrow64 narrow;
        std::memcpy(&narrow, in, sizeof narrow);
        return __builtin_convertvector(narrow, Lanes64);
    }
};
#endif

template <class Sum>
QUARNEL_INLINE void prefixSumsOf(const std::uint32_t* __restrict in, int width, Sum* __restrict before) {
    int x = 0;
    Sum running = 0;
#ifdef QUARNEL_VECTOR_PREFIX
    using Prefix = PrefixLanes<Sum>;
    typename Prefix::Lanes carry = {};
    for (; x + Prefix::count <= width; x += Prefix::count) {
        auto v = Prefix::load(in + x);
        v += shiftedUp<1>(v);
        v += shiftedUp<2>(v);
        v += shiftedUp<4>(v);
        if constexpr (Prefix::count == 16) v += shiftedUp<8>(v);
        const auto total = lastLane(v);
        v += carry;
        std::memcpy(before + x + 1, &v, sizeof v);
        carry += total;
    }
    running = carry[0];
#endif
    before[0] = 0;
    for (; x < width; ++x) {
        running += in[x];
        before[x + 1] = running;
    }
}

QUARNEL_LOCAL_KERNEL
void prefixSums(const std::uint32_t* __restrict in, int width, std::uint32_t* __restrict before) {
    prefixSumsOf(in, width, before);
}

QUARNEL_LOCAL_KERNEL
void prefixSums(const std::uint32_t* __restrict in, int width, std::uint64_t* __restrict before) {
    prefixSumsOf(in, width, before);
}

// Up to this radius a window's sum of squared levels, at most
// (2r + 1)^2 x 255^2, is below 2^32 (257^2 x 65025 = 4294836225).
constexpr int kSquaresIn32Bits = 128;

// mask[x] = 255 where the pixel of level gray[x] is white by `rule`, else 0.
template <class Rule>
QUARNEL_INLINE void decideRow(const std::uint8_t* __restrict gray, const std::int32_t* __restrict count,
                              const std::uint32_t* __restrict sum, const std::uint64_t* __restrict squares,
                              int width, const Rule rule, std::uint8_t* __restrict mask) {
    for (int x = 0; x < width; ++x)
        mask[x] = rule.white(gray[x], count[x], std::int64_t(sum[x]), std::int64_t(squares[x])) ? 255 : 0;
}

// The same in two steps: the single-precision threshold for every pixel
// (`unsure` marks those within the margin), then the double formula for the
// marked ones.
template <class Rule>
QUARNEL_INLINE void decideRowInTwoSteps(const std::uint8_t* __restrict gray, const std::int32_t* __restrict count,
                                        const std::uint32_t* __restrict sum,
                                        const std::uint64_t* __restrict squares, int width, const Rule rule,
                                        std::uint8_t* __restrict mask, std::uint8_t* __restrict unsure) {
    const float margin = rule.margin();
    int unsureCount = 0;
    for (int x = 0; x < width; ++x) {
        const auto n = std::int64_t(count[x]), windowSum = std::int64_t(sum[x]);
        const float above =
            float(gray[x]) - rule.approximate(approximateMean(n, windowSum),
                                              approximateDeviation(n, windowSum, std::int64_t(squares[x])));
        mask[x] = above > 0 ? 255 : 0;
        const bool close = std::fabs(above) <= margin;
        unsure[x] = close;
        unsureCount += close;
    }
    for (const std::uint8_t* at = unsure; unsureCount > 0; ++at, --unsureCount) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, 1, std::size_t(unsure + width - at)));
        const auto x = std::size_t(at - unsure);
        mask[x] = rule.white(gray[x], count[x], std::int64_t(sum[x]), std::int64_t(squares[x])) ? 255 : 0;
    }
}

// The interior columns, where every window has the same n: each window's S
// and Q read straight from the prefix sums (left[i] and right[i] the sums
// before its first column and after its last), 1 / n rounded once.
template <class SquareSum>
struct InteriorWindows {
    const std::uint32_t* sumLeft;
    const std::uint32_t* sumRight;
    const SquareSum* squaresLeft;
    const SquareSum* squaresRight;
    std::int32_t n;
    QUARNEL_INLINE std::int64_t sum(int i) const { return std::int64_t(std::uint32_t(sumRight[i] - sumLeft[i])); }
    QUARNEL_INLINE std::int64_t squares(int i) const {
        return std::int64_t(SquareSum(squaresRight[i] - squaresLeft[i]));
    }
};

// (A rule that does not read Q leaves its sums unread: white() is inlined.)
template <class Rule, class SquareSum>
QUARNEL_INLINE void decideInteriorExactly(const std::uint8_t* __restrict gray, const InteriorWindows<SquareSum> windows,
                                          int count, const Rule rule, std::uint8_t* __restrict mask) {
    const std::int64_t n = windows.n;
    for (int i = 0; i < count; ++i)
        mask[i] = rule.white(gray[i], n, windows.sum(i), windows.squares(i)) ? 255 : 0;
}

template <class Rule, class SquareSum>
QUARNEL_INLINE void decideInteriorInTwoSteps(const std::uint8_t* __restrict gray,
                                             const InteriorWindows<SquareSum> windows, int count, const Rule rule,
                                             std::uint8_t* __restrict mask, std::uint8_t* __restrict unsure) {
    const float margin = rule.margin();
    const std::int64_t n = windows.n;
    const auto reciprocal = float(1.0 / double(n));
    int unsureCount = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t sum = windows.sum(i);
        const std::int64_t squares = windows.squares(i);
        const float m = float(sum) * reciprocal;
        const float s = std::sqrt(float(n * squares - sum * sum)) * reciprocal;
        const float above = float(gray[i]) - rule.approximate(m, s);
        mask[i] = above > 0 ? 255 : 0;
        const bool close = std::fabs(above) <= margin;
        unsure[i] = close;
        unsureCount += close;
    }
    for (const std::uint8_t* at = unsure; unsureCount > 0; ++at, --unsureCount) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, 1, std::size_t(unsure + count - at)));
        const auto i = int(at - unsure);
        mask[i] = rule.white(gray[i], n, windows.sum(i), windows.squares(i)) ? 255 : 0;
    }
}

// The row kernels of every rule, one set per rule in QUARNEL_LOCAL_RULES,
// each compiled for the instruction sets of QUARNEL_KERNEL_CLONES: the
// clipped border windows, and the interior windows with 32-bit and 64-bit
// sums of squares. Exact rules decide in one step, the others in two.
template <class Rule, class SquareSum>
QUARNEL_INLINE void decideInteriorBy(const std::uint8_t* __restrict gray, const InteriorWindows<SquareSum> windows,
                                     int count, const Rule rule, std::uint8_t* __restrict mask,
                                     std::uint8_t* __restrict unsure) {
    if constexpr (Rule::exact)
        decideInteriorExactly(gray, windows, count, rule, mask);
    else
        decideInteriorInTwoSteps(gray, windows, count, rule, mask, unsure);
}

template <class Rule>
QUARNEL_INLINE void decideBorderBy(const std::uint8_t* __restrict gray, const std::int32_t* __restrict count,
                                   const std::uint32_t* __restrict sum, const std::uint64_t* __restrict squares,
                                   int width, const Rule rule, std::uint8_t* __restrict mask,
                                   std::uint8_t* __restrict unsure) {
    if constexpr (Rule::exact)
        decideRow(gray, count, sum, squares, width, rule, mask);
    else
        decideRowInTwoSteps(gray, count, sum, squares, width, rule, mask, unsure);
}

#define QUARNEL_RULE_KERNELS(Rule)                                                                               \
    QUARNEL_LOCAL_KERNEL                                                                                         \
    void decideInterior(const std::uint8_t* __restrict gray, InteriorWindows<std::uint32_t> windows, int count,  \
                        Rule rule, std::uint8_t* __restrict mask, std::uint8_t* __restrict unsure) {             \
        decideInteriorBy(gray, windows, count, rule, mask, unsure);                                              \
    }                                                                                                            \
    QUARNEL_LOCAL_KERNEL                                                                                         \
    void decideInterior(const std::uint8_t* __restrict gray, InteriorWindows<std::uint64_t> windows, int count,  \
                        Rule rule, std::uint8_t* __restrict mask, std::uint8_t* __restrict unsure) {             \
        decideInteriorBy(gray, windows, count, rule, mask, unsure);                                              \
    }                                                                                                            \
    QUARNEL_LOCAL_KERNEL                                                                                         \
    void decideBorder(const std::uint8_t* __restrict gray, const std::int32_t* __restrict count,                 \
                      const std::uint32_t* __restrict sum, const std::uint64_t* __restrict squares, int width,   \
                      std::uint8_t* __restrict mask, Rule rule, std::uint8_t* __restrict unsure) {               \
        decideBorderBy(gray, count, sum, squares, width, rule, mask, unsure);                                    \
    }
QUARNEL_LOCAL_RULES(QUARNEL_RULE_KERNELS)
#undef QUARNEL_RULE_KERNELS

// A local stage's memory for one thread: a few rows of sums, grown to the
// widest area it has made, and where its last walk stopped.
struct LocalScratch final : StageScratch {
    std::vector<std::uint32_t> columnSums, columnSquares, sumBefore, squaresBefore32, windowSum;
    std::vector<std::uint64_t> squaresBefore64, windowSquares;
    std::vector<std::int32_t> windowCount;
    std::vector<std::uint8_t> unsure;

    // A thread often makes the area just below its last one next (the parts
    // of a band, one after the other): the walk then goes on from where it
    // stopped instead of adding up the window's 2r + 1 rows again. It stopped
    // with the column sums of the window of row `nextRow - 1` (rows `top` to
    // `bottom`), over the input's columns `first` .. first + columns - 1; the
    // row leaving first, `top`, lies above the next area's input and is kept
    // in `leaving`.
    int nextRow = -1;
    int first = 0, columns = 0, top = 0, bottom = 0;
    std::vector<std::uint8_t> leaving;

    // Room for `columns` columns of the input and `outputs` of the output.
    void fit(int columns, int outputs, int radius) {
        const auto grow = [](auto& vector, int size) {
            if (vector.size() < std::size_t(size)) vector.resize(std::size_t(size));
        };
        try {
            grow(columnSums, columns);
            grow(columnSquares, columns);
            grow(sumBefore, columns + 1);
            if (radius <= kSquaresIn32Bits)
                grow(squaresBefore32, columns + 1);
            else
                grow(squaresBefore64, columns + 1);
            grow(windowSum, outputs);
            grow(windowSquares, outputs);
            grow(windowCount, outputs);
            grow(unsure, outputs);
            grow(leaving, columns);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
    }
};

// The window walk over the rows of `area`, the windows clipped to the
// width x height picture: for each row y, onRow(y, rows, sumBefore,
// squaresBefore) with the number of the window's rows inside the picture
// and the prefix sums (see prefixSums) of the column sums of levels and of
// their squares (32-bit or 64-bit, as the radius needs) over the input's
// columns from first = max(0, area.left - radius). The column sums start
// from the window of the area's first row (or go on from the last walk, see
// LocalScratch) and then move down a row at a time: the row below comes in
// and the row above goes out, each only while the window is inside the
// picture.
template <class OnRow>
void walkWindows(const LevelRows& input, const Area& area, int width, int height, int radius,
                 LocalScratch& scratch, const OnRow& onRow) {
    if (area.empty()) return;
    const int first = std::max(0, area.left - radius);
    const int columns = std::min(width, area.right + radius) - first;
    scratch.fit(columns, area.width(), radius);
    std::uint32_t* sums = scratch.columnSums.data();
    std::uint32_t* squares = scratch.columnSquares.data();
    const bool goesOn = scratch.nextRow == area.top && scratch.first == first && scratch.columns == columns;
    int top = scratch.top;
    int bottom = scratch.bottom;
    if (!goesOn) {
        std::fill_n(sums, columns, 0u);
        std::fill_n(squares, columns, 0u);
        top = std::max(0, area.top - radius);
        bottom = std::min(height - 1, area.top + radius);
        for (int y = top; y <= bottom; ++y) addColumnSums(sums, squares, input.at(first, y), columns);
    }
    for (int y = area.top; y < area.bottom; ++y) {
        if (y > area.top || goesOn) {
            const bool comesIn = y + radius <= height - 1;
            const bool goesOut = y - radius - 1 >= 0;
            const std::uint8_t* in = comesIn ? input.at(first, ++bottom) : nullptr;
            const std::uint8_t* out = nullptr;
            if (goesOut) {
                out = top < input.area.top ? scratch.leaving.data() : input.at(first, top);
                ++top;
            }
            if (comesIn && goesOut)
                moveColumnSums(sums, squares, in, out, columns);
            else if (comesIn)
                addColumnSums(sums, squares, in, columns);
            else if (goesOut)
                subtractColumnSums(sums, squares, out, columns);
        }
        const int rows = bottom - top + 1;
        prefixSums(sums, columns, scratch.sumBefore.data());
        if (radius <= kSquaresIn32Bits) {
            prefixSums(squares, columns, scratch.squaresBefore32.data());
            onRow(y, rows, scratch.sumBefore.data(), scratch.squaresBefore32.data());
        } else {
            prefixSums(squares, columns, scratch.squaresBefore64.data());
            onRow(y, rows, scratch.sumBefore.data(), scratch.squaresBefore64.data());
        }
    }
    scratch.nextRow = area.bottom;
    scratch.first = first;
    scratch.columns = columns;
    scratch.top = top;
    scratch.bottom = bottom;
    std::memcpy(scratch.leaving.data(), input.at(first, top), std::size_t(columns));
}

// A window's pixel count n, level sum S and sum of squares Q.
struct WindowSums {
    std::int64_t n, sum, squares;
};

// The sums of the window of column x, `rows` rows tall and clipped to the
// picture's columns, from the prefix sums of a walk whose input columns start
// at `first`. Sums are read modulo their type, which holds every window's
// true sums (the level sums always, the squares in 32 bits up to
// r = kSquaresIn32Bits).
template <class SquareSum>
WindowSums clippedWindow(int x, int rows, const std::uint32_t* sumBefore, const SquareSum* squaresBefore, int radius,
                         int width, int first) {
    const int left = std::max(0, x - radius) - first;
    const int right = std::min(width, x + radius + 1) - first;  // one past the window
    return {std::int64_t(rows) * (right - left), std::int64_t(std::uint32_t(sumBefore[right] - sumBefore[left])),
            std::int64_t(SquareSum(squaresBefore[right] - squaresBefore[left]))};
}

// One row of levels for the columns of `area`: the columns whose windows the
// picture's left or right edge clips (x < r, x >= width - r) through their
// clipped windows' n, S and Q, the others (interior) straight from the prefix
// sums with one n (read as clippedWindow reads them). `gray` and `out`
// start at column area.left.
template <class SquareSum, class Rule>
void decideRowBy(const std::uint8_t* gray, int rows, const std::uint32_t* sumBefore, const SquareSum* squaresBefore,
                 const Area& area, int width, int radius, const Rule rule, std::uint8_t* out,
                 LocalScratch& scratch) {
    const int first = std::max(0, area.left - radius);
    const int interiorBegin = std::clamp(radius, area.left, area.right);
    const int interiorEnd = std::max(interiorBegin, std::min(area.right, width - radius));
    std::int32_t* count = scratch.windowCount.data();
    std::uint32_t* sum = scratch.windowSum.data();
    std::uint64_t* squares = scratch.windowSquares.data();
    std::uint8_t* unsure = scratch.unsure.data();
    const auto clipped = [&](int x) {
        const WindowSums window = clippedWindow(x, rows, sumBefore, squaresBefore, radius, width, first);
        const auto i = std::size_t(x - area.left);
        count[i] = std::int32_t(window.n);
        sum[i] = std::uint32_t(window.sum);
        squares[i] = std::uint64_t(window.squares);
    };
    for (int x = area.left; x < interiorBegin; ++x) clipped(x);
    for (int x = interiorEnd; x < area.right; ++x) clipped(x);
    decideBorder(gray, count, sum, squares, interiorBegin - area.left, out, rule, unsure);
    const int last = interiorEnd - area.left;
    decideBorder(gray + last, count + last, sum + last, squares + last, area.right - interiorEnd, out + last,
                 rule, unsure + last);
    if (interiorEnd > interiorBegin) {
        const int left = interiorBegin - radius - first;  // the sums before the first interior window's first column
        const int right = interiorBegin + radius + 1 - first;
        const InteriorWindows<SquareSum> windows{sumBefore + left, sumBefore + right, squaresBefore + left,
                                                 squaresBefore + right, rows * (2 * radius + 1)};
        const int at = interiorBegin - area.left;
        decideInterior(gray + at, windows, interiorEnd - interiorBegin, rule, out + at, unsure + at);
    }
}

// Runs work(rule) with the rule of `parameters.method`.
template <class Work>
void withRule(const LocalThreshold& parameters, const PictureStatistics& picture, const Work& work) {
#define QUARNEL_RULE_CASE(Rule)                  \
    if (parameters.method == Rule::method) {     \
        work(Rule(parameters, picture));         \
        return;                                  \
    }
    QUARNEL_LOCAL_RULES(QUARNEL_RULE_CASE)
#undef QUARNEL_RULE_CASE
}

struct StatisticsTally final : Tally {
    PictureStatistics statistics{255, 0};
};

// The local threshold as a stage of the band engine: context r each way;
// Wolf-Jolion first gathers the picture's M (the lowest level) and R (the
// largest s of any window, deviationOf exactly as the rules read it).
class LocalStage final : public Stage {
public:
    LocalStage(const LocalThreshold& parameters, int width, int height)
        : parameters_(parameters), width_(width), height_(height),
          name_("the darkest level and the largest deviation for " + std::string(rowOf(parameters.method).title)) {
        const PictureNeeds needs = rowOf(parameters.method).needs;
        gathered_ = !needs.darkestLevel && !needs.largestDeviation;
    }

    Context context() const override { return {parameters_.radius, parameters_.radius}; }
    std::unique_ptr<StageScratch> newScratch() const override { return std::make_unique<LocalScratch>(); }

    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch* scratch) const override {
        LocalScratch& own = static_cast<LocalScratch&>(*scratch);
        const Area& area = output.area;
        const int radius = parameters_.radius;
        withRule(parameters_, picture_, [&](const auto rule) {
            walkWindows(input, area, width_, height_, radius, own,
                        [&](int y, int rows, const std::uint32_t* sumBefore, const auto* squaresBefore) {
                            decideRowBy(input.at(area.left, y), rows, sumBefore, squaresBefore, area, width_, radius,
                                        rule, output.row(y), own);
                        });
        });
    }

    bool gathers() const override { return !gathered_; }
    Context gatheringContext() const override { return context(); }
    std::unique_ptr<Tally> newTally() const override { return std::make_unique<StatisticsTally>(); }
    void tally(const LevelRows& input, const Area& area, Tally& tally, StageScratch* scratch) const override {
        PictureStatistics& statistics = static_cast<StatisticsTally&>(tally).statistics;
        const int radius = parameters_.radius;
        const int first = std::max(0, area.left - radius);
        walkWindows(input, area, width_, height_, radius, static_cast<LocalScratch&>(*scratch),
                    [&](int y, int rows, const std::uint32_t* sumBefore, const auto* squaresBefore) {
                        const std::uint8_t* gray = input.at(area.left, y);
                        const auto windowOf = [&](int x) {
                            return clippedWindow(x, rows, sumBefore, squaresBefore, radius, width_, first);
                        };
                        const auto clipped = [&](int x) {
                            const WindowSums w = windowOf(x);
                            statistics.largestDeviation =
                                std::max(statistics.largestDeviation, deviationOf(w.n, w.sum, w.squares));
                        };
                        // The interior windows share one n, and s grows with n Q - S^2
                        // for one n: their largest s is deviationOf of the largest.
                        const int interiorBegin = std::clamp(radius, area.left, area.right);
                        const int interiorEnd = std::max(interiorBegin, std::min(area.right, width_ - radius));
                        for (int x = area.left; x < interiorBegin; ++x) clipped(x);
                        for (int x = interiorEnd; x < area.right; ++x) clipped(x);
                        if (interiorEnd > interiorBegin) {
                            const std::int64_t n = std::int64_t(rows) * (2 * radius + 1);
                            std::int64_t most = 0;
                            for (int x = interiorBegin; x < interiorEnd; ++x) {
                                const WindowSums w = windowOf(x);
                                most = std::max(most, n * w.squares - w.sum * w.sum);
                            }
                            statistics.largestDeviation =
                                std::max(statistics.largestDeviation, deviationOfSpread(n, most));
                        }
                        if (area.right > area.left)
                            statistics.darkestLevel = std::min<int>(
                                statistics.darkestLevel, *std::min_element(gray, gray + (area.right - area.left)));
                    });
    }
    void merge(Tally& total, const Tally& part) const override {
        PictureStatistics& into = static_cast<StatisticsTally&>(total).statistics;
        const PictureStatistics& from = static_cast<const StatisticsTally&>(part).statistics;
        into.darkestLevel = std::min(into.darkestLevel, from.darkestLevel);
        into.largestDeviation = std::max(into.largestDeviation, from.largestDeviation);
    }
    void gathered(const Tally& total) override {
        picture_ = static_cast<const StatisticsTally&>(total).statistics;
        gathered_ = true;
    }
    const char* gatheringName() const override { return name_.c_str(); }

private:
    LocalThreshold parameters_;
    int width_;
    int height_;
    std::string name_;
    bool gathered_ = false;
    PictureStatistics picture_;
};

}  // namespace

LocalThreshold LocalThreshold::defaults(LocalMethod method) {
    LocalThreshold parameters;
    parameters.method = method;
    parameters.k = 0;  // a number the method does not take stays 0
    parameters.c = 0;
    parameters.rangeHundredths = 0;
    for (const ParameterRow& row : rowOf(method).parameters) parameters.setValue(row.parameter, row.defaultValue);
    return parameters;
}

double LocalThreshold::value(LocalParameter parameter) const {
    switch (parameter) {
    case LocalParameter::Radius: return radius;
    case LocalParameter::K: return k;
    case LocalParameter::Range: return range();
    case LocalParameter::C: return c;
    case LocalParameter::Despeckle:
    case LocalParameter::Flatten: break;  // not a local method's
    }
    return 0;
}

void LocalThreshold::setValue(LocalParameter parameter, double number) {
    switch (parameter) {
    case LocalParameter::Radius: radius = int(std::lround(number)); return;
    case LocalParameter::K: k = number; return;
    case LocalParameter::Range: rangeHundredths = hundredths(number); return;
    case LocalParameter::C: c = int(std::lround(number)); return;
    case LocalParameter::Despeckle:
    case LocalParameter::Flatten: return;  // not a local method's
    }
}

std::unique_ptr<Stage> localStage(const LocalThreshold& parameters, int width, int height) {
    if (parameters.radius < int(kRadiusRow.minimum) || parameters.radius > kMaxLocalRadius)
        throw std::invalid_argument("local threshold radius outside " + std::to_string(int(kRadiusRow.minimum)) +
                                    ".." + std::to_string(kMaxLocalRadius));
    if (const ParameterRow* range = parameterOf(parameters.method, LocalParameter::Range))
        if (parameters.rangeHundredths < LocalThreshold::hundredths(range->minimum) ||
            parameters.rangeHundredths > LocalThreshold::hundredths(range->maximum))
            throw std::invalid_argument("local threshold R outside the range of " +
                                        std::string(rowOf(parameters.method).title));
    if (parameters.method == LocalMethod::Gaussian || parameters.method == LocalMethod::Auto)
        return gaussianStage(parameters, width, height);
    return std::make_unique<LocalStage>(parameters, width, height);
}

void localThreshold(const TBitmap& source, TBitmap& result, const LocalThreshold& parameters, bool invert,
                    ThreadPolicy policy) {
    Recipe recipe;
    recipe.operation = Operation::Binary;
    recipe.local = parameters;
    recipe.invert = invert;
    runRecipe(recipe, source, result, policy);
}

void invertResult(TBitmap& bitmap, bool keepFrame) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const int margin = keepFrame ? 1 : 0;
    if (width - 2 * margin <= 0 || height - 2 * margin <= 0) return;
    for (int y = margin; y < height - margin; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 3 * margin; i < 3 * (width - margin); ++i) row[i] = std::uint8_t(255 - row[i]);
    }
}

}  // namespace imaging
