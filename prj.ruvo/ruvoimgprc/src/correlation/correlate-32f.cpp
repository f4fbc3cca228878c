// correlateImages32f and findMaxCorrelation: the correlation coefficient of two real images of
// one prototype, centred on their whole-image means, and the best window of a pattern on a grid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/src/correlation/correlation-sums.h"
#include "stopwatch/dizstopwatch.h"

namespace ruvo {

namespace {

DizStopwatch gsw_correlateImages32f("gsw_correlateImages32f", __FILE__, __LINE__, "correlateImages32f");

using Slots = nyrimgprc::simd::Vec<float>;

inline Slots LoadSlots(const float* p) { return nyrimgprc::simd::Load<Slots>(p); }

// 2^-16: keeps the quotient finite for constant images.
constexpr float kGuard = 1.0f / 65536.0f;

int CorrelateChecked(const DizImg* a, const DizImg* b, float meanA, float* corr, float* sumSqA, float* sumSqB) {
  float meanB = 0;
  if (const int status = detail::WholeMean(b, &meanB)) return status;
  const detail::CorrelationSums sums = detail::SumCentred(a, b, meanA, meanB);
  if (sumSqA != nullptr) *sumSqA = sums.aa;
  if (sumSqB != nullptr) *sumSqB = sums.bb;
  *corr = detail::GuardedCorrelation(sums);
  return NO_ERRORS;
}

// ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)), of one window's slots or of eight windows'.
template <class V>
V CombineSlots(const V (&l)[8]) {
  return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
}

// The column means of the rows y .. y + rows - 1 of img, as the box shrink of averageImageRegion
// takes them on its way to a window's mean: each column summed down from 0 in single precision
// and divided by the row count; one row is taken as it is.
void ColumnMeans(const DizImg* img, int y, int rows, float* means) {
  const int w = img->width;
  if (rows == 1) {
    std::memcpy(means, detail::Row<const float>(img, y), static_cast<size_t>(w) * sizeof(float));
    return;
  }
  // Eight columns to a vector, each column in its own order; four vectors at a time where they
  // fit, so that four chains of dependent sums run side by side.
  using nyrimgprc::simd::LoadAt;
  const auto store = [&]<class V>(int c, V sum) {
    nyrimgprc::simd::StoreAt(means, c, sum / nyrimgprc::simd::Broadcast<V>(static_cast<float>(rows)));
  };
  int c = 0;
  for (; c + 32 <= w; c += 32) {
    Slots s0{}, s1{}, s2{}, s3{};
    for (int r = 0; r < rows; ++r) {
      const float* row = detail::Row<const float>(img, y + r) + c;
      s0 += LoadAt<Slots>(row, 0), s1 += LoadAt<Slots>(row, 8);
      s2 += LoadAt<Slots>(row, 16), s3 += LoadAt<Slots>(row, 24);
    }
    store(c, s0), store(c + 8, s1), store(c + 16, s2), store(c + 24, s3);
  }
  const auto column = [&]<class V>(int at) {
    V sum = nyrimgprc::simd::Broadcast<V>(0.0f);
    for (int r = 0; r < rows; ++r) sum += LoadAt<V>(detail::Row<const float>(img, y + r), at);
    store(at, sum);
  };
  for (; c + 8 <= w; c += 8) column.template operator()<Slots>(c);
  for (; c < w; ++c) column.template operator()<float>(c);
}

// A window's mean from the column means of its band, as the box shrink finishes it: one column as
// it is, three by ((m0 + m1) + m2) / 3, otherwise summed from 0 and divided by the column count.
// For V = Slots, the means of the windows at x .. x + 7. The column means lie step floats apart.
template <class V>
V WindowMean(const float* means, int x, int cols, int step = 1) {
  using nyrimgprc::simd::Broadcast;
  using nyrimgprc::simd::LoadAt;
  if (cols == 1) return LoadAt<V>(means, x);
  if (cols == 3)
    return ((LoadAt<V>(means, x) + LoadAt<V>(means, x + step)) + LoadAt<V>(means, x + 2 * step)) / Broadcast<V>(3.0f);
  V sum = Broadcast<V>(0.0f);
  for (int i = 0; i < cols; ++i) sum += LoadAt<V>(means, x + i * step);
  return sum / Broadcast<V>(static_cast<float>(cols));
}

// The means of the eight windows from each of x[0] .. x[3] into out, as WindowMean takes them,
// the four chains of sums side by side.
void FourWindowMeans(const float* means, const int (&x)[4], int cols, float* out) {
  if (cols == 1 || cols == 3) {
    for (const int at : x) nyrimgprc::simd::StoreAt(out, at, WindowMean<Slots>(means, at, cols));
    return;
  }
  using nyrimgprc::simd::LoadAt;
  Slots s0{}, s1{}, s2{}, s3{};
  for (int i = 0; i < cols; ++i)
    s0 += LoadAt<Slots>(means, x[0] + i), s1 += LoadAt<Slots>(means, x[1] + i), s2 += LoadAt<Slots>(means, x[2] + i),
        s3 += LoadAt<Slots>(means, x[3] + i);
  const Slots count = nyrimgprc::simd::Splat(static_cast<float>(cols));
  nyrimgprc::simd::StoreAt(out, x[0], s0 / count), nyrimgprc::simd::StoreAt(out, x[1], s1 / count);
  nyrimgprc::simd::StoreAt(out, x[2], s2 / count), nyrimgprc::simd::StoreAt(out, x[3], s3 / count);
}

// The search of one call: the pattern centred on its mean, its own sum of squares, and the
// column means of the band being searched.
struct Search {
  const DizImg* img;
  int cols, rows;
  const float* centred;  // pattern - its mean, row by row
  float aa;
  const float* means;
};

// The correlation of the window at (x, y), element x of a window row in slot x % 8 as SumCentred
// takes it.
float WindowCorrelation(const Search& s, int x, int y) {
  float ab[8] = {}, bb[8] = {};
  const float mean = WindowMean<float>(s.means, x, s.cols);
  for (int r = 0; r < s.rows; ++r) {
    const float* row = detail::Row<const float>(s.img, y + r) + x;
    const float* d = s.centred + static_cast<ptrdiff_t>(r) * s.cols;
    for (int c = 0; c < s.cols; ++c) {
      const float db = row[c] - mean;
      ab[c % 8] += d[c] * db;
      bb[c % 8] += db * db;
    }
  }
  return detail::GuardedCorrelation({CombineSlots(ab), s.aa, CombineSlots(bb)});
}

// The difference of a pixel vector from the windows' mean, rounded once: b + (-mean), the same
// operation as b - mean, so that b comes straight from memory; with kOnMultiplier as
// fma(b, 1, -mean), whose single rounding gives the same bits, so that it runs on the
// multiply-add units: of the five operations of a column, the adders then carry two or three and
// the multipliers the rest, instead of three against two.
template <bool kOnMultiplier>
inline Slots Centred(const float* b, const Slots& negMean) {
  if constexpr (kOnMultiplier) return nyrimgprc::simd::Fma(LoadSlots(b), nyrimgprc::simd::Splat(1.0f), negMean);
  else return LoadSlots(b) + negMean;
}

// -mean, hidden from the compiler, which would otherwise turn b + (-mean) back into b - mean,
// whose pixel operand must first be loaded on its own.
inline Slots Negated(const Slots& mean) {
  Slots negMean = -mean;
  asm("" : "+x"(negMean));
  return negMean;
}

// One column of a window row for eight windows: db = b - mean, ab += d db, bb += db db, each
// operation rounded on its own.
template <bool kOnMultiplier>
inline void AddColumn(Slots& ab, Slots& bb, const float* pixels, float d, const Slots& negMean) {
  const Slots db = Centred<kOnMultiplier>(pixels, negMean);
  ab += nyrimgprc::simd::Splat(d) * db;
  bb += db * db;
}

// Where the pixels of a vector step lie: element (r, c) of its first window at
// first + r rowBytes + c colBytes, each next window one float further. Along a row of the image
// colBytes is one float; down a column of a transposed strip (kDown), the strip's stride.
struct StepPixels {
  const char* first;
  ptrdiff_t rowBytes, colBytes;
};

// Slots kFirst .. kFirst + 3 of the sums of the eight windows of a step, each slot in the order of
// WindowCorrelation (rows in order, the columns of the slot in order). The eight accumulators are
// named so that they stay in registers across the rows.
template <int kFirst, bool kDown>
void SumFourSlots(const Search& s, const StepPixels& p, const Slots& mean, Slots (&ab)[8], Slots (&bb)[8]) {
  const Slots negMean = Negated(mean);
  Slots ab0{}, ab1{}, ab2{}, ab3{}, bb0{}, bb1{}, bb2{}, bb3{};
  const int whole = s.cols / 8 * 8;
  for (int r = 0; r < s.rows; ++r) {
    const char* row = p.first + r * p.rowBytes;
    const auto at = [&](int c) {
      return reinterpret_cast<const float*>(row + c * (kDown ? p.colBytes : ptrdiff_t{sizeof(float)}));
    };
    const float* d = s.centred + static_cast<ptrdiff_t>(r) * s.cols;
    int c = kFirst;
    for (; c < whole; c += 8) {
      AddColumn<false>(ab0, bb0, at(c), d[c], negMean);
      AddColumn<true>(ab1, bb1, at(c + 1), d[c + 1], negMean);
      AddColumn<false>(ab2, bb2, at(c + 2), d[c + 2], negMean);
      AddColumn<true>(ab3, bb3, at(c + 3), d[c + 3], negMean);
    }
    if (c < s.cols) AddColumn<false>(ab0, bb0, at(c), d[c], negMean);
    if (c + 1 < s.cols) AddColumn<true>(ab1, bb1, at(c + 1), d[c + 1], negMean);
    if (c + 2 < s.cols) AddColumn<false>(ab2, bb2, at(c + 2), d[c + 2], negMean);
    if (c + 3 < s.cols) AddColumn<true>(ab3, bb3, at(c + 3), d[c + 3], negMean);
  }
  ab[kFirst] = ab0, ab[kFirst + 1] = ab1, ab[kFirst + 2] = ab2, ab[kFirst + 3] = ab3;
  bb[kFirst] = bb0, bb[kFirst + 1] = bb1, bb[kFirst + 2] = bb2, bb[kFirst + 3] = bb3;
}

// The sums of two such steps, at xa and xb of row y, taken together one column at a time: the
// two share the column's pattern value, one load where each step alone takes its own, and the
// loads, not the arithmetic, are what a step alone runs short of (each column reads a pixel
// vector, which crosses a cache line almost every other time, and the pattern value). Sixteen
// accumulators do not fit the registers beside the rest, so slots kFirst and kFirst + 1 only.
template <int kFirst>
void SumTwoSlotsOfTwo(const Search& s, int xa, int xb, int y, const Slots& meanA, const Slots& meanB,
                      Slots (&ab)[2][8], Slots (&bb)[2][8]) {
  const Slots negA = Negated(meanA), negB = Negated(meanB);
  Slots abA0{}, abA1{}, bbA0{}, bbA1{}, abB0{}, abB1{}, bbB0{}, bbB1{};
  const auto column = [&]<bool kOnMultiplier>(Slots& abA, Slots& bbA, Slots& abB, Slots& bbB, const float* row,
                                              float d) {
    const Slots dA = Centred<kOnMultiplier>(row + xa, negA), dB = Centred<kOnMultiplier>(row + xb, negB);
    const Slots pattern = nyrimgprc::simd::Splat(d);
    abA += pattern * dA;
    bbA += dA * dA;
    abB += pattern * dB;
    bbB += dB * dB;
  };
  const int whole = s.cols / 8 * 8;
  for (int r = 0; r < s.rows; ++r) {
    const float* row = detail::Row<const float>(s.img, y + r);
    const float* d = s.centred + static_cast<ptrdiff_t>(r) * s.cols;
    int c = kFirst;
    for (; c < whole; c += 8) {
      column.template operator()<false>(abA0, bbA0, abB0, bbB0, row + c, d[c]);
      column.template operator()<true>(abA1, bbA1, abB1, bbB1, row + c + 1, d[c + 1]);
    }
    if (c < s.cols) column.template operator()<false>(abA0, bbA0, abB0, bbB0, row + c, d[c]);
    if (c + 1 < s.cols) column.template operator()<true>(abA1, bbA1, abB1, bbB1, row + c + 1, d[c + 1]);
  }
  ab[0][kFirst] = abA0, ab[0][kFirst + 1] = abA1, bb[0][kFirst] = bbA0, bb[0][kFirst + 1] = bbA1;
  ab[1][kFirst] = abB0, ab[1][kFirst + 1] = abB1, bb[1][kFirst] = bbB0, bb[1][kFirst + 1] = bbB1;
}

// The correlations from the sums of eight windows, one window to a slot, as GuardedCorrelation
// takes them from a window's sums.
Slots Correlations(const Search& s, const Slots (&ab)[8], const Slots (&bb)[8]) {
  using nyrimgprc::simd::Splat;
  const Slots root = nyrimgprc::simd::Sqrt(Splat(s.aa) * CombineSlots(bb));
  return CombineSlots(ab) / (root + Splat(kGuard));
}

// The correlations of the eight windows of a step, whose means are given, one window to a slot:
// every slot runs the arithmetic of WindowCorrelation in its order.
template <bool kDown>
Slots EightWindowCorrelations(const Search& s, const Slots& mean, const StepPixels& p) {
  Slots ab[8], bb[8];
  SumFourSlots<0, kDown>(s, p, mean, ab, bb);
  SumFourSlots<4, kDown>(s, p, mean, ab, bb);
  return Correlations(s, ab, bb);
}

// The pixels of the eight windows at x .. x + 7 of row y.
StepPixels AlongRow(const DizImg* img, int x, int y) {
  return {reinterpret_cast<const char*>(detail::Row<const float>(img, y) + x), img->stride, sizeof(float)};
}

// The same for the eight windows at xa and the eight at xb of row y, the two steps together.
void SixteenWindowCorrelations(const Search& s, const Slots& meanA, const Slots& meanB, int xa, int xb, int y,
                               Slots& a, Slots& b) {
  Slots ab[2][8], bb[2][8];
  SumTwoSlotsOfTwo<0>(s, xa, xb, y, meanA, meanB, ab, bb);
  SumTwoSlotsOfTwo<2>(s, xa, xb, y, meanA, meanB, ab, bb);
  SumTwoSlotsOfTwo<4>(s, xa, xb, y, meanA, meanB, ab, bb);
  SumTwoSlotsOfTwo<6>(s, xa, xb, y, meanA, meanB, ab, bb);
  a = Correlations(s, ab[0], bb[0]);
  b = Correlations(s, ab[1], bb[1]);
}

// The widest step at which adjacent windows are all computed and the ones between the grid's
// dropped: each vector step of eight windows takes about the time of one window alone.
constexpr int kMostSkipped = 4;

// The windows of one search, and which of them the vector steps take. Eight adjacent windows go
// to a vector step, of which those on the grid are taken in order. Below a step of
// kMostSkipped + 1 that costs less than the windows one by one. Two steps go together where they
// can; the windows of a row beyond the last such pair would take a step or two of eight for as
// few as one window each, so where the grid has every row and eight rows or more, they are taken
// eight rows at a time instead, as steps down a transposed strip of the image's last columns.
struct Grid {
  int stepX, stepY;
  int nx, ny;    // the last window's index along a row and down a column
  int end;       // one past the last window's x: the windows the vector steps look at
  bool vectorSteps;
  int paired;    // the windows before it are taken two steps at a time
  bool down;     // the windows from paired on are taken down the strip
  int stripWidth, height;
};

Grid PlanGrid(const DizImg* img, const DizImg* pattern, int stepX, int stepY) {
  Grid g{};
  g.stepX = stepX, g.stepY = stepY;
  g.nx = (img->width - pattern->width) / stepX;
  g.ny = (img->height - pattern->height) / stepY;
  g.end = g.nx * stepX + 1;
  g.vectorSteps = stepX <= kMostSkipped && g.end >= 8;
  g.paired = g.end / 16 * 16;
  g.down = g.vectorSteps && stepY == 1 && g.ny + 1 >= 8 && g.paired < g.end;
  g.stripWidth = g.end - g.paired + pattern->width - 1;
  g.height = img->height;
  return g;
}

// The first window at or after paired on the grid of the row: the first the strip holds.
int FirstDownward(const Grid& g) { return (g.paired + g.stepX - 1) / g.stepX * g.stepX; }

// The temporaries of one search. Any that cannot be had fails the search as a failing
// correlation would.
struct SearchBuffers {
  diz::ScratchBuffer centred, means, windowMeans, strip, stripMeans;

  int Acquire(const Grid& g, const DizImg* img, int cols, int rows) {
    const bool failed =
        centred.AcquireElements<float>(static_cast<size_t>(cols) * static_cast<size_t>(rows)) ||
        means.AcquireElements<float>(static_cast<size_t>(img->width)) ||
        windowMeans.AcquireElements<float>(static_cast<size_t>(img->width)) ||
        (g.down && (strip.AcquireElements<float>(static_cast<size_t>(g.stripWidth) * static_cast<size_t>(g.height)) ||
                    stripMeans.AcquireElements<float>(static_cast<size_t>(g.stripWidth) * 8)));
    return failed ? INTERNAL_ERROR : NO_ERRORS;
  }
};

// The strip's columns c are the image's columns paired + c, each stored as a run of height
// floats, so that a vector step down it loads eight rows at once.
void TransposeStrip(const DizImg* img, const Grid& g, float* strip) {
  for (int y = 0; y < g.height; ++y)
    for (int c = 0; c < g.stripWidth; ++c)
      strip[static_cast<ptrdiff_t>(c) * g.height + y] = detail::Row<const float>(img, y)[g.paired + c];
}

void CentrePattern(const DizImg* pattern, float meanPattern, float* centred) {
  const int cols = pattern->width;
  for (int r = 0; r < pattern->height; ++r)
    for (int c = 0; c < cols; ++c)
      centred[static_cast<ptrdiff_t>(r) * cols + c] = detail::Row<const float>(pattern, r)[c] - meanPattern;
}

// The best window so far: the first of the highest correlation in the order taken.
struct Best {
  float corr = -1;
  TPoint<int> at{0, 0};

  void Consider(float c, int x, int y) {
    if (c > corr) {
      corr = c;
      at = {x, y};
    }
  }
};

// The correlations of the windows from paired on of the rows of one block of eight (slot k: row
// first + k), for the steps down the strip.
struct DownwardBlock {
  float corr[16][8];
  int first = 0;
};

// The block of eight rows from y, or the last eight where fewer are left (the rows before y were
// taken already, with the same bits): the windows' means from the strip's column means as
// ColumnMeans and WindowMean take them, then their correlations.
void TakeDownwardBlock(const Search& s, const Grid& g, const SearchBuffers& buffers, int y, DownwardBlock& block) {
  block.first = std::min(y, g.ny - 7);
  float* const cm = buffers.stripMeans.as<float>();
  const float* const strip = buffers.strip.as<float>();
  for (int c = 0; c < g.stripWidth; ++c) {
    const float* column = strip + static_cast<ptrdiff_t>(c) * g.height + block.first;
    Slots sum = nyrimgprc::simd::LoadAt<Slots>(column, 0);
    if (s.rows > 1) {
      sum = Slots{};
      for (int r = 0; r < s.rows; ++r) sum += nyrimgprc::simd::LoadAt<Slots>(column, r);
      sum = sum / nyrimgprc::simd::Splat(static_cast<float>(s.rows));
    }
    nyrimgprc::simd::StoreAt(cm, 8 * c, sum);
  }
  for (int x = FirstDownward(g); x < g.end; x += g.stepX) {
    const StepPixels pixels{
        reinterpret_cast<const char*>(strip + static_cast<ptrdiff_t>(x - g.paired) * g.height + block.first),
        sizeof(float), static_cast<ptrdiff_t>(g.height) * static_cast<ptrdiff_t>(sizeof(float))};
    const Slots mean = WindowMean<Slots>(cm, 8 * (x - g.paired), s.cols, 8);
    nyrimgprc::simd::Store(block.corr[x - g.paired], EightWindowCorrelations<true>(s, mean, pixels));
  }
}

// The vector steps of row y, whose column means are in s.means: at 0, 8, ... while eight windows
// are left, then one ending at the last window if some are left over, whose windows before 8
// full were taken already, with the same bits; with the strip, the pairs only, then the windows
// of the strip's block.
void TakeVectorSteps(const Search& s, const Grid& g, float* rowMeans, const DownwardBlock& block, int y, Best& best) {
  const int full = g.end / 8, count = g.down ? g.paired / 8 : full + (g.end % 8 != 0);
  const auto origin = [&](int step) { return step < full ? 8 * step : g.end - 8; };
  // The means of the row's windows first, four steps side by side: each is a chain of dependent
  // sums that a vector step would otherwise wait for before its first difference.
  int step = 0;
  for (; step + 4 <= count; step += 4)
    FourWindowMeans(s.means, {origin(step), origin(step + 1), origin(step + 2), origin(step + 3)}, s.cols, rowMeans);
  for (; step < count; ++step)
    nyrimgprc::simd::StoreAt(rowMeans, origin(step), WindowMean<Slots>(s.means, origin(step), s.cols));
  const auto take = [&](const Slots& c, int at) {
    const int x = origin(at), from = 8 * at;
    for (int k = from - x + (g.stepX - from % g.stepX) % g.stepX; k < 8; k += g.stepX) best.Consider(c[k], x + k, y);
  };
  const auto meanAt = [&](int at) { return nyrimgprc::simd::LoadAt<Slots>(rowMeans, origin(at)); };
  for (step = 0; step + 2 <= count; step += 2) {
    Slots a, b;
    SixteenWindowCorrelations(s, meanAt(step), meanAt(step + 1), origin(step), origin(step + 1), y, a, b);
    take(a, step);
    take(b, step + 1);
  }
  if (step < count) take(EightWindowCorrelations<false>(s, meanAt(step), AlongRow(s.img, origin(step), y)), step);
  if (g.down)
    for (int x = FirstDownward(g); x < g.end; x += g.stepX)
      best.Consider(block.corr[x - g.paired][y - block.first], x, y);
}

// Every window of row y in order: the vector steps where they serve, then the rest one by one.
void TakeRow(const Search& s, const Grid& g, const SearchBuffers& buffers, const DownwardBlock& block, int y,
             Best& best) {
  ColumnMeans(s.img, y, s.rows, buffers.means.as<float>());
  int i = 0;
  if (g.vectorSteps) {
    TakeVectorSteps(s, g, buffers.windowMeans.as<float>(), block, y, best);
    i = (g.end + g.stepX - 1) / g.stepX;
  }
  for (; i <= g.nx; ++i) best.Consider(WindowCorrelation(s, i * g.stepX, y), i * g.stepX, y);
}

int CheckSearch(const DizImg* img, const DizImg* pattern, int stepX, int stepY) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (const int status = detail::ValidStatus(pattern)) return status;
  if (img->channels != 1 || pattern->channels != 1) return BAD_ARGS;
  if (pattern->width > img->width || pattern->height > img->height) return BAD_ARGS;
  if (stepX <= 0 || stepY <= 0) return BAD_ARGS;
  if (img->element_type != TYP_REAL32 || pattern->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

}  // namespace

namespace detail {

CorrelationSums SumCentred(const DizImg* a, const DizImg* b, float meanA, float meanB) {
  float ab[8] = {}, aa[8] = {}, bb[8] = {};
  Slots vab{}, vaa{}, vbb{};
  const Slots ma = nyrimgprc::simd::Splat(meanA);
  const Slots mb = nyrimgprc::simd::Splat(meanB);
  const int w = a->width;
  for (int y = 0; y < a->height; ++y) {
    const float* ra = Row<const float>(a, y);
    const float* rb = Row<const float>(b, y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const Slots da = LoadSlots(ra + x) - ma;
      const Slots db = LoadSlots(rb + x) - mb;
      vab += da * db;
      vaa += da * da;
      vbb += db * db;
    }
    if (x < w) {
      // The tail continues the slots of the vector body element by element.
      for (int k = 0; k < 8; ++k) {
        ab[k] = vab[k];
        aa[k] = vaa[k];
        bb[k] = vbb[k];
      }
      for (int k = 0; x < w; ++x, ++k) {
        const float da = ra[x] - meanA;
        const float db = rb[x] - meanB;
        ab[k] += da * db;
        aa[k] += da * da;
        bb[k] += db * db;
      }
      for (int k = 0; k < 8; ++k) {
        vab[k] = ab[k];
        vaa[k] = aa[k];
        vbb[k] = bb[k];
      }
    }
  }
  const auto combine = [](const Slots& l) { return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7])); };
  return {combine(vab), combine(vaa), combine(vbb)};
}

float GuardedCorrelation(const CorrelationSums& sums) { return sums.ab / (std::sqrt(sums.aa * sums.bb) + kGuard); }

int WholeMean(const DizImg* img, float* mean) {
  const TRect<int> whole{0, 0, img->width, img->height};
  double value = 0;
  if (const int status = averageImageRegion(img, &whole, &value)) return status;
  *mean = static_cast<float>(value);
  return NO_ERRORS;
}

}  // namespace detail

int correlateImages32f(const DizImg* a, const DizImg* b, float* corr, float* sumSqA, float* sumSqB) {
  DizStopwatchControl timing(gsw_correlateImages32f);
  if (const int status = detail::ValidStatus(a)) return status;
  if (const int status = detail::ValidStatus(b)) return status;
  if (const int status = detail::AsStatus(AssureDizImageFits(a, TYP_REAL32, 1))) return status;
  if (const int status = detail::AsStatus(CompareDizImagePrototypes(a, b))) return status;
  if (corr == nullptr) return BAD_ARGS;
  float meanA = 0;
  if (const int status = detail::WholeMean(a, &meanA)) return status;
  return CorrelateChecked(a, b, meanA, corr, sumSqA, sumSqB);
}

int findMaxCorrelation(TPoint<int>& best, float& bestCorr, const DizImg* img, const DizImg* pattern, int stepX,
                       int stepY) {
  if (const int status = CheckSearch(img, pattern, stepX, stepY)) return status;
  // The pattern's mean is the same for every window; correlateImages32f would take it again each
  // time with the same bits.
  float meanPattern = 0;
  if (detail::WholeMean(pattern, &meanPattern)) return INTERNAL_ERROR;
  // Every window shares the prototype of the first one, so the windows need no checks of their own.
  DizImg first{};
  if (GetDizImageRegion(&first, img, 0, 0, pattern->width, pattern->height, 0)) return INTERNAL_ERROR;
  if (CompareDizImagePrototypes(pattern, &first)) return INTERNAL_ERROR;
  const Grid grid = PlanGrid(img, pattern, stepX, stepY);
  SearchBuffers buffers;
  if (const int status = buffers.Acquire(grid, img, pattern->width, pattern->height)) return status;
  if (grid.down) TransposeStrip(img, grid, buffers.strip.as<float>());
  CentrePattern(pattern, meanPattern, buffers.centred.as<float>());
  const Search search{img,
                      pattern->width,
                      pattern->height,
                      buffers.centred.as<float>(),
                      detail::SumCentred(pattern, pattern, meanPattern, meanPattern).aa,
                      buffers.means.as<float>()};
  Best found;
  DownwardBlock block;
  for (int j = 0; j <= grid.ny; ++j) {
    const int y = j * stepY;
    if (grid.down && y % 8 == 0) TakeDownwardBlock(search, grid, buffers, y, block);
    TakeRow(search, grid, buffers, block, y, found);
  }
  best = found.at;
  bestCorr = found.corr;
  return NO_ERRORS;
}

}  // namespace ruvo
