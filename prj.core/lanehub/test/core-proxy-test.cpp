// The core proxy against core-sim (a real process with the core's rules), against small ENCP
// servers in this process where a core must misbehave in a way core-sim does not, and against a
// raw socket that answers garbage.
#include "lanehub/core-proxy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "lanehub/test/core-sim-process.h"
#include "test-support/loopback.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"

namespace core_interface {
namespace {

using lanehub_test::encpGet;
using lanehub_test::encpSet;
using lanehub_test::encpSetInSession;
using lanehub_test::ScopedLogCapture;
using lanehub_test::startCoreSim;

// Prints with no indentation and no line breaks between elements, so a test can compare a whole
// element, children included, with one literal string.
std::string text(pugi::xml_node element) {
  std::ostringstream out;
  element.print(out, "", pugi::format_raw);
  return out.str();
}

// The element is created as "x", yet the tests expect text starting with "<core": the proxy
// renames the node it is given. The handle refers to a node inside the local document, so the text
// is taken before that document goes out of scope.
std::string coreDescription(const Core& core) {
  pugi::xml_document document;
  pugi::xml_node node = document.append_child("x");
  core.thread_safe_get_xml_description(node);
  return text(node);
}

// The description with the poll time replaced by "T", after checking that it is one.
std::string descriptionWithoutTime(const Core& core) {
  const std::string full = coreDescription(core);
  // Matches eight digits, a T, six digits and an optional six-digit fraction, such as
  // updated="20240131T120000.123456". The "never" of an unpolled core does not match, so this
  // helper fails the test for a core that has not been polled.
  static const std::regex updated(R"re( updated="\d{8}T\d{6}(\.\d{6})?")re");
  EXPECT_TRUE(std::regex_search(full, updated)) << full;
  return std::regex_replace(full, updated, " updated=\"T\"");
}

std::string collected(const Core& core) {
  pugi::xml_document document;
  // collect() both adds its element to the given document and returns it; the check below ties the
  // two together, so a caller may use either.
  const pugi::xml_node element = core.collect(document);
  EXPECT_EQ(element, document.first_child());
  return text(element);
}

// The test helpers hand ports around as int, hence the cast. No account is given, so sets made
// through this core use the default one in CoreAddress, which is the user loginLine() expects.
Core coreAt(int port, Core::Role role = Core::LEFT) {
  return Core(role, CoreAddress{"127.0.0.1", static_cast<std::uint16_t>(port)});
}

std::string where(int port) { return "127.0.0.1:" + std::to_string(port); }

// Log lines with a login's session tag, which differs from run to run, written as "*".
std::vector<std::string> tagsMasked(std::vector<std::string> lines) {
  // Group 1 keeps the line up to the session tag and "$1*" puts a star in place of the six
  // characters. Lines of another form, errors included, pass through unchanged.
  static const std::regex tag(R"re(^(INFO Logged in to .* session )[A-Za-z0-9]{6}$)re");
  for (std::string& line : lines) line = std::regex_replace(line, tag, "$1*");
  return lines;
}

// The login line in its masked form: compare it with the output of tagsMasked(), not with raw log
// lines.
std::string loginLine(int port, const char* role = "left") {
  return std::string("INFO Logged in to the ") + role + " core at " + where(port) + " as 'ruvo', session *";
}

// A small ENCP server in this process, for cores that misbehave in ways core-sim does not; it has
// the core account the proxy's sets log in to.
class InProcessCore {
 public:
  // The ENCP server functions work on state shared by the whole process, so it is reset here as
  // well as in the destructor; variables or users from an earlier test would otherwise show up in
  // this one. For the same reason two of these objects must not be alive at once. Tests register
  // their variables between construction and start().
  InProcessCore() {
    encp::encpServerResetForTests();
    encp::encpServerAddUser("ruvo", "wexo", 10);
  }
  ~InProcessCore() { encp::encpServerResetForTests(); }
  // A copy's destructor would reset the server while the other object still relies on it.
  InProcessCore(const InProcessCore&) = delete;
  InProcessCore& operator=(const InProcessCore&) = delete;
  // Returns the bound port, or 0 when no attempt succeeded; callers assert that it is not 0 before
  // using it.
  int start() {
    encp::encpSetBindAddress("127.0.0.1");
    // Another process can take a free port between its discovery and the bind, so a failed start
    // is retried with a newly picked port, up to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int port = tro_test::freePort();
      if (encp::encpStartServer(static_cast<std::uint16_t>(port)) == 0) return port;
    }
    return 0;
  }
};

// A setter for a virtual variable that turns down whatever is written. The client sees its nonzero
// return as RES_INVALID_VALUE.
int refuse(const char*, const char*, void*) { return 1; }

// Answers every connection with the same bytes, after reading the request.
class RawAnswerer {
 public:
  // The thread starts in the constructor body, once the members it uses are initialised. It
  // captures this, so the object has to stay in place until the destructor has joined it.
  explicit RawAnswerer(std::string answer) : listen_(tro_test::listeningSocket()), answer_(std::move(answer)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        // Waiting at most 20 ms at a time lets the loop look at stop_ again even when nobody
        // connects; a blocking accept() would hang the destructor's join.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) continue;
        // The request is read before answering because closing a socket with unread input can
        // reset the connection, and the peer could then lose the answer.
        tro_test::readToEnd(fd, 1000);
        tro_test::sendAll(fd, answer_);
        ::close(fd);
      }
    });
  }
  ~RawAnswerer() {
    // The order matters: the flag ends the loop, the join waits for the thread's last use of the
    // socket, and then the socket can be closed. Destroying a thread that is still joinable would
    // terminate the process.
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  RawAnswerer(const RawAnswerer&) = delete;
  RawAnswerer& operator=(const RawAnswerer&) = delete;
  int port() const { return tro_test::portOf(listen_); }

 private:
  int listen_;
  std::string answer_;
  // Written by the destroying thread while the worker reads it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CoreProxy, RoleAndModeTexts) {
  // The values are plain ints so that numbers just outside the enum, here 0 and 3, can be cast and
  // tried too. The function and the stream operator must give the same text for them.
  const std::pair<int, const char*> roles[] = {
      {1, "left"}, {2, "right"}, {0, "unknown_core_role"}, {3, "unknown_core_role"}};
  for (const auto& [value, name] : roles) {
    EXPECT_STREQ(Core::role_to_str(static_cast<Core::Role>(value)), name);
    std::ostringstream out;
    out << static_cast<Core::Role>(value);
    EXPECT_EQ(out.str(), name);
  }
  const std::pair<int, const char*> modes[] = {
      {1, "sleep"}, {2, "standby"}, {3, "active"}, {0, "unknown_core_mode"}, {4, "unknown_core_mode"}};
  for (const auto& [value, name] : modes) {
    EXPECT_STREQ(CoreState::mode_to_str(static_cast<CoreState::Mode>(value)), name);
    std::ostringstream out;
    out << static_cast<CoreState::Mode>(value);
    EXPECT_EQ(out.str(), name);
  }
}

TEST(CoreProxy, BeforeTheFirstPollNothingIsKnown) {
  // No poll or request is made in this test, so nothing connects to port 1.
  const Core core(Core::RIGHT, CoreAddress{"127.0.0.1", 1});
  EXPECT_EQ(coreDescription(core), R"(<core role="right" address="127.0.0.1:1" status="unknown" updated="never"/>)");
  // An unpolled core reports importance 0, unlike one that was polled and found down, which
  // reports 3, "critical".
  EXPECT_EQ(collected(core), R"(<entity name="right" importance="0" importance_text="none"/>)");
  CoreState state;
  // A marker value: when there is no cached state the call returns false and must leave the
  // caller's struct alone.
  state.main_monitor = "untouched";
  EXPECT_FALSE(core.thread_safe_get_cached_state(state));
  EXPECT_EQ(state.main_monitor, "untouched");
  const CoreState fresh;
  EXPECT_FALSE(fresh.up);
  EXPECT_EQ(fresh.mode, CoreState::SLEEP);
}

TEST(CoreProxy, ACoreThatDoesNotAnswerIsDownAfterOneFailedReadPerPoll) {
  ScopedLogCapture log("core_interface");
  // Nothing is listening on this port, so connecting to it fails.
  const int port = tro_test::freePort();
  Core core = coreAt(port);
  core.update_state();
  core.update_state();
  const std::string failed = "ERROR Failed to get encp var \"enabled\" from " + where(port) + ": " +
                             encp::encpErrorMessage(encp::ENCP_CONNECTION_PROBLEM) + " (-4)";
  // Two polls give two lines, both about "enabled": the first failed read ends a poll, and the
  // other variables are not tried.
  EXPECT_EQ(log.take(), (std::vector<std::string>{failed, failed}));
  EXPECT_EQ(descriptionWithoutTime(core),
            "<core role=\"left\" address=\"" + where(port) + "\" status=\"down\" updated=\"T\"/>");
  EXPECT_EQ(collected(core), R"(<entity name="left" importance="3" importance_text="critical" state="down"/>)");
  CoreState state;
  // A failed poll still counts as a poll: there is now a cached state, and it says down.
  ASSERT_TRUE(core.thread_safe_get_cached_state(state));
  EXPECT_FALSE(state.up);
  // A time that cannot be read comes back as 0.
  EXPECT_EQ(core.get_current_time(), 0);
}

TEST(CoreProxy, AnUpCoreIsDescribedAndContributesItsOwnMonitor) {
  ScopedLogCapture log("core_interface");
  int port = 0;
  auto sim = startCoreSim(port, {"--mode", "active"});
  ASSERT_TRUE(sim);
  Core core = coreAt(port);
  core.update_state();
  // A poll that succeeds logs nothing.
  EXPECT_EQ(log.take(), std::vector<std::string>{});
  CoreState state;
  ASSERT_TRUE(core.thread_safe_get_cached_state(state));
  EXPECT_TRUE(state.up);
  EXPECT_EQ(state.mode, CoreState::ACTIVE);
  EXPECT_TRUE(state.ready);
  EXPECT_FALSE(state.pass_in_progress);
  EXPECT_EQ(state.camera_serial_number, "SIM-pre-left");
  // The cached monitor must be the very text the core serves, which is read here separately from
  // the proxy.
  EXPECT_EQ(state.main_monitor, encpGet(port, "mainMonitor").value);

  EXPECT_EQ(descriptionWithoutTime(core), "<core role=\"left\" address=\"" + where(port) +
                                              "\" status=\"up\" mode=\"active\" camera_serial_number=\"SIM-pre-left\""
                                              " updated=\"T\"/>");
  // The core's report, as core-sim's monitor writes it, under the role's name.
  EXPECT_EQ(collected(core), R"(<entity name="left" importance="0" importance_text="none">)"
                             R"(<entity name="core-sim" importance="0" importance_text="none" state="normal"/>)"
                             R"(<entity name="camera" importance="0" importance_text="none" state="normal"/>)"
                             R"(</entity>)");

  // The simState variable changes what the simulator reports. The description gains
  // pass_in_progress when it is true; the one above, without a pass, leaves the attribute out.
  ASSERT_EQ(encpSet(port, "simState", "passInProgress=true").result, 0);
  core.update_state();
  EXPECT_EQ(descriptionWithoutTime(core),
            "<core role=\"left\" address=\"" + where(port) +
                "\" status=\"up\" mode=\"active\" pass_in_progress=\"true\" camera_serial_number=\"SIM-pre-left\""
                " updated=\"T\"/>");
}

// The mode comes from the exact texts of the two switches.
TEST(CoreProxy, ModeIsDerivedFromTheExactSwitchTexts) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  // "enabled" decides first: without the exact "true" the mode is SLEEP, whatever recognition
  // says. With it, recognition "true" gives ACTIVE, while "false" and "TRUE" both give STANDBY.
  // The warning belongs to the contradictory pair, recognition on while the core is not enabled.
  const struct {
    const char* enabled;
    const char* recognition;  // forced as the core's answer
    CoreState::Mode mode;
    bool warning;
  } rows[] = {
      {"true", "true", CoreState::ACTIVE, false},  {"true", "false", CoreState::STANDBY, false},
      {"true", "TRUE", CoreState::STANDBY, false}, {"false", "true", CoreState::SLEEP, true},
      {"false", "false", CoreState::SLEEP, false}, {"TRUE", "false", CoreState::SLEEP, false},
      {"FALSE", "true", CoreState::SLEEP, true},
  };
  Core core = coreAt(port);
  for (const auto& row : rows) {
    // A new capture for each row, so a warning from one row cannot be counted in the next.
    ScopedLogCapture log("core_interface");
    ASSERT_EQ(encpSetInSession(port, "enabled", row.enabled).result, 0);
    ASSERT_EQ(encpSet(port, "simState", std::string("recognitionEnabled=") + row.recognition).result, 0);
    core.update_state();
    CoreState state;
    ASSERT_TRUE(core.thread_safe_get_cached_state(state));
    EXPECT_TRUE(state.up);
    EXPECT_EQ(state.mode, row.mode) << row.enabled << " " << row.recognition;
    const std::vector<std::string> expected =
        row.warning
            ? std::vector<
                  std::string>{"WARNING encp var \"enabled\" is \"false\" but \"recognitionEnabled\" is \"true\""}
            : std::vector<std::string>{};
    EXPECT_EQ(log.take(), expected) << row.enabled << " " << row.recognition;
  }
}

TEST(CoreProxy, PassAndReadinessTextsAreComparedExactly) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  Core core = coreAt(port);
  // The two flags lean opposite ways on unclear text. A pass is in progress unless the text is
  // exactly "false", while the core is ready on exactly "true" alone. So "0" or an empty text
  // reads as a pass in progress on a core that is not ready.
  const struct {
    const char* text;
    bool passInProgress;
    bool ready;
  } rows[] = {{"false", false, false}, {"true", true, true}, {"0", true, false},
              {"FALSE", true, false},  {"", true, false},    {"TRUE", true, false}};
  for (const auto& row : rows) {
    ASSERT_EQ(encpSet(port, "simState", std::string("passInProgress=") + row.text + "&coreReady=" + row.text).result,
              0);
    core.update_state();
    CoreState state;
    ASSERT_TRUE(core.thread_safe_get_cached_state(state));
    EXPECT_EQ(state.pass_in_progress, row.passInProgress) << '"' << row.text << '"';
    EXPECT_EQ(state.ready, row.ready) << '"' << row.text << '"';
    // Starts as the opposite of the expected answer, so the check below fails if the call returns
    // true without writing the flag.
    bool flag = !row.passInProgress;
    EXPECT_TRUE(core.request_current_pass_state(flag));
    EXPECT_EQ(flag, row.passInProgress);
  }
}

TEST(CoreProxy, TheSerialNumberIsReadOnceAndOutlivesTheCore) {
  int port = 0;
  auto sim = startCoreSim(port, {"--mode", "standby"});
  ASSERT_TRUE(sim);
  ASSERT_EQ(encpSet(port, "simState", "cameraSerialNumber=").result, 0);
  Core core = coreAt(port, Core::RIGHT);
  core.update_state();  // an empty number is read again at the next poll
  ASSERT_EQ(encpSet(port, "simState", "cameraSerialNumber=CAM-1").result, 0);
  core.update_state();
  // CAM-1 was cached by the poll before, so this change must go unnoticed: once a nonempty number
  // is known, it is kept.
  ASSERT_EQ(encpSet(port, "simState", "cameraSerialNumber=CAM-2").result, 0);
  core.update_state();
  CoreState state;
  ASSERT_TRUE(core.thread_safe_get_cached_state(state));
  EXPECT_EQ(state.camera_serial_number, "CAM-1");

  sim->kill();
  // This poll fails, but it clears neither the serial number nor the mode. The description still
  // shows the number and drops the mode.
  core.update_state();
  ASSERT_TRUE(core.thread_safe_get_cached_state(state));
  EXPECT_FALSE(state.up);
  EXPECT_EQ(state.mode, CoreState::STANDBY);  // the last poll's, behind up = false
  EXPECT_EQ(descriptionWithoutTime(core), "<core role=\"right\" address=\"" + where(port) +
                                              "\" status=\"down\" camera_serial_number=\"CAM-1\" updated=\"T\"/>");
  // ensure_enabled trusts the cached mode even while the core is down: no request is made.
  ScopedLogCapture log("core_interface");
  // The simulator has been killed, so a request would fail and log an error; the empty log is what
  // shows that none was made.
  EXPECT_TRUE(core.ensure_enabled());
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST(CoreProxy, EnsureEnabledWritesOnlyForASleepingOrUnpolledCore) {
  int port = 0;
  auto sim = startCoreSim(port, {"--mode", "sleep"});
  ASSERT_TRUE(sim);
  {
    // With no cached mode to rely on, ensure_enabled() writes. It turns on "enabled" and leaves
    // recognition off, which is standby rather than active.
    Core unpolled = coreAt(port);
    EXPECT_TRUE(unpolled.ensure_enabled());
    EXPECT_EQ(encpGet(port, "enabled").value, "true");
    EXPECT_EQ(encpGet(port, "recognitionEnabled").value, "false");
  }
  Core core = coreAt(port);
  ASSERT_EQ(encpSetInSession(port, "enabled", "false").result, 0);
  // Puts SLEEP in the cache, the other case in which ensure_enabled() writes.
  core.update_state();
  EXPECT_TRUE(core.ensure_enabled());
  EXPECT_EQ(encpGet(port, "enabled").value, "true");
  // Now the cache holds STANDBY, which makes the next ensure_enabled() skip the write.
  core.update_state();
  ASSERT_EQ(encpSetInSession(port, "enabled", "false").result, 0);  // behind the cache's back
  // Returns true although the core was switched off after the last poll, and "enabled" stays
  // "false". The answer is as fresh as the last update_state(), so a caller needs recent polls to
  // rely on it.
  EXPECT_TRUE(core.ensure_enabled());
  EXPECT_EQ(encpGet(port, "enabled").value, "false");
}

TEST(CoreProxy, ModeRequestsWriteBothSwitchesInOrder) {
  int port = 0;
  auto sim = startCoreSim(port, {"--mode", "sleep"});
  ASSERT_TRUE(sim);
  const Core core = coreAt(port);
  // The rows run one after another on the same core, so standby is reached once from active and
  // once from sleep.
  const struct {
    CoreState::Mode mode;
    const char* enabled;
    const char* recognition;
  } rows[] = {{CoreState::ACTIVE, "true", "true"},
              {CoreState::STANDBY, "true", "false"},
              {CoreState::SLEEP, "false", "false"},
              {CoreState::STANDBY, "true", "false"}};
  for (const auto& row : rows) {
    EXPECT_TRUE(core.request_new_mode(row.mode));
    EXPECT_EQ(encpGet(port, "enabled").value, row.enabled) << row.mode;
    EXPECT_EQ(encpGet(port, "recognitionEnabled").value, row.recognition) << row.mode;
  }
  EXPECT_TRUE(core.request_new_mode_active());
  EXPECT_EQ(encpGet(port, "recognitionEnabled").value, "true");
  EXPECT_TRUE(core.request_new_mode_sleep());
  EXPECT_EQ(encpGet(port, "enabled").value, "false");

  ScopedLogCapture log("core_interface");
  // 7 is no mode. It is refused before anything is sent: there is one log line, and "enabled"
  // keeps its value.
  EXPECT_FALSE(core.request_new_mode(static_cast<CoreState::Mode>(7)));
  EXPECT_EQ(log.take(), std::vector<std::string>{"ERROR Invalid core mode requested: unknown_core_mode"});
  EXPECT_EQ(encpGet(port, "enabled").value, "false");
}

TEST(CoreProxy, AFailedFirstWriteLeavesTheSecondUnmade) {
  InProcessCore server;
  // The variable refuses all writes, which shows which switch goes first. For all three modes the
  // error names recognitionEnabled, and "enabled" keeps its marker text because the second write
  // is not attempted.
  encp::encpRegisterVirtualVar("recognitionEnabled", 16, nullptr, nullptr, refuse, nullptr);
  encp::encpRegisterVar("enabled", "untouched", 0, nullptr, nullptr);
  const int port = server.start();
  ASSERT_NE(port, 0);
  const Core core = coreAt(port);
  for (const CoreState::Mode mode : {CoreState::SLEEP, CoreState::STANDBY, CoreState::ACTIVE}) {
    ScopedLogCapture log("core_interface");
    EXPECT_FALSE(core.request_new_mode(mode));
    // "bad rescode" marks an answer in which the server refused the request; failures to get a
    // usable answer are logged without it. The number alone does not tell them apart: -4 here is
    // RES_INVALID_VALUE, while a failed connection also logs -4, from the other table of codes.
    std::vector<std::string> expected{"ERROR Failed to set encp var \"recognitionEnabled\" at " + where(port) +
                                      ": bad rescode: " + encp::encpResCodeMessage(encp::RES_INVALID_VALUE) + " (-4)"};
    // The first set logs in; the session is kept for the next.
    if (mode == CoreState::SLEEP) expected.insert(expected.begin(), loginLine(port));
    EXPECT_EQ(tagsMasked(log.take()), expected);
  }
  char value[32] = {};
  // Reads the variable inside the server, without a connection or the proxy.
  ASSERT_EQ(encp::encpServerGet("enabled", sizeof(value), value), 0);
  EXPECT_STREQ(value, "untouched");
}

TEST(CoreProxy, TerminateLoopAndTimeReachTheCore) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  const Core core = coreAt(port);
  // The loop state travels as "1" or "0", not as the "true" and "false" of the mode switches.
  EXPECT_TRUE(core.send_induction_loop_state(true));
  EXPECT_EQ(encpGet(port, "inductionLoop").value, "1");
  EXPECT_TRUE(core.send_induction_loop_state(false));
  EXPECT_EQ(encpGet(port, "inductionLoop").value, "0");
  // The simulator runs on the same machine, so its time in whole seconds must lie between a clock
  // reading taken before the call and one taken after it.
  const long before = static_cast<long>(std::time(nullptr));
  const long coreTime = core.get_current_time();
  EXPECT_GE(coreTime, before);
  EXPECT_LE(coreTime, static_cast<long>(std::time(nullptr)));
  EXPECT_TRUE(core.request_terminate());
  const std::optional<int> status = sim->waitExit(10000);
  ASSERT_TRUE(status);
  // WIFEXITED tells an exit of the process's own from death by a signal, so this also rules out a
  // crash on termination.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The sets go in one session of the core account, opened at the first; a restarted core no longer
// knows it, and the next set logs in again and is made once. A wrong password makes no set.
TEST(CoreProxy, SetsLogInToTheCoreAndAgainAfterItRestarts) {
  int port = 0;
  auto sim = startCoreSim(port, {"--login", "ruvo:lane-pw", "--mode", "standby"});
  ASSERT_TRUE(sim);
  // The command line for the restart names the same port and account, so the existing proxy
  // reaches the new process without being changed.
  const std::vector<std::string> argv{CORE_SIM_PROGRAM, "--port", std::to_string(port), "--axis", "pre", "--side",
                                      "left", "--login", "ruvo:lane-pw", "--mode", "standby"};
  const Core core(Core::LEFT, CoreAddress{"127.0.0.1", static_cast<std::uint16_t>(port), "ruvo", "lane-pw"});
  // Same user name but another password, so its login must be refused.
  const Core stranger(Core::RIGHT, CoreAddress{"127.0.0.1", static_cast<std::uint16_t>(port), "ruvo", "wexo"});
  ScopedLogCapture log("core_interface");
  const std::regex login("INFO Logged in to the left core at " + where(port) + " as 'ruvo', session [A-Za-z0-9]{6}");
  const auto logins = [&](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, login); });
  };

  // Sleep writes two switches and the loop state is a third set, yet one login line is expected
  // for all three.
  EXPECT_TRUE(core.request_new_mode_sleep());
  EXPECT_TRUE(core.send_induction_loop_state(true));
  EXPECT_EQ(encpGet(port, "enabled").value, "false");
  EXPECT_EQ(encpGet(port, "inductionLoop").value, "1");
  std::vector<std::string> lines = log.take();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(logins(lines), 1);

  // The refused login and the set that could not be made account for the two lines checked below,
  // and "enabled" stays "false".
  EXPECT_FALSE(stranger.set_encp_var("enabled", "true"));
  EXPECT_EQ(encpGet(port, "enabled").value, "false");
  lines = log.take();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match at the start of the line alone, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(lines[0].rfind("ERROR Login to the right core at " + where(port) + " as 'ruvo' failed", 0), 0u) << lines[0];

  sim->kill();
  sim = tro_test::startOnPort(argv);
  ASSERT_TRUE(sim);
  // The new process starts in standby, where "enabled" is "true". The "false" seen after the next
  // request therefore comes from a write that reached this process.
  EXPECT_EQ(encpGet(port, "enabled").value, "true");
  EXPECT_TRUE(core.request_new_mode_sleep());
  EXPECT_EQ(encpGet(port, "enabled").value, "false");
  lines = log.take();
  // One login line and nothing else: the rejection of the old session is handled without an error
  // in the log, and the second switch reuses the new session.
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(logins(lines), 1);
  EXPECT_TRUE(core.request_terminate());
  EXPECT_TRUE(sim->waitExit(10000).has_value());
}

TEST(CoreProxy, FailedReadsAndWritesAreLoggedWithTheirCodes) {
  int port = 0;
  auto sim = startCoreSim(port, {"--version", "4.2"});
  ASSERT_TRUE(sim);
  const Core core = coreAt(port);
  ScopedLogCapture log("core_interface");
  // A marker again: a failed read must leave the caller's string as it was.
  std::string value = "kept";
  EXPECT_FALSE(core.get_encp_var("noSuchVariable", value));
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(core.get_encp_var("version", value));
  EXPECT_EQ(value, "4.2");
  // Two refusals with different codes: "version" may not be written at all, while "enabled" can be
  // written but does not accept "yes". The login line comes before both and after the failed read,
  // since reads do not log in.
  EXPECT_FALSE(core.set_encp_var("version", "5"));
  EXPECT_FALSE(core.set_encp_var("enabled", "yes"));
  EXPECT_EQ(tagsMasked(log.take()), (std::vector<std::string>{
                            "ERROR Failed to get encp var \"noSuchVariable\" from " + where(port) +
                                ": bad rescode: " + encp::encpResCodeMessage(encp::RES_UNKNOWN_VARIABLE) + " (-3)",
                            loginLine(port),
                            "ERROR Failed to set encp var \"version\" at " + where(port) +
                                ": bad rescode: " + encp::encpResCodeMessage(encp::RES_FORBIDDEN) + " (-5)",
                            "ERROR Failed to set encp var \"enabled\" at " + where(port) +
                                ": bad rescode: " + encp::encpResCodeMessage(encp::RES_INVALID_VALUE) + " (-4)"}));

  sim->kill();
  // The session from the earlier sets is still held, so there is no login line. The connection
  // itself fails, and the message carries no "bad rescode".
  EXPECT_FALSE(core.set_encp_var("enabled", "true"));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"ERROR Failed to set encp var \"enabled\" at " + where(port) + ": " +
                                                  encp::encpErrorMessage(encp::ENCP_CONNECTION_PROBLEM) + " (-4)"}));
}

// A value that needs the whole buffer and one byte more fails the read; one byte less fits.
TEST(CoreProxy, AValueLongerThanTheBufferFailsTheRead) {
  InProcessCore server;
  // The buffer also has to hold the terminating null byte: for a size of N, N - 1 characters fill
  // it exactly and N characters are one too many.
  const std::string fits(Core::kValueBufferBytes - 1, 'm');
  const std::string tooLong(Core::kValueBufferBytes, 'm');
  encp::encpRegisterVar("fits", fits.c_str(), 0, nullptr, nullptr);
  encp::encpRegisterVar("tooLong", tooLong.c_str(), 0, nullptr, nullptr);
  const int port = server.start();
  ASSERT_NE(port, 0);
  const Core core = coreAt(port);
  ScopedLogCapture log("core_interface");
  std::string value;
  EXPECT_TRUE(core.get_encp_var("fits", value));
  EXPECT_EQ(value, fits);
  value = "kept";
  EXPECT_FALSE(core.get_encp_var("tooLong", value));
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{"ERROR Failed to get encp var \"tooLong\" from " + where(port) + ": " +
                                      encp::encpErrorMessage(encp::ENCP_BUFFER_TOO_SMALL) + " (-9)"}));
}

// A poll that stops part-way never counts the core up, whichever read fails and however.
TEST(CoreProxy, APartialPollLeavesTheCoreDown) {
  const std::string oversized(Core::kValueBufferBytes, 'x');
  // A poll reads the variables in the order of the loop below. For the row "coreReady", the first
  // two are served as "true", coreReady is served but too long for the buffer, and passInProgress
  // is not served.
  const struct {
    const char* missing;   // the first state variable the core does not serve
    const char* failedAs;  // how the read fails
  } rows[] = {{"recognitionEnabled", "unknown"}, {"coreReady", "oversized"}, {"passInProgress", "unknown"}};
  for (const auto& row : rows) {
    // Created anew for each row, so variables registered for the previous row are gone.
    InProcessCore server;
    for (const char* name : {"enabled", "recognitionEnabled", "coreReady", "passInProgress"}) {
      if (std::string(name) == row.missing) {
        if (std::string(row.failedAs) == "oversized")
          encp::encpRegisterVar(name, oversized.c_str(), 0, nullptr, nullptr);
        // Stops the registration, so the variables after the failing one are not served either.
        break;
      }
      encp::encpRegisterVar(name, "true", 0, nullptr, nullptr);
    }
    const int port = server.start();
    ASSERT_NE(port, 0);
    Core core = coreAt(port);
    ScopedLogCapture log("core_interface");
    core.update_state();
    CoreState state;
    ASSERT_TRUE(core.thread_safe_get_cached_state(state));
    EXPECT_FALSE(state.up) << row.missing;
    EXPECT_FALSE(state.pass_in_progress) << row.missing;
    // A single line shows that the poll ended at the first failed read; going on to later
    // variables would log more errors.
    EXPECT_EQ(log.take().size(), 1u) << row.missing;
  }
}

TEST(CoreProxy, AnAnswerThatIsNotEncpFailsTheRead) {
  // Four kinds of bad answer: plain text, XML with a result code that is no number, an answer cut
  // off inside its CDATA, and binary bytes. The last is built with an explicit length because a
  // string made from the bare literal would end at its first null byte.
  for (const std::string& answer :
       {std::string("garbage"), std::string("<?xml version=\"1.0\"?>\n<response resCode=\"x\"/>"),
        std::string("<response resCode=\"0\"><![CDATA[tr"), std::string("\0\1\2", 3)}) {
    RawAnswerer peer(answer);
    Core core = coreAt(peer.port());
    ScopedLogCapture log("core_interface");
    core.update_state();
    CoreState state;
    ASSERT_TRUE(core.thread_safe_get_cached_state(state));
    EXPECT_FALSE(state.up);
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // The prefix alone is compared, so the reason given for each of the answers is left open.
    EXPECT_EQ(lines[0].rfind("ERROR Failed to get encp var \"enabled\" from " + where(peer.port()) + ": ", 0), 0u)
        << lines[0];
    EXPECT_EQ(collected(core), R"(<entity name="left" importance="3" importance_text="critical" state="down"/>)");
  }
}

// Readers copy the state under the lock held for a whole poll: every copy is either before or
// after a poll, never half of one.
TEST(CoreProxy, ReadersNeverSeeAHalfPolledState) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  Core core = coreAt(port);
  // Polls once before the reader starts, so that from its first round there is a complete state to
  // check.
  core.update_state();
  std::atomic<bool> done{false};
  std::atomic<int> halfSeen{0};
  std::thread reader([&] {
    while (!done) {
      CoreState state;
      // The core stays up throughout, so a copy that is down or has an empty monitor could only
      // come from the middle of a poll. The reader just counts such copies; the test judges the
      // count after the join.
      if (core.thread_safe_get_cached_state(state) && (!state.up || state.main_monitor.empty())) ++halfSeen;
      // The two XML readers run alongside the polls as well, each round with a document of its
      // own, so the core is the one object shared between the threads.
      pugi::xml_document document;
      core.collect(document);
      core.thread_safe_get_xml_description(document.append_child("c"));
    }
  });
  for (int i = 0; i < 20; ++i) core.update_state();
  // The reader uses the core and the counters by reference, so it has to be stopped and joined
  // before they go out of scope.
  done = true;
  reader.join();
  EXPECT_EQ(halfSeen.load(), 0);
}

}  // namespace
}  // namespace core_interface
