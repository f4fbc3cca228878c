/*
 * Checks the init contract of the module base class with two small modules, one that reads a
 * setting and one whose flag the test raises by hand. The init tests wrap a property tree in root
 * services, derive child services from them and compare status codes with the state the module
 * kept.
 */
#include "subsystem-framework/abstract-subsystem.h"

#include "mxlog/mxlog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using mxprops::PTree;

tbf::PSubsystemServices makeServicesRoot(PTree& tree) {
  const PTree::Ref config = tree.root("").getSubtree("config");
  const PTree::Ref data = tree.root("").getSubtree("data");
  return std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                          std::make_shared<tbf::ObjectRegistry>());
}

// A module following the subsystem contract: base init through the guarded call, then its settings.
class CountingModule : public tbf::AbstractSubsystem {
public:
  int init(const tbf::PSubsystemServices& ss) override {
    // A non-zero base status ends init here, which is why a repeated init returns -4 and leaves
    // limit_ alone.
    QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
    try {
      limit_ = services().getMyConfig().get<int>("limit");
    } catch (const mxprops::PropsError&) {
      return -1;
    }
    // Raised only after the setting was read, so a failed init can be tried again.
    initialized = true;
    return 0;
  }
  bool isInitialized() const { return initialized; }
  int limit() const { return limit_; }

private:
  int limit_ = 0;
};

class BareModule : public tbf::AbstractSubsystem {
public:
  void markInitialized() { initialized = true; }
};

TEST(AbstractSubsystem, BaseInitSucceedsUntilInitializedIsSet) {
  PTree tree;
  const auto root = makeServicesRoot(tree);
  BareModule module;
  EXPECT_EQ(module.init(root), 0);
  const auto core = root->getForSubId("", "core");
  EXPECT_EQ(module.init(core), 0);
  EXPECT_EQ(&module.services(), core.get()) << "a second base init replaces the services";
  module.markInitialized();
  // The call offers root while core is stored, so an unchanged address proves that the refused
  // init stored nothing.
  EXPECT_EQ(module.init(root), -4);
  EXPECT_EQ(&module.services(), core.get());
}

TEST(AbstractSubsystem, DerivedInitOnlyOnceAfterSuccess) {
  PTree tree;
  const auto root = makeServicesRoot(tree);
  const auto services = root->getForSubId("counter", "counter");
  CountingModule module;

  EXPECT_EQ(module.init(services), -1) << "the setting is missing";
  EXPECT_FALSE(module.isInitialized());

  // The services were made before this value existed; their handles read the tree at the time of
  // the call.
  tree.root("config-loader").set("config.counter.limit", 5);
  EXPECT_EQ(module.init(services), 0);
  EXPECT_TRUE(module.isInitialized());
  EXPECT_EQ(module.limit(), 5);

  tree.root("config-loader").set("config.counter.limit", 9);
  EXPECT_EQ(module.init(services), -4);
  EXPECT_EQ(module.limit(), 5);
}

TEST(AbstractSubsystem, BaseVariablesAreNotSupported) {
  BareModule module;
  EXPECT_EQ(module.setVariable("gain", "3"), -1);
  EXPECT_FALSE(module.getVariable("gain").has_value());
}

}  // namespace
