// Saves images, objects and settings dumps through an output director in a loop until it is
// killed, for the crash test of the saved files. Every save of one kind has the same content, so
// the test can tell a whole file from a torn one by comparing them.
//   output-director-kill-child DIR
// Output goes to DIR/output_dir/kill/; "ready" is printed once the first round is queued.
//   output-director-kill-child DIR snapshot
// Takes one stopwatch snapshot before anything else in the process was timed, prints its path and
// ends after it has been written.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <json/value.h>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "rerazud-output/output-director.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "subsystem-framework/image.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"

namespace {

tbf::PImage gradient(int type) {
  DizImg image{};
  if (NewDizImagePrototype(&image, 64, 48, 1, type) != NO_ERRORS) return nullptr;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const int value = 3 * x + 2 * y;
      if (type == TYP_UINT8) image.data[y * image.stride + x] = static_cast<std::uint8_t>(value);
      else reinterpret_cast<std::uint16_t*>(image.data + y * image.stride)[x] = static_cast<std::uint16_t>(value * 211);
    }
  tbf::PImage shared = tbf::Image::createByCopy(&image);
  FreeDizImage(&image);
  return shared;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const bool snapshotOnly = argc == 3 && std::string(argv[2]) == "snapshot";
  const std::string dir = argv[1];
  if (::chdir(dir.c_str()) != 0) return 3;
  mxlog::setConsoleLogEnabled(false);
  const tro_test::SettingsTree tree("");
  const mxprops::PTree::Ref config = tree.config();
  output_director_test::setChildDirectorSettings(config, dir);
  config.set("core.output.filename-prefix-override", std::string("kill"));
  config.set("core.output.record-nyrstopwatch-snapshots", snapshotOnly);
  auto director = std::make_unique<tro::OutputDirector>();
  if (director->init(tree.services("output-director", "output")) != 0) return 4;
  if (snapshotOnly) {
    const std::string path = director->takeNyrstopwatchSnapshot();
    director.reset();
    std::printf("%s\n", path.c_str());
    return 0;
  }
  const tbf::PImage grey = gradient(TYP_UINT8);
  const tbf::PImage deep = gradient(TYP_UINT16);
  Json::Value object(Json::objectValue);
  object["what"] = "kill-test";
  object["n"] = 1;
  for (int round = 0;; ++round) {
    director->saveImage(grey, "grey", "");
    director->saveImage(deep, "deep", "");
    director->saveObject(object, "object", "");
    director->takeSettingsSnapshot();
    if (round == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
