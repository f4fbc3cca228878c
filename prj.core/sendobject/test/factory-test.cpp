// The factory: which service each "type" gives, its messages in order and the registration event.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sendobject/async-base.h"
#include "sendobject/factory.h"
#include "sendobject/sendobject.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

using namespace tro::sendobject;

// Runs the factory over a table of "type" values and checks the class it returns, its failure flag
// and its log lines. Each captured record is flattened to its priority number and text, so a whole
// run compares as one list of strings. A file service is destroyed before its output is parsed,
// because destruction is what completes the file. Further tests cover a null failure pointer and
// the flag that picks the logging null service.
std::vector<std::string> factoryMessages(const tro_test::ScopedLogCapture& log) {
  std::vector<std::string> out;
  for (const auto& record : log.records())
    out.push_back(std::to_string(static_cast<int>(record.priority)) + " " + record.message);
  return out;
}

// Parses one JSON value per line. A line that does not parse fails the test but still adds an
// entry, so positions keep matching the lines.
std::vector<Json::Value> readRecords(const std::string& text) {
  std::vector<Json::Value> records;
  std::istringstream lines(text);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(lines, line)) {
    Json::Value value;
    std::string errors;
    std::istringstream in(line);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << line;
    records.push_back(value);
  }
  return records;
}

TEST(SendobjectFactory, TypeTable) {
  tro_test::TempDir dir;
  const std::string file = dir.file("records.txt");
  struct Case {
    std::optional<std::string> type;
    bool file;
    bool failed;
    std::vector<std::string> messages;  // priority number and text
  };
  const std::string made = "6 About to create sending service (type=";
  // An unset and an empty type both give the null service without failure. The match is exact:
  // "File" and " file" fail like an unknown name, and a failure still ends in a null service.
  const Case cases[] = {
      {std::nullopt, false, false, {made + ", appId=app)", "5 Creating null sending service"}},
      {"", false, false, {made + ", appId=app)", "5 Creating null sending service"}},
      {"file", true, false, {made + "file, appId=app)", "5 Creating file sending service (filename=" + file + ")"}},
      {"mongo", false, true,
       {made + "mongo, appId=app)", "2 Mongo no longer supported", "2 Unable to create sending service with type=mongo",
        "5 Creating null sending service"}},
      {"pgsql", false, true,
       {made + "pgsql, appId=app)", "2 Compiled without pgsql support",
        "2 Unable to create sending service with type=pgsql", "5 Creating null sending service"}},
      {"File", false, true,
       {made + "File, appId=app)", "2 Unable to create sending service with type=File",
        "5 Creating null sending service"}},
      {" file", false, true,
       {made + " file, appId=app)", "2 Unable to create sending service with type= file",
        "5 Creating null sending service"}},
  };
  for (const Case& c : cases) {
    mxprops::PTree tree;
    const auto root = tree.root("test");
    // With nullopt the key stays absent, which is a different case from an empty string.
    if (c.type) root.set("sending-service.type", *c.type);
    root.set("sending-service.file.name", file);
    tro_test::ScopedLogCapture log("sendobject_factory");
    // Starts as the opposite of the expected value, so the check below passes only if the factory
    // really writes the flag in both outcomes.
    bool failed = !c.failed;
    {
      // The service lives only in this block: its destructor has to finish the file before the
      // records are read after the loop.
      const PSendingService service = createSendingService(root.getSubtree("sending-service"), "app", &failed);
      ASSERT_NE(service, nullptr);
      EXPECT_EQ(dynamic_cast<FileSendingService*>(service.get()) != nullptr, c.file) << c.type.value_or("unset");
      if (!c.file) {
        // typeid demands the exact class; a dynamic_cast would also accept a derived one such as
        // the logging variant.
        EXPECT_EQ(typeid(*service), typeid(BaseSendingService));
      }
    }
    EXPECT_EQ(failed, c.failed) << c.type.value_or("unset");
    EXPECT_EQ(factoryMessages(log), c.messages) << c.type.value_or("unset");
  }
  // Only the file sink wrote its registration event; the null services dropped theirs.
  const auto records = readRecords(dir.read("records.txt"));
  // One registration event plus the closing "null" line, which parses to a null value. More
  // records would mean that another case had written to the shared file name.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["what"].asString(), "sending_service_registered");
  EXPECT_EQ(records[0]["filename"].asString(), file);
  EXPECT_FALSE(records[0]["failed"].asBool());
  EXPECT_TRUE(records[1].isNull());
}

TEST(SendobjectFactory, NullFailurePointerIsAccepted) {
  mxprops::PTree tree;
  const auto root = tree.root("test");
  root.set("sending-service.type", "mongo");
  // The type fails on purpose, so the factory reaches the point where it would report through the
  // pointer.
  const PSendingService service = createSendingService(root.getSubtree("sending-service"), "app", nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(typeid(*service), typeid(BaseSendingService));
}

TEST(SendobjectFactory, NullServiceFlag) {
  EXPECT_EQ(typeid(*createNullSendingService(true, "a")), typeid(LoggingNullSendingService));
  EXPECT_EQ(typeid(*createNullSendingService(false, "a")), typeid(BaseSendingService));
}

}  // namespace
