/*
 * Fills the tables of creator functions through which the core obtains its parts, putting a
 * concrete class behind each entry. Calling these functions constructs no part: they only store
 * lambdas, and an object comes into being when its creator is invoked. The pipeline's table is
 * built on its own and then nested in the core's. The lambdas capture nothing, so the returned
 * tables depend on no object that could go away before they are used.
 */
#include "rerazud/product-modules.h"

#include <memory>
#include <string>

#include "camera-controller/camera-controller.h"
#include "direction-analyzer/direction-analyzer.h"
#include "height-meter/height-meter.h"
#include "pass-detector/pass-detector-assembly.h"
#include "qelvpsubsystems/classification-subsystem.h"
#include "qelvpsubsystems/slit-recorder.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "qelvpsubsystems/wheel-module.h"
#include "rerazud-networking/encp-adapter.h"
#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/output-director.h"
#include "rerazud-output/videorecorder.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "shield-controller/shield-controller.h"
#include "videosources/video-source-provider.h"
#include "wheel-detectors/assembly/wheel-detectors.h"
#include "wheel-detectors/delayed-bike-detector.h"

namespace tro::rerazud {

RovadezazadaModules productPipelineModules() {
  RovadezazadaModules m;
  m.createShieldController = [] { return std::make_shared<shieldcontroller::ShieldController>(); };
  m.createCameraController = [] { return std::make_shared<CameraController>(); };
  // The detectors are made in the same call and handed over as a unique_ptr, so two wheel modules
  // never share one set.
  m.createWheelModule = [] { return std::make_shared<WheelModule>(std::make_unique<WheelDetectors>()); };
  m.createWheelIntegrator = [] { return std::make_shared<wi::WheelIntegrator>(); };
  m.createClassificationSubsystem = [] { return std::make_shared<ClassificationSubsystem>(); };
  m.createSlitRecorder = [] { return std::make_shared<SlitRecorder>(); };
  m.createPassDetectorAssembly = [] { return passdetector::PassDetectorAssembly::create(); };
  m.createHeightMeter = [](const std::string& type) { return heightmeter::createHeightMeter(type); };
  m.createDirectionAnalyzer = [] { return std::make_shared<diranalyzer::DirectionAnalyzer>(); };
  m.createBikeDetector = [] { return std::make_shared<DelayedBikeDetector>(); };
  return m;
}

CoreModules productCoreModules() {
  CoreModules m;
  m.pipeline = productPipelineModules();
  m.createOutputDirector = [] { return std::make_shared<OutputDirector>(); };
  m.createEncpAdapter = [] { return std::make_shared<EncpAdapter>(); };
  // The return type is spelled out because the branches return shared pointers to different
  // classes, from which a lambda cannot deduce one common type.
  m.createVideoRecorder = [](RecorderKind kind) -> std::shared_ptr<IVideoRecorder> {
    switch (kind) {
      case RecorderKind::empty:
        return std::make_shared<EmptyVideoRecorder>();
      case RecorderKind::plain:
        return std::make_shared<VideoRecorder>();
      case RecorderKind::buffered:
        return std::make_shared<BufferedVideoRecorder>();
    }
    // Reached only by a value outside the three enumerators; a new recorder kind without its own
    // case would also end here and give a null recorder.
    return nullptr;
  };
  m.createVisualizer = [] { return createRovadezazadaVisualizer(); };
  m.createVideoSourceProvider = [] { return std::make_unique<CoreVideoSourceProviderOf<VideoSourceProvider>>(); };
  return m;
}

}  // namespace tro::rerazud
