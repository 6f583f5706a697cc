// The threshold methods, each described once: the name the batch tool
// takes, the name the window and the messages show, its rule as a formula,
// and every number it takes with its range, default and step. The batch
// tool's options, help and usage errors, the window's choosers and spin
// boxes, and the generated tables of the manual page and the README all
// read these rows; nothing else states a name, a range or a default.
//
// A new method is a row here, its rule (thresholds.cpp for a global method,
// local_threshold.cpp for a local one) and its rows in the oracle tests.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace imaging {

// ---- global methods: one level for the whole picture, from its histogram --

enum class GlobalMethod { Otsu, Triangle, Li, Yen, IsoData, Mean, Minimum, MaxEntropy };

struct GlobalMethodRow {
    GlobalMethod method;
    std::string_view name;     // what --threshold takes: "otsu"
    std::string_view title;    // what the window and the messages show: "Otsu"
    std::string_view summary;  // what it does, for the help: "between-class variance"
};

inline constexpr GlobalMethodRow kGlobalMethodRows[] = {
    {GlobalMethod::Otsu, "otsu", "Otsu", "the largest between-class variance (Otsu 1979)"},
    {GlobalMethod::Triangle, "triangle", "Triangle", "the level farthest below the line from the peak to the tail"},
    {GlobalMethod::Li, "li", "Li", "iterative minimum cross entropy (Li and Tam 1998)"},
    {GlobalMethod::Yen, "yen", "Yen", "the largest correlation criterion (Yen, Chang and Chang 1995)"},
    {GlobalMethod::IsoData, "isodata", "IsoData", "midway between the two class means (Ridler and Calvard 1978)"},
    {GlobalMethod::Mean, "mean", "Mean", "the mean gray level"},
    {GlobalMethod::Minimum, "minimum", "Minimum", "the valley of the histogram smoothed until it has two peaks"},
    {GlobalMethod::MaxEntropy, "maxentropy", "MaxEntropy",
     "the largest sum of the two classes' entropies (Kapur, Sahoo and Wong 1985)"},
};

// ---- local methods: a threshold for every pixel, from the window around it -

enum class LocalMethod { Auto, Mean, Gaussian, Niblack, Sauvola, Phansalkar, WolfJolion };

// The numbers a local method takes, the fields of LocalThreshold; and
// Despeckle, the one number of the step after any binary rule (kDespeckleRow),
// and Flatten, the one number of the step before it (kFlattenRow).
enum class LocalParameter { Radius, K, Range, C, Despeckle, Flatten };

// One number a method takes, as every front end offers and checks it.
struct ParameterRow {
    LocalParameter parameter;
    std::string_view option;  // the batch tool's option: "radius" is --radius, "k" is -k, "C" is -C
    std::string_view label;   // the window's label, "&" before its access key
    std::string_view help;    // what it sets, for the help and tool tips
    double minimum;
    double maximum;
    double defaultValue;
    double step;              // the window's spin-box step
    int decimals;             // 0: whole numbers only
    // The method's own unit, where the methods taking the number differ in
    // it ("in gray levels (...)"): said after `help`, for this method.
    std::string_view unit = {};
};

// The window is the square of side 2r + 1 around each pixel, clipped to the
// picture. The largest radius keeps the window's sums exact in 64 bits
// (n Q < 2001^4 x 255^2 < 2^63) and is far beyond any useful window. Each
// method has its own default (radiusRow, below), all of them suiting text at
// 150 to 400 dpi (strokes a few pixels wide, letters 15 to 50 pixels high).
inline constexpr ParameterRow kRadiusRow{
    LocalParameter::Radius, "radius", "&Radius r:", "the window's radius: the square of side 2r + 1 around each pixel",
    1, 1000, 15, 1, 0};
// The radius with a method's own default.
constexpr ParameterRow radiusRow(double defaultValue) {
    ParameterRow row = kRadiusRow;
    row.defaultValue = defaultValue;
    return row;
}

// k for the methods that weigh the window's spread; its range and step are
// the same for each, its default its own.
constexpr ParameterRow kRow(double defaultValue) {
    return {LocalParameter::K, "k", "&k:", "how far the spread s moves the threshold", -5, 5, defaultValue, 0.05, 2};
}
// C, a whole number of levels taken off the threshold: positive C turns
// pixels a little darker than their window white.
constexpr ParameterRow offsetRow(double defaultValue) {
    return {LocalParameter::C, "C", "&C:", "the offset in gray levels subtracted from the threshold T", -255, 255,
            defaultValue, 1, 0};
}

// R, the spread s at which k moves Sauvola's and Phansalkar's threshold not
// at all, in each method's own units, so that the value the method's
// authors give is the one typed: Sauvola's in gray levels (s is at most
// 127.5), Phansalkar's with levels taken as 0 to 1 (s at most 0.5). It is
// held to the hundredth (LocalThreshold::rangeHundredths).
inline constexpr std::string_view kRangeHelp = "the range of the spread s, where k moves T not at all";
inline constexpr ParameterRow kSauvolaRangeRow{
    LocalParameter::Range, "R", "Ra&nge R:", kRangeHelp, 1, 255, 192, 1, 1,
    "in gray levels (Sauvola and Pietikainen's 128, scikit-image's 127.5)"};
inline constexpr ParameterRow kPhansalkarRangeRow{
    LocalParameter::Range, "R", "Ra&nge R:", kRangeHelp, 0.01, 1, 0.5, 0.05, 2,
    "with levels taken as 0 to 1 (Phansalkar and others' 0.5)"};

// Each method's defaults were chosen by measurement (bench/imaging/
// binarisation_tuning.py): the best mean F-measure on photographed pages of
// text at 150 to 400 dpi under uneven light, among the settings that keep
// large print whole, the scanned pages deciding between near ties.
inline constexpr ParameterRow kMeanRows[] = {radiusRow(10), offsetRow(20)};
inline constexpr ParameterRow kGaussianRows[] = {radiusRow(15), offsetRow(18)};
inline constexpr ParameterRow kNiblackRows[] = {radiusRow(20), kRow(-0.4), offsetRow(16)};
inline constexpr ParameterRow kSauvolaRows[] = {radiusRow(7), kRow(0.08), kSauvolaRangeRow, offsetRow(4)};
inline constexpr ParameterRow kPhansalkarRows[] = {radiusRow(5), kRow(0.1), kPhansalkarRangeRow};
inline constexpr ParameterRow kWolfJolionRows[] = {radiusRow(7), kRow(0.3)};
inline constexpr ParameterRow kAutoRows[] = {radiusRow(15), offsetRow(22)};

// What a local method must know of the whole picture before it can decide
// any pixel (found by a first pass over the picture).
struct PictureNeeds {
    bool darkestLevel = false;      // M: the lowest gray level in the picture
    bool largestDeviation = false;  // R: the largest s of any window in the picture
};

// The steps a method brings with it around its rule: the light flattened
// before it with this reach (kFlattenRow) and specks below this size removed
// after it (kDespeckleRow), 0 for none. A recipe that sets a reach or a size
// of its own keeps it (withMethodSteps in recipe.h).
struct MethodSteps {
    int flatten = 0;
    int despeckle = 0;
};

struct LocalMethodRow {
    LocalMethod method;
    std::string_view name;     // what --local takes: "sauvola"
    std::string_view title;    // what the window and the messages show: "Sauvola"
    std::string_view formula;  // its threshold T, in the words of the header of local_threshold.h
    std::string_view summary;  // when to use it, for the help
    std::span<const ParameterRow> parameters;  // the radius first
    PictureNeeds needs;
    MethodSteps steps = {};
};

// auto is the recommended setting for pages, photographed or scanned: the
// combination of flattening, a rule and despeckling that measured best
// (binarisation_tuning.py), first in the table so that choosers offer it
// first. Its rule is Gaussian's.
inline constexpr LocalMethodRow kLocalMethodRows[] = {
    {LocalMethod::Auto, "auto", "Auto", "T = G - C of the flattened levels, then despeckled",
     "the recommended setting for pages, photographed or scanned: Gaussian's rule after flattening the light, "
     "specks removed",
     kAutoRows, {}, {64, 4}},
    {LocalMethod::Mean, "mean", "Mean", "T = m - C", "the window's mean, moved by C", kMeanRows, {}},
    {LocalMethod::Gaussian, "gaussian", "Gaussian", "T = G - C",
     "the window's mean weighted by a Gaussian of sigma about 0.3 r, moved by C", kGaussianRows, {}},
    {LocalMethod::Niblack, "niblack", "Niblack", "T = m + k s - C", "the mean moved by k times the spread",
     kNiblackRows, {}},
    {LocalMethod::Sauvola, "sauvola", "Sauvola", "T = m (1 + k (s/R - 1)) - C",
     "pages with uneven light: the threshold falls below the mean where the window is flat", kSauvolaRows, {}},
    {LocalMethod::Phansalkar, "phansalkar", "Phansalkar", "T = m (1 + 2 e^(-10 m) + k (s/R - 1))",
     "Sauvola's rule raised where the window is dark (levels taken as 0 to 1)", kPhansalkarRows, {}},
    {LocalMethod::WolfJolion, "wolfjolion", "Wolf-Jolion", "T = m - k (1 - s/R) (m - M)",
     "Sauvola's rule scaled to the picture: M its darkest level, R its largest s", kWolfJolionRows, {true, true}},
};

// ---- lookups ------------------------------------------------------------

// The row of a method.
constexpr const GlobalMethodRow& rowOf(GlobalMethod method) {
    for (const GlobalMethodRow& row : kGlobalMethodRows)
        if (row.method == method) return row;
    return kGlobalMethodRows[0];  // not reached: every method has a row
}
constexpr const LocalMethodRow& rowOf(LocalMethod method) {
    for (const LocalMethodRow& row : kLocalMethodRows)
        if (row.method == method) return row;
    return kLocalMethodRows[0];  // not reached: every method has a row
}

// The place of a method's row in its table (the order the window's
// choosers list them in).
constexpr int indexOf(GlobalMethod method) { return int(&rowOf(method) - kGlobalMethodRows); }
constexpr int indexOf(LocalMethod method) { return int(&rowOf(method) - kLocalMethodRows); }

// The row of `parameter` among the numbers `method` takes, or null when it
// takes none such.
constexpr const ParameterRow* parameterOf(LocalMethod method, LocalParameter parameter) {
    for (const ParameterRow& row : rowOf(method).parameters)
        if (row.parameter == parameter) return &row;
    return nullptr;
}

// The method whose name (the lower-case one a command line takes) is
// exactly `name`, or nothing.
std::optional<GlobalMethod> globalMethodNamed(std::string_view name);
std::optional<LocalMethod> localMethodNamed(std::string_view name);

// The names of the methods, comma-separated in table order ("otsu, triangle,
// ..."), for usage errors and help.
std::string_view globalMethodNames();
std::string_view localMethodNames();

// ---- after any binary rule ---------------------------------------------

// Despeckling below N: black 8-connected components of fewer than N pixels
// turn white (touching the picture's edge or not), then white 4-connected
// holes of fewer than N pixels turn black (a hole touches no edge: white
// margins and corners stay). 0 and 1 change nothing. Each band is read again
// N - 1 rows above and below, so N stays within a few hundred rows' worth;
// the specks of a scanned page are a few to a few hundred pixels.
inline constexpr ParameterRow kDespeckleRow{
    LocalParameter::Despeckle, "despeckle", "De&speckle below:",
    "black specks and white holes of fewer than N pixels take the colour around them", 0, 1000, 0, 1, 0};

// ---- before any binary rule ------------------------------------------

// Flattening the light with reach R: the paper's light is estimated from the
// gray levels and each level divided by it, so that paper under a vignette,
// a shadow or a lamp's hot spot becomes evenly white and one global level
// (a method's or the slider's) then splits ink from paper everywhere.
//
// The estimate, for blocks of B = (R + 1) / 2 pixels on a grid from the
// picture's top left corner (the last ones cut by the edge): each block's
// lightest level; a closing over 3 x 3 blocks (the largest of each block's
// neighbourhood, then the smallest of those, the grid's outside taking no
// part), so that ink filling one or two blocks in a row (a bold stroke, a
// rule, a heading's letter) is looked past; a [1 2 1] smoothing each way
// (the first and last block of a line kept as they are, as if the light went
// on in a straight line); less, each way, the amount by which a block's
// lightest level lies above the light at its centre where the light changes
// (half the change across the block, from the blocks on either side); then
// bilinear between the blocks' centres to each pixel, continued in a
// straight line beyond the outer centres. The flattened level is
// min(255, round(255 g / light)), the light taken as at least 1 (a black
// area stays black where its level is 0). In integers throughout, so every
// driver and thread gives the same bytes.
//
// Ink narrower than R is always looked past (it cannot fill three blocks in a
// row); wider ink is taken for dim paper and comes out light. Where the light
// changes in a straight line the estimate is exact but for rounding; where it
// curves (a vignette) paper comes out a few levels short of white at most,
// the fewer the smaller B is against the distance the light changes over: a
// light falling from 255 to 150 over 200 pixels leaves paper within 2 levels
// of white for R up to 16, within 4 for R = 24 and 8 for R = 40. The default,
// chosen by measurement (binarisation_tuning.py: flattening and then Otsu's
// level or a fixed one scored best at 16 of 16 to 100), suits pages at 150 to
// 400 dpi: a text stroke is under 15 pixels, and blocks of 8 pixels follow a
// vignette, a curled page's shadow or a hot spot closely. The smallest
// R keeps the block grid at most a sixteenth of the picture's pixels (the
// memory a streamed first pass holds); the largest is the local methods'
// radius's.
inline constexpr ParameterRow kFlattenRow{
    LocalParameter::Flatten, "flatten", "Flatten the light to &white, reach R:",
    "divide the gray levels by the paper's light, estimated past ink narrower than R pixels", 8, 1000, 16, 1, 0};

// The largest radius, from kRadiusRow.
inline constexpr int kMaxLocalRadius = int(kRadiusRow.maximum);

}  // namespace imaging
