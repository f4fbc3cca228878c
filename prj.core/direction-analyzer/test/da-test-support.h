// What the direction analyzer tests share: images over test-owned vectors, the settings tree with
// the services an analyzer is given, and a runner for the Python oracles beside the tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "test-support/owned-image.h"
#include "test-support/python-oracle.h"
#include "test-support/settings-tree.h"
#include "test-support/temp-dir.h"

namespace da_test {

// The analyzers log their failures; the tests read them through captures instead.
inline const bool kConsoleQuiet = (mxlog::setConsoleLogEnabled(false), true);

// A solid image whose pixels live in a vector of T.
template <class T>
struct Owned : tro_test::OwnedImage<T> {
  using tro_test::OwnedImage<T>::OwnedImage;
};

inline float PixelOf(const DizImg* image, int x, int y) {
  return reinterpret_cast<const float*>(image->data + static_cast<std::ptrdiff_t>(y) * image->stride)[x];
}

// A configuration tree laid out as the program's: the analyzer's keys under
// "core.direction-analyzer.old-direction-analyzer", the wheel band at the root.
class Settings : public tro_test::SettingsTree {
 public:
  explicit Settings(int frameWidth = 752, int roiTop = 280, int roiBottom = 480) {
    setRoot("core.corrected-frame-width", std::to_string(frameWidth));
    setRoot("core.wheel-roi-y-top", std::to_string(roiTop));
    setRoot("core.wheel-roi-y-bottom", std::to_string(roiBottom));
  }
  Settings& set(const std::string& key, const std::string& value) { return setAt("old-direction-analyzer", key, value); }
  // A key of the facade's subtree (analyzer "") or of one of its analyzers' subtrees.
  Settings& setAt(const std::string& analyzer, const std::string& key, const std::string& value) {
    config().set("core.direction-analyzer." + (analyzer.empty() ? "" : analyzer + ".") + key, value);
    return *this;
  }
  Settings& setRoot(const std::string& key, const std::string& value) {
    config().set(key, value);
    return *this;
  }
  void eraseRoot(const std::string& key) { config().setRecord(key, mxprops::PTree::Record{}); }
  tbf::PSubsystemServices services() const { return servicesOf("old-direction-analyzer"); }
  // The services the facade gives an analyzer, or the facade's own for "".
  tbf::PSubsystemServices servicesOf(const std::string& analyzer) const {
    const tbf::PSubsystemServices facade = SettingsTree::services("direction-analyzer", "direction-analyzer");
    return analyzer.empty() ? facade : facade->getForSubId(analyzer, analyzer);
  }
};

// The output lines of test/<script> run on `input`; empty when /usr/bin/python3 with numpy is not
// there (the caller skips).
inline std::vector<std::string> RunPython(const std::string& script, const std::string& input) {
  return tro_test::RunPythonOracle(script, input);
}

}  // namespace da_test
