// The checks and the overlap decision of the linear transform frame.
#include "nyrimgprc/src/conversion/lintransform-frame.h"

namespace nyrimgprc::lintransform {
namespace {

bool SameGeometry(const DizImg& a, const DizImg& b, bool channel_mix) {
  if (a.width != b.width || a.height != b.height || a.memory_kind != b.memory_kind) return false;
  return channel_mix || (a.channels == b.channels && a.extra == b.extra);
}

bool IsEmptyImage(const DizImg& image) { return image.width == 0 || image.height == 0 || image.channels == 0; }

}  // namespace

int PrepareSource(DizImg* dst, const DizImg* src, const FramePolicy& policy, diz::ScratchImage& copy,
                  const DizImg** source) {
  if (const int status = AssureDizImageIsValid(dst)) return status;
  if (const int status = AssureDizImageIsValid(src)) return status;
  if (!SameGeometry(*dst, *src, policy.channel_mix)) return BAD_ARGS;
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, dst, src)) return status;
  // A copy would be refused for other memory kinds with the same -3, so testing first changes
  // no status and saves the allocation.
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  // Only empty headers over the same pixels get this far (the overlap report fails on any other
  // empty image); with the channel mix one of the two may still hold channels.
  if (IsEmptyImage(*dst) || IsEmptyImage(*src)) return INTERNAL_ERROR;
  const bool direct = (relation & TO_TOP_DOWN) != 0;
  const bool starts_within = (relation & TO_ROWS_APART) == 0;
  const bool needs_copy = !direct || ((policy.wider_destination || policy.channel_mix) && starts_within);
  *source = src;
  if (needs_copy) {
    if (const int status = copy.AllocateLike(src)) return status;
    if (CopyDizImage(copy.get(), src) != NO_ERRORS) return INTERNAL_ERROR;
    *source = copy.get();
  }
  return NO_ERRORS;
}

}  // namespace nyrimgprc::lintransform
