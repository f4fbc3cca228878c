// The product's bill of modules: the one place where the recognition program names the real
// classes behind the interfaces that the pipeline (and, through it, the core) is built from.
// Tests build the same pipeline from scripted doubles instead; the program builds it from this.
//
// productPipelineModules(): every creator of tro::RovadezazadaModules gives a new, uninitialised
// module of the product: the shield controller, the camera controller, the wheel module over the
// wheel detectors assembly, the wheel integrator, the classification subsystem, the slit recorder,
// the pass detector assembly from its factory, the height meter of the named type (the factory's
// own ERROR and an empty pointer for a type it does not know), the direction analyzer and the
// delayed bike detector. The background modeler is left to the pipeline, which picks it from its
// own settings. The record holds no state: every call of a creator makes a new module.
//
// productCoreModules(): the pipeline's record above and the core's own modules: the output
// director, the network adapter, the wheel-camera recorder of the kind asked for (the empty one,
// the plain one or the one fed through the frame buffer), the video source provider (camera or
// recorded movie, as the settings say). The product has no debug visualizer yet: its creator
// answers nothing, so an enabled visualizer is reported as one that cannot be made and the core
// runs without. The reconnect sleep is left to the core's own wait, which a terminate request
// ends at once.
#pragma once

#include "rerazud/core.h"
#include "rovadezazada/rovadezazada.h"

namespace tro::rerazud {

RovadezazadaModules productPipelineModules();
CoreModules productCoreModules();

}  // namespace tro::rerazud
