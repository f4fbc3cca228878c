// The fan-out of pass and vehicle events: registration as a table, calls in registration order
// with the emitter's own argument, the TRACE lines of every emitter, a throwing listener, and the
// phantom vehicle.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rovadezazada/event-sources.h"
#include "test-support/log-capture.h"
#include "vehicle-test-support.h"

namespace rovadezazada_events_test {

// Outside the anonymous namespace, so that its type name carries no local mark.
class NamedListener : public tro::IPassEventListener {
 public:
  void processEnter() override {}
  void processExit() override {}
};

}  // namespace rovadezazada_events_test

namespace {

// Writes every call into a journal shared by all listeners of a test: "<name>.<event>".
class JournalListener : public tro::IPassEventListener, public tro::IVehicleEventListener {
 public:
  // The journal is borrowed, so it must outlive the listener. Sharing one journal is what makes
  // the order of calls across listeners visible.
  JournalListener(std::string name, std::vector<std::string>* journal) : name_(std::move(name)), journal_(journal) {}

  void processEnter() override { note("enter"); }
  void processExit() override { note("exit"); }
  // Only the address is kept, so that a test can check that the emitter passed on its caller's
  // object. It must not be dereferenced once that object is gone.
  void processVehicleEnter(const std::string& uuid) override {
    note("vehicleEnter");
    uuid_ = &uuid;
  }
  void processVehicleExit(const tro::DizVehicle& vehicle) override {
    note("vehicleExit");
    // The throw comes after the note and before the address is stored: the journal shows the call,
    // while exit() keeps its earlier value.
    if (throwOnExit_) throw std::runtime_error("listener failed");
    exit_ = &vehicle;
  }
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    note("vehicleResult");
    result_ = &vehicles;
    // The copy can still be read after the emission, when a list built for that one call may no
    // longer exist; the address serves only for identity checks.
    resultCopy_ = vehicles;
  }

  void throwOnExit() { throwOnExit_ = true; }
  const std::string* uuid() const { return uuid_; }
  const tro::DizVehicle* exit() const { return exit_; }
  const std::vector<tro::Vehicle>* result() const { return result_; }
  const std::vector<tro::Vehicle>& resultCopy() const { return resultCopy_; }

 private:
  void note(const char* event) { journal_->push_back(name_ + "." + event); }

  std::string name_;
  std::vector<std::string>* journal_;
  bool throwOnExit_ = false;
  const std::string* uuid_ = nullptr;
  const tro::DizVehicle* exit_ = nullptr;
  const std::vector<tro::Vehicle>* result_ = nullptr;
  std::vector<tro::Vehicle> resultCopy_;
};

// The mangled names the TRACE lines carry: a type of an anonymous namespace, and a named one.
constexpr const char* kJournalListenerName = "N12_GLOBAL__N_115JournalListenerE";
// In these names a number gives the length of the identifier after it: 24 characters for the
// namespace, 13 for the class. Renaming either one means changing the number as well.
constexpr const char* kNamedListenerName = "N24rovadezazada_events_test13NamedListenerE";

// Each row runs its additions and removals on a fresh source, checks the answer of every step, and
// then reads the resulting list from the order of calls in a single emission.
TEST(MulticastSource, AddAndRemove) {
  struct Step {
    char op;        // '+' add, '-' remove
    int listener;   // 0..2, or -1 for null
    bool answer;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Listener names and events joined by single spaces; an empty string means that nobody was
    // called.
    const char* order;  // of the calls of one emission
  } const cases[] = {
      {"twice", {{'+', 0, true}, {'+', 0, false}}, "a.enter"},
      {"null", {{'+', -1, false}, {'-', -1, false}, {'+', 1, true}}, "b.enter"},
      {"never added", {{'+', 0, true}, {'-', 1, false}}, "a.enter"},
      {"middle of three", {{'+', 0, true}, {'+', 1, true}, {'+', 2, true}, {'-', 1, true}}, "a.enter c.enter"},
      {"removed twice", {{'+', 2, true}, {'+', 0, true}, {'-', 2, true}, {'-', 2, false}}, "a.enter"},
      {"added again goes last", {{'+', 0, true}, {'+', 1, true}, {'-', 0, true}, {'+', 0, true}}, "b.enter a.enter"},
      {"none", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> journal;
    // The array index is the number used in the steps: 0 is "a", 1 is "b" and 2 is "c".
    JournalListener listeners[] = {{"a", &journal}, {"b", &journal}, {"c", &journal}};
    tro::MulticastPassEventSource source;
    for (const Step& step : c.steps) {
      tro::IPassEventListener* listener = step.listener < 0 ? nullptr : &listeners[step.listener];
      EXPECT_EQ(step.op == '+' ? source.addConsumer(listener) : source.removeConsumer(listener), step.answer)
          << step.op << step.listener;
    }
    source.emitEnter();
    std::string order;
    // For the row that adds a listener again, the steps add a, add b, remove a, add a leave b
    // before a, so the text becomes "b.enter a.enter".
    for (const std::string& call : journal) order += (order.empty() ? "" : " ") + call;
    EXPECT_EQ(order, c.order);
  }
}

TEST(MulticastSource, EveryEmitterCallsInRegistrationOrderWithItsOwnArgument) {
  std::vector<std::string> journal;
  JournalListener a("a", &journal);
  JournalListener b("b", &journal);
  tro::MulticastPassEventSource passes;
  tro::MulticastVehicleEventSource vehicles;
  // Registering b before a makes registration order differ from both name and declaration order,
  // so a source that sorted its listeners by either would fail.
  for (JournalListener* listener : {&b, &a}) {
    ASSERT_TRUE(passes.addConsumer(listener));
    ASSERT_TRUE(vehicles.addConsumer(listener));
  }
  const std::string uuid = "3e1a";
  const tro::DizVehicle exit{"3e1a", 2, 2, true, std::nullopt};
  const std::vector<tro::Vehicle> result(2);
  passes.emitEnter();
  vehicles.emitVehicleEnter(uuid);
  passes.emitExit();
  vehicles.emitVehicleExit(exit);
  vehicles.emitVehicleResult(result);
  EXPECT_EQ(journal, (std::vector<std::string>{"b.enter", "a.enter", "b.vehicleEnter", "a.vehicleEnter", "b.exit",
                                               "a.exit", "b.vehicleExit", "a.vehicleExit", "b.vehicleResult",
                                               "a.vehicleResult"}));
  // Comparing addresses rather than values proves that both listeners got the caller's own object
  // and not a copy.
  for (const JournalListener* listener : {&a, &b}) {
    EXPECT_EQ(listener->uuid(), &uuid);
    EXPECT_EQ(listener->exit(), &exit);
    EXPECT_EQ(listener->result(), &result);
  }
}

TEST(MulticastSource, TraceLinesOfEveryEmitter) {
  std::vector<std::string> journal;
  JournalListener journalListener("a", &journal);
  rovadezazada_events_test::NamedListener named;
  const tro::Vehicle vehicle;
  // `emit` is a plain function pointer, which the lambdas convert to because they capture nothing.
  // It is handed both sources and uses the one its row is about. The phantom row expects the text
  // of emitVehicleResult, since the phantom goes out through that emitter.
  struct Case {
    const char* emitter;
    bool pass;
    void (*emit)(tro::MulticastPassEventSource&, tro::MulticastVehicleEventSource&, const tro::Vehicle&);
  } const cases[] = {
      {"MulticastPassEventSource::emitEnter", true, [](auto& p, auto&, const auto&) { p.emitEnter(); }},
      {"MulticastPassEventSource::emitExit", true, [](auto& p, auto&, const auto&) { p.emitExit(); }},
      {"MulticastVehicleEventSource::emitVehicleEnter", false,
       [](auto&, auto& v, const auto&) { v.emitVehicleEnter("u"); }},
      {"MulticastVehicleEventSource::emitVehicleExit", false,
       [](auto&, auto& v, const auto&) { v.emitVehicleExit(tro::DizVehicle()); }},
      {"MulticastVehicleEventSource::emitVehicleResult", false,
       [](auto&, auto& v, const auto& record) { v.emitVehicleResult({record}); }},
      {"MulticastVehicleEventSource::emitVehicleResult", false,
       [](auto&, auto& v, const auto& record) { v.emitPhantomVehicle(record); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emitter);
    // Without listeners the start line is still expected, and nothing after it.
    for (const bool withListeners : {false, true}) {
      tro::MulticastPassEventSource passes;
      tro::MulticastVehicleEventSource vehicles;
      std::vector<std::string> expected = {std::string(c.emitter) + " start"};
      if (withListeners) {
        // NamedListener implements only the pass interface, so it can join only the pass source.
        // It is added before the journal listener, and the expected lines follow that order.
        if (c.pass) {
          passes.addConsumer(&named);
          expected.push_back(std::string(c.emitter) + " consumer " + kNamedListenerName + " finished");
        }
        passes.addConsumer(&journalListener);
        vehicles.addConsumer(&journalListener);
        expected.push_back(std::string(c.emitter) + " consumer " + kJournalListenerName + " finished");
      }
      // The capture begins after the registrations, so only what the emission logs is compared.
      const tro_test::ScopedLogCapture capture("rovadezazada");
      c.emit(passes, vehicles, vehicle);
      EXPECT_EQ(capture.messages(mxlog::TRACE), expected);
      // The total of records at any priority equals the number of TRACE lines, so an extra message
      // at another level would fail the test.
      EXPECT_EQ(capture.records().size(), expected.size());
    }
  }
}

TEST(MulticastSource, AThrowingListenerStopsTheEmission) {
  std::vector<std::string> journal;
  JournalListener a("a", &journal);
  JournalListener b("b", &journal);
  JournalListener c("c", &journal);
  // The thrower sits in the middle, so the test sees both sides: a is served before it and c is
  // not reached.
  b.throwOnExit();
  tro::MulticastVehicleEventSource source;
  for (JournalListener* listener : {&a, &b, &c}) source.addConsumer(listener);
  const tro_test::ScopedLogCapture capture("rovadezazada");
  EXPECT_THROW(source.emitVehicleExit(tro::DizVehicle()), std::runtime_error);
  EXPECT_EQ(journal, (std::vector<std::string>{"a.vehicleExit", "b.vehicleExit"}));
  EXPECT_EQ(c.exit(), nullptr);
  // The finished line is written after a listener returns, so there is one for a and none for b,
  // whose call is nevertheless in the journal.
  EXPECT_EQ(capture.messages(mxlog::TRACE),
            (std::vector<std::string>{
                "MulticastVehicleEventSource::emitVehicleExit start",
                std::string("MulticastVehicleEventSource::emitVehicleExit consumer ") + kJournalListenerName +
                    " finished"}));
  // The list is unchanged: the next emission reaches everyone up to the thrower again.
  journal.clear();
  // The listener throws on vehicle exit only, so this enter gets past b and shows that c is still
  // registered.
  source.emitVehicleEnter("next");
  EXPECT_EQ(journal, (std::vector<std::string>{"a.vehicleEnter", "b.vehicleEnter", "c.vehicleEnter"}));
}

TEST(MulticastSource, PhantomVehicle) {
  rovadezazada_test::RandomVehicles random(3);
  tro::Vehicle measured = random.next();
  // These four fields get values other than the phantom's -1, -1, 0 and 0, so the test can tell
  // that they were overwritten.
  measured.type = 4;
  measured.wheels = 3;
  measured.enterDir = 2;
  measured.exitDir = 1;
  // The default vehicle and the measured one go through the same checks.
  for (const tro::Vehicle& source : {tro::Vehicle(), measured}) {
    std::vector<std::string> journal;
    JournalListener a("a", &journal);
    JournalListener b("b", &journal);
    tro::MulticastVehicleEventSource events;
    events.addConsumer(&a);
    events.addConsumer(&b);
    // Taken before the emission, to show afterwards that the phantom was made on a copy.
    const auto before = rovadezazada_test::FieldTexts(source);
    events.emitPhantomVehicle(source);
    EXPECT_EQ(journal, (std::vector<std::string>{"a.vehicleResult", "b.vehicleResult"}));
    // The expected phantom is the source with four fields replaced: type and wheels become -1,
    // both directions 0. The other measurements must come through unchanged.
    tro::Vehicle expected = source;
    expected.type = -1;
    expected.wheels = -1;
    expected.enterDir = 0;
    expected.exitDir = 0;
    for (const JournalListener* listener : {&a, &b}) {
      ASSERT_EQ(listener->resultCopy().size(), 1u);
      EXPECT_EQ(rovadezazada_test::FieldTexts(listener->resultCopy().front()),
                rovadezazada_test::FieldTexts(expected));
    }
    EXPECT_EQ(rovadezazada_test::FieldTexts(source), before) << "the caller's vehicle stays";
  }
}

}  // namespace
