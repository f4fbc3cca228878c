// Structure tensors, shadow gradients and shadow edge responses (contracts in feature_tensor.h).
// Every temporary is a scratch image, acquired before the first write to a destination.
#include "nyrrectxt/src/feature_tensor.h"

#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/combine.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/gradients.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/unary.h"

namespace {

// Products, smoothing and centring of StTensor on given gradient images; gx and gy are
// overwritten by their smoothed forms when centred.
int TensorOfGradients(DizImg* const* images, DizImg* gx, DizImg* gy, bool centred, int border, const void* borderValue,
                      double sigmaX, double sigmaY) {
  diz::ScratchImage product(diz::ScratchCloneOf(gx));
  if (centred && product.status()) return product.status();
  DizImg* const pairs[3][2] = {{gx, gx}, {gx, gy}, {gy, gy}};
  for (int i = 0; i < 3; ++i)
    if (const int status = MergeImage(images[i], pairs[i][0], pairs[i][1], BIOP_MUL); status < 0) return status;
  for (int i = 0; i < 3; ++i)
    if (const int status = GaussFilterImage(images[i], images[i], sigmaX, sigmaY, border, borderValue); status < 0)
      return status;
  if (!centred) return NO_ERRORS;
  for (DizImg* g : {gx, gy})
    if (const int status = GaussFilterImage(g, g, sigmaX, sigmaY, border, borderValue); status < 0) return status;
  for (int i = 0; i < 3; ++i) {
    if (const int status = MergeImage(product.get(), pairs[i][0], pairs[i][1], BIOP_MUL); status < 0) return status;
    if (const int status = MergeImage(images[i], images[i], product.get(), BIOP_DIF); status < 0) return status;
  }
  return NO_ERRORS;
}

bool IsUnsignedType(int type) { return type >= TYP_UINT1 && type <= TYP_UINT64; }

// The checks shared by the two shadow functions; 1 when src is empty and nothing is to be done.
int CheckShadowArguments(const DizImg* dx, const DizImg* dy, const DizImg* src) {
  if (dx == nullptr || dy == nullptr || src == nullptr) return BAD_ARGS;
  if (CompareDizImagePrototypes(dx, dy) != 0 || dx->channels != 1) return BAD_ARGS;
  if (src->width < 0 || src->height < 0 || src->channels < 1) return BAD_ARGS;
  if (src->element_type < 0) return src->element_type;
  if (IsUnsignedType(src->element_type)) return BAD_ARGS;
  return src->width == 0 || src->height == 0 ? 1 : NO_ERRORS;
}

// The shadow rule: per pixel the (a, b) pair of the channel with the smallest a^2 + b^2, the
// first on ties. respond(a, b, plane) writes the pair of one one-channel plane.
template <class Respond>
int ShadowMinimum(DizImg* a, DizImg* b, const DizImg* src, Respond&& respond) {
  if (const int checked = CheckShadowArguments(a, b, src); checked != NO_ERRORS) return checked < 0 ? checked : 0;
  // Planes are taken one at a time: the channel copy is the split of the source, one plane held.
  diz::ScratchImage plane(diz::ScratchCloneOf(a)), f(diz::ScratchCloneOf(a)), g(diz::ScratchCloneOf(a)),
      h(diz::ScratchCloneOf(a)), best(diz::ScratchCloneOf(a));
  if (const int status = diz::FirstScratchFailure(plane, f, g, h, best)) return status;
  const int zero = 0;
  for (int p = 0; p < src->channels; ++p) {
    if (const int status = CopyDizImageChannels(plane.get(), src, &zero, &p, 1); status < 0) return status;
    if (p == 0) {
      if (const int status = respond(a, b, plane.get()); status < 0) return status;
      if (const int status = MergeImage(best.get(), a, b, BIOP_SSQ); status < 0) return status;
      continue;
    }
    if (const int status = respond(f.get(), g.get(), plane.get()); status < 0) return status;
    if (const int status = MergeImage(h.get(), f.get(), g.get(), BIOP_SSQ); status < 0) return status;
    // best changes last: all three compare h with the best of the earlier planes.
    const DizImg* const take[3] = {f.get(), g.get(), h.get()};
    DizImg* const into[3] = {a, b, best.get()};
    for (int i = 0; i < 3; ++i)
      if (const int status = CombineImage(into[i], take[i], into[i], h.get(), best.get(), COMBINE_LT); status < 0)
        return status;
  }
  return NO_ERRORS;
}

}  // namespace

int StTensor(DizImg* const* images, const DizImg* src, bool centred, int border, const void* borderValue,
             double sigmaX, double sigmaY) {
  if (images == nullptr || src == nullptr) return BAD_ARGS;
  for (int i = 0; i < 3; ++i)
    if (CompareDizImage3DSizes(images[i], src) != 0 || CompareDizImageTypes(images[i], src) != 0) return BAD_ARGS;
  diz::ScratchImage gx(diz::ScratchCloneOf(src)), gy(diz::ScratchCloneOf(src));
  if (const int status = diz::FirstScratchFailure(gx, gy)) return status;
  if (const int status = GetImageGradient(gx.get(), gy.get(), src, GMO_STRAIGHT_CROSS_DRAFT, border, borderValue);
      status < 0)
    return status;
  return TensorOfGradients(images, gx.get(), gy.get(), centred, border, borderValue, sigmaX, sigmaY);
}

int GetImageShadowGradient(DizImg* dx, DizImg* dy, const DizImg* src, int border, const void* borderValue) {
  return ShadowMinimum(dx, dy, src, [&](DizImg* gx, DizImg* gy, const DizImg* plane) {
    return GetImageGradient(gx, gy, plane, GMO_STRAIGHT_CROSS_DRAFT, border, borderValue);
  });
}

int GetImageShadowStTensor(DizImg* const* images, const DizImg* src, bool centred, int border,
                           const void* borderValue, double sigmaX, double sigmaY) {
  if (images == nullptr || src == nullptr || images[0] == nullptr) return BAD_ARGS;
  if (CompareDizImagePrototypes(images[0], images[1]) != 0 || CompareDizImagePrototypes(images[0], images[2]) != 0)
    return BAD_ARGS;
  if (images[0]->channels != 1 || CompareDizImage2DSizes(images[0], src) != 0 ||
      CompareDizImageTypes(images[0], src) != 0)
    return BAD_ARGS;
  diz::ScratchImage gx(diz::ScratchCloneOf(images[0])), gy(diz::ScratchCloneOf(images[0]));
  if (const int status = diz::FirstScratchFailure(gx, gy)) return status;
  if (const int status = GetImageShadowGradient(gx.get(), gy.get(), src, border, borderValue); status < 0)
    return status;
  return TensorOfGradients(images, gx.get(), gy.get(), centred, border, borderValue, sigmaX, sigmaY);
}

int ComputeShadowEdgeFeatures(DizImg* ex, DizImg* ey, const DizImg* src, double along, double across) {
  return ShadowMinimum(ex, ey, src, [&](DizImg* vertical, DizImg* horizontal, const DizImg* plane) {
    if (const int status = GetImageShadowEdgeResponse(vertical, plane, 1, along, across); status < 0) return status;
    return GetImageShadowEdgeResponse(horizontal, plane, 0, along, across);
  });
}

namespace {

int EdgeResponse(DizImg* dst, const DizImg* src, bool vertical, double along, double across) {
  diz::ScratchImage t(diz::ScratchCloneOf(src));
  if (t.status() || CopyDizImage(t.get(), src) < 0) return INTERNAL_ERROR;
  if (GaussFilterImage(t.get(), t.get(), vertical ? 0.0 : along, vertical ? along : 0.0, BO_SYMMETRIC) < 0)
    return INTERNAL_ERROR;
  if (GetImageGradient(vertical ? dst : nullptr, vertical ? nullptr : dst, t.get(), GMO_STRAIGHT_CROSS_DRAFT,
                       BO_SYMMETRIC) < 0)
    return INTERNAL_ERROR;
  if (OperateImageUnary(dst, dst, UNOP_ABS, 0) < 0) return INTERNAL_ERROR;
  if (GaussFilterImage(dst, dst, vertical ? across : 0.0, vertical ? 0.0 : across, BO_SYMMETRIC) < 0)
    return INTERNAL_ERROR;
  return NO_ERRORS;
}

}  // namespace

int GetImageShadowEdgeResponse(DizImg* dst, const DizImg* src, int direction, double along, double across) {
  if (dst == nullptr || src == nullptr || src->data == nullptr) return BAD_ARGS;
  if (direction != 0 && direction != 1) return BAD_ARGS;
  if (src->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  const bool make = dst->data == nullptr;
  if (make && NewDizImagePrototype(dst, src->width, src->height, 1, TYP_REAL32, src->memory_kind, AO_ALLOCATE) < 0)
    return INTERNAL_ERROR;
  const int status = EdgeResponse(dst, src, direction == 1, along, across);
  // A destination made here is not left to a caller who was told of the failure.
  if (status < 0 && make) FreeDizImage(dst);
  return status;
}
