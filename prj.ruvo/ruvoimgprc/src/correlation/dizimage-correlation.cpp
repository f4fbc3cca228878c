// DizImageCorrelation: the correlation coefficient through image operations. Means come from a
// shrink to one pixel (ScaleImage averages), centring from MergeImage against the 1 x 1 means, the
// moments from the same shrink of products. All in single precision; the quotient is formed in
// double from the single-precision moments.
#include <cmath>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

// The mean of img (one-channel real) into *mean.
int MeanOf(const DizImg* img, float* mean) {
  DizImg cell{};
  if (const int status = WrapScalarWithDizImage(&cell, mean, TYP_REAL32)) return status;
  return ScaleImage(&cell, img, QO_PIXEL);
}

}  // namespace

int DizImageCorrelation(double& corr, const DizImg* a, const DizImg* b, double* sumSqA, double* sumSqB) {
  if (const int status = detail::ValidStatus(a)) return status;
  if (const int status = detail::ValidStatus(b)) return status;
  if (CompareDizImagePrototypes(a, b) != 0 || a->channels != 1) return BAD_ARGS;
  if (a->element_type != TYP_REAL32) return NOT_IMPLEMENTED;

  diz::ScratchImage centA(diz::ScratchCloneOf(a)), centB(diz::ScratchCloneOf(a)), product(diz::ScratchCloneOf(a));
  if (diz::FirstScratchFailure(centA, centB, product)) return INTERNAL_ERROR;

  float meanA = 0, meanB = 0, cov = 0, varA = 0, varB = 0;
  DizImg meanImageA{}, meanImageB{};
  WrapScalarWithDizImage(&meanImageA, &meanA, TYP_REAL32);
  WrapScalarWithDizImage(&meanImageB, &meanB, TYP_REAL32);
  if (const int status = MeanOf(a, &meanA); status < 0) return status;
  if (const int status = MeanOf(b, &meanB); status < 0) return status;
  if (const int status = MergeImage(centA.get(), a, &meanImageA, BIOP_DIF); status < 0) return status;
  if (const int status = MergeImage(centB.get(), b, &meanImageB, BIOP_DIF); status < 0) return status;
  if (const int status = MergeImage(product.get(), centA.get(), centB.get(), BIOP_MUL); status < 0) return status;
  if (const int status = MeanOf(product.get(), &cov); status < 0) return status;
  if (const int status = MergeImage(product.get(), centA.get(), centA.get(), BIOP_MUL); status < 0) return status;
  if (const int status = MeanOf(product.get(), &varA); status < 0) return status;
  if (const int status = MergeImage(product.get(), centB.get(), centB.get(), BIOP_MUL); status < 0) return status;
  if (const int status = MeanOf(product.get(), &varB); status < 0) return status;

  const double area = static_cast<double>(a->width) * a->height;
  if (sumSqA != nullptr) *sumSqA = area * varA;
  if (sumSqB != nullptr) *sumSqB = area * varB;
  corr = cov / std::sqrt(static_cast<double>(varA) * varB);
  return NO_ERRORS;
}

}  // namespace ruvo
