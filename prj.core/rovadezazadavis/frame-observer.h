// tro::IFrameObserver: what the debug visualizer hands every rendered view to (the network
// adapter, found in the registry as "encp-adapter"). Called on the visualizer's thread; the images
// are the visualizer's and valid for the call only.
#pragma once

#include "subsystem-framework/image.h"

#include <boost/core/noncopyable.hpp>

namespace tro {

class IFrameObserver : private boost::noncopyable {
 public:
  virtual ~IFrameObserver() = default;
  // `shield` may be empty; `full` empty means there is nothing to show.
  virtual void observeVisualizerFrame(const tbf::PImage& full, const tbf::PImage& shield) = 0;
};

}  // namespace tro
