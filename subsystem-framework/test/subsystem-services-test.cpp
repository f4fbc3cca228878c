/*
 * Checks how services objects are derived from one another over a property tree. Each services
 * object has an id, handles on the shared and on its own configuration and data subtrees, and
 * access to an object registry. Deriving a child extends the id and the own subtrees, while the
 * tree and the registry stay shared with the root. The tests first compare ids, prefixes and
 * origins as plain text, then write through one handle or services object and read through
 * another.
 */
#include "subsystem-framework/subsystem-services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using mxprops::PTree;

struct Shared : tbf::Object {};

// The root services as the start-up builds them: identifier "", configuration on "config", data on
// "data", empty origins and a new registry.
tbf::PSubsystemServices makeRoot(PTree& tree) {
  // Each handle is passed twice because at the root the shared subtree and the own subtree are the
  // same.
  const PTree::Ref config = tree.root("").getSubtree("config");
  const PTree::Ref data = tree.root("").getSubtree("data");
  return std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                          std::make_shared<tbf::ObjectRegistry>());
}

struct HandleView {
  std::string prefix;
  std::string origin;
};

// The expected tables fill this by position, so the order of the fields matters: id, shared and
// own configuration, shared and own data.
struct ServicesView {
  std::string id;
  HandleView rootConfig, myConfig, rootData, myData;
};

template <class Handle>
HandleView viewOf(const Handle& handle) {
  return {handle.getPrefix(), handle.getOrigin()};
}

// For an argument of exactly this interface type, overload resolution prefers this function to the
// template above, which handles the single subtrees.
ServicesView viewOf(const tbf::ISubsystemServices& services) {
  return {services.getMyId(), viewOf(services.getRootConfig()), viewOf(services.getMyConfig()),
          viewOf(services.getRootData()), viewOf(services.getMyData())};
}

void expectView(const ServicesView& actual, const ServicesView& expected) {
  EXPECT_EQ(actual.id, expected.id);
  // Pairs and names run in step, so a mismatch is reported with the handle it belongs to. The
  // checks do not stop at the first failure.
  const std::pair<const HandleView*, const HandleView*> handles[] = {
      {&actual.rootConfig, &expected.rootConfig},
      {&actual.myConfig, &expected.myConfig},
      {&actual.rootData, &expected.rootData},
      {&actual.myData, &expected.myData}};
  const char* names[] = {"root config", "own config", "root data", "own data"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(handles[i].first->prefix, handles[i].second->prefix) << names[i];
    EXPECT_EQ(handles[i].first->origin, handles[i].second->origin) << names[i];
  }
}

// The sub id extends the id and the own data prefix; the config path extends only the own
// configuration prefix. An empty part adds nothing, not even a dot. From id "vp", sub id
// "wheelmodule" with an empty path gives id "vp.wheelmodule" and data "data.vp.wheelmodule", but
// leaves the configuration at "config.core.video-processing". All four handles take the new id as
// their origin.
TEST(SubsystemServices, ChildSubtreesFollowSubIdAndConfigPath) {
  PTree tree;
  const auto root = makeRoot(tree);

  struct Case {
    const char* what;
    tbf::PSubsystemServices services;
    ServicesView expected;
  };
  const auto core = root->getForSubId("", "core");
  const auto vp = core->getForSubId("vp", "video-processing");
  // The check after the loop reads the pipeline row as `cases[2]`, so rows added before it would
  // shift that index.
  const Case cases[] = {
      {"equivalent to the parent", root->getForSubId("", ""),
       {"", {"config", ""}, {"config", ""}, {"data", ""}, {"data", ""}}},
      {"the core", core, {"", {"config", ""}, {"config.core", ""}, {"data", ""}, {"data", ""}}},
      {"the pipeline", vp,
       {"vp", {"config", "vp"}, {"config.core.video-processing", "vp"}, {"data", "vp"}, {"data.vp", "vp"}}},
      {"a pipeline module", vp->getForSubId("shield-controller", "shield-controller"),
       {"vp.shield-controller",
        {"config", "vp.shield-controller"},
        {"config.core.video-processing.shield-controller", "vp.shield-controller"},
        {"data", "vp.shield-controller"},
        {"data.vp.shield-controller", "vp.shield-controller"}}},
      {"settings among the parent's", vp->getForSubId("wheelmodule", ""),
       {"vp.wheelmodule",
        {"config", "vp.wheelmodule"},
        {"config.core.video-processing", "vp.wheelmodule"},
        {"data", "vp.wheelmodule"},
        {"data.vp.wheelmodule", "vp.wheelmodule"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.services, nullptr);
    expectView(viewOf(*c.services), c.expected);
  }
  // The parent is unchanged and every call makes a new object.
  expectView(viewOf(*vp), cases[2].expected);
  // Both temporaries are alive during the comparison, so the second object cannot reuse the first
  // one's address.
  EXPECT_NE(root->getForSubId("", ""), root->getForSubId("", ""));
}

TEST(SubsystemServices, HandlesReachTheSameTree) {
  PTree tree;
  const auto root = makeRoot(tree);
  const auto shield = root->getForSubId("", "core")->getForSubId("vp", "vp")->getForSubId("shield-controller",
                                                                                          "shield-controller");
  // The value is written by its full path from the top of the tree. The child's own configuration
  // prefix is "config.core.vp.shield-controller", so it reads the same node as "cell-size".
  tree.root("config-loader").set("config.core.vp.shield-controller.cell-size", 12);
  EXPECT_EQ(shield->getMyConfig().get<int>("cell-size"), 12);

  // The own data prefix is "data.vp.shield-controller", so both root data handles, which start at
  // "data", need the rest of the path to reach this value.
  shield->getMyData().set("cell-height", 34);
  EXPECT_EQ(root->getRootData().get<int>("vp.shield-controller.cell-height"), 34);
  EXPECT_EQ(shield->getRootData().get<int>("vp.shield-controller.cell-height"), 34);
}

TEST(SubsystemServices, DerivedServicesShareOneRegistry) {
  PTree tree;
  const auto root = makeRoot(tree);
  const auto child = root->getForSubId("vp", "vp")->getForSubId("camera-controller", "camera-controller");
  auto object = std::make_shared<Shared>();

  // The registry takes names as they are given, without adding a prefix, so the child passes its
  // full id and the root finds the object under "vp.camera-controller".
  EXPECT_TRUE(child->registerObject(child->getMyId(), object));
  EXPECT_EQ(root->lookupObject("vp.camera-controller"), object);
  EXPECT_FALSE(root->getForSubId("", "")->registerObject("vp.camera-controller", std::make_shared<Shared>()));
  EXPECT_TRUE(root->unregisterObject("vp.camera-controller"));
  EXPECT_EQ(child->lookupObject("vp.camera-controller"), nullptr);

  // A separate root has a registry of its own.
  PTree otherTree;
  EXPECT_TRUE(makeRoot(otherTree)->registerObject("vp.camera-controller", object));
  EXPECT_EQ(child->lookupObject("vp.camera-controller"), nullptr);
}

// The registry lives as long as any services object derived from its root.
TEST(SubsystemServices, RegistryOutlivesTheRoot) {
  PTree tree;
  auto object = std::make_shared<Shared>();
  // Declared outside the block so that only the child is left when `root` goes away. The object
  // has its own owner in `object`, so a successful lookup shows that the registry itself survived.
  tbf::PSubsystemServices child;
  {
    auto root = makeRoot(tree);
    ASSERT_TRUE(root->registerObject("frame-buffer", object));
    child = root->getForSubId("core", "core");
  }
  EXPECT_EQ(child->lookupObject("frame-buffer"), object);
}

}  // namespace
