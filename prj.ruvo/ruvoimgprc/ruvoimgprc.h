// The image-processing helper library in one include.
#pragma once

#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/index-maps.h"
#include "ruvoimgprc/local-contrast-enhancer.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/object-detectors.h"
#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/structure-tensor.h"
#include "ruvoimgprc/ruvo-geometry.h"
#include "ruvoimgprc/scoped-dizimg.h"
