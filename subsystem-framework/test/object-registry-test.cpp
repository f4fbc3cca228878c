/*
 * Pins down how a registry that publishes objects by name treats ownership and names. Callers hold
 * the owning pointers and the registry only refers to them, so an entry has two separate states:
 * its name is taken or free, and its object is alive or gone. The single-threaded tests walk names
 * through these states, and the last test makes the same calls from several threads at once and
 * counts unexpected answers.
 */
#include "subsystem-framework/object-registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Named : tbf::Object {
  explicit Named(int v) : value(v) {}
  int value;
};

TEST(ObjectRegistry, FirstRegistrationOfANameWins) {
  tbf::ObjectRegistry registry;
  auto first = std::make_shared<Named>(1);
  auto second = std::make_shared<Named>(2);
  EXPECT_TRUE(registry.registerObject("frame-buffer", first));
  EXPECT_FALSE(registry.registerObject("frame-buffer", second));
  EXPECT_EQ(registry.lookupObject("frame-buffer"), first);
  // The temporary pointer from the lookup above is gone by now, so a count of 1 means `first` is
  // the sole owner again.
  EXPECT_EQ(first.use_count(), 1) << "the registry must not own what it publishes";
}

TEST(ObjectRegistry, AbsentNamesGiveEmptyAndAreNotUnregistered) {
  tbf::ObjectRegistry registry;
  EXPECT_EQ(registry.lookupObject("visualizer"), nullptr);
  EXPECT_FALSE(registry.unregisterObject("visualizer"));
  // Names are compared byte-wise and exactly.
  ASSERT_TRUE(registry.registerObject("vp.shield-controller", std::make_shared<Named>(0)));
  EXPECT_EQ(registry.lookupObject("vp.shield-controller "), nullptr);
  EXPECT_EQ(registry.lookupObject("vp"), nullptr);
}

TEST(ObjectRegistry, DeadObjectKeepsItsNameUntilUnregistered) {
  tbf::ObjectRegistry registry;
  auto object = std::make_shared<Named>(7);
  ASSERT_TRUE(registry.registerObject("output-director", object));
  // This drops the sole owner. The entry stays without an object, so a lookup gives nothing while
  // the name still refuses a new registration.
  object.reset();
  EXPECT_EQ(registry.lookupObject("output-director"), nullptr);
  EXPECT_FALSE(registry.registerObject("output-director", std::make_shared<Named>(8)));
  EXPECT_TRUE(registry.unregisterObject("output-director"));
  EXPECT_FALSE(registry.unregisterObject("output-director"));
  auto replacement = std::make_shared<Named>(9);
  EXPECT_TRUE(registry.registerObject("output-director", replacement));
  EXPECT_EQ(registry.lookupObject("output-director"), replacement);
}

TEST(ObjectRegistry, LiveObjectCanBeUnregisteredAndStaysAlive) {
  tbf::ObjectRegistry registry;
  auto object = std::make_shared<Named>(3);
  ASSERT_TRUE(registry.registerObject("sending-service", object));
  EXPECT_TRUE(registry.unregisterObject("sending-service"));
  EXPECT_EQ(registry.lookupObject("sending-service"), nullptr);
  EXPECT_EQ(object->value, 3);
}

// An empty pointer takes up its name as an object does. A lookup cannot tell this from an absent
// name, but the refused registration and the successful unregistering can.
TEST(ObjectRegistry, EmptyPointerCanBePublished) {
  tbf::ObjectRegistry registry;
  EXPECT_TRUE(registry.registerObject("encp-adapter", nullptr));
  EXPECT_EQ(registry.lookupObject("encp-adapter"), nullptr);
  EXPECT_FALSE(registry.registerObject("encp-adapter", std::make_shared<Named>(1)));
  EXPECT_TRUE(registry.unregisterObject("encp-adapter"));
}

// Readers look up while writers publish and withdraw their own names and owners drop objects; every
// lookup must give either the published object or nothing, never a torn or dangling one.
TEST(ObjectRegistry, ConcurrentLookupsRegistrationsAndReleases) {
  tbf::ObjectRegistry registry;
  auto stable = std::make_shared<Named>(42);
  ASSERT_TRUE(registry.registerObject("stable", stable));

  constexpr int kWriters = 3;
  constexpr int kReaders = 5;
  constexpr int kRounds = 2000;
  std::atomic<int> wrongValues{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while the thread runs; the rest is
    // shared by reference.
    threads.emplace_back([&, w] {
      const std::string name = "writer-" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        auto object = std::make_shared<Named>(w);
        // Names are per writer and each round withdraws its own, so both calls must succeed in
        // every round, even when the object has already died.
        if (!registry.registerObject(name, object)) ++wrongValues;
        if (i % 2 == 0) object.reset();  // dies while still published
        if (!registry.unregisterObject(name)) ++wrongValues;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto found = std::dynamic_pointer_cast<Named>(registry.lookupObject("stable"));
        if (!found || found->value != 42) ++wrongValues;
        for (int w = 0; w < kWriters; ++w) {
          auto other = std::dynamic_pointer_cast<Named>(registry.lookupObject("writer-" + std::to_string(w)));
          // Nothing found is a valid answer here, since the writer may be between rounds. A found
          // object must carry its writer's number.
          if (other && other->value != w) ++wrongValues;
        }
      }
    });
  }
  // The threads use this function's locals by reference, so they must all end before the final
  // checks and before those locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(registry.lookupObject("stable"), stable);
  for (int w = 0; w < kWriters; ++w) EXPECT_FALSE(registry.unregisterObject("writer-" + std::to_string(w)));
}

}  // namespace
