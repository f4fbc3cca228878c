// The image operations in one include.
#ifndef NYRIMGPRC_NYRIMGPRC_H
#define NYRIMGPRC_NYRIMGPRC_H

#include "nyrimgprc/apply.h"
#include "nyrimgprc/binarize.h"
#include "nyrimgprc/blend.h"
#include "nyrimgprc/bounds.h"
#include "nyrimgprc/canny.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/combine.h"
#include "nyrimgprc/components.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/gradients.h"
#include "nyrimgprc/integrate.h"
#include "nyrimgprc/laplacian.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/remap.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/unary.h"
#include "nyrimgprc/warp.h"

#endif  // NYRIMGPRC_NYRIMGPRC_H
