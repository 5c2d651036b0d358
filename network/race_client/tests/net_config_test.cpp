/*
 * Tests TqtnNetConfig against XML server lists written into a temp directory unique to each
 * process. Every test points the service settings at its own service.ini, whose race_server keys
 * define the built-in server. A new config holds that server, and any failed load restores it.
 * Results are compared field by field across the whole list, so order, default flags and
 * descriptions all count.
 */
#include "network/race_client/net_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/containers/list_range_error.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

struct TServer {
  std::string Name;
  bool Default;
  std::int32_t Port;
  std::string Address;
  std::string Description;
};

// The built-in server as the test's service.ini gives it.
const TServer kBuiltIn{"Plenquo", true, 7100, "127.0.0.1", "Plenquo"};

class NetConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the directory name keeps test processes running at the same time apart.
    fDir = fs::path(::testing::TempDir()) / ("net_config_" + std::to_string(::getpid()));
    fs::create_directories(fDir);
    std::ofstream(fDir / "service.ini") << "race_server_name = Plenquo\nrace_server_description = Plenquo\n"
                                           "race_server_port = 7100\nrace_server_address = 127.0.0.1\n";
    // This setting is global; TearDown resets it to an empty path so later tests do not read this
    // file.
    yrn::yrnSetServiceSettingsFile(fDir / "service.ini");
  }
  void TearDown() override {
    yrn::yrnSetServiceSettingsFile({});
    fs::remove_all(fDir);
  }
  fs::path Write(const std::string& aText) {
    const fs::path file = fDir / "netconfig.xml";
    std::ofstream(file, std::ios::binary) << aText;
    return file;
  }
  // Flattens the config into plain records so ExpectServers can compare them with the expected
  // lists.
  static std::vector<TServer> Servers(const TqtnNetConfig& aConfig) {
    std::vector<TServer> out;
    for (std::int32_t i = 0; i < aConfig.Count(); ++i) {
      const auto& s = aConfig.Server(i);
      out.push_back({s.Name, s.Default, s.Port, s.Address, s.Description});
    }
    return out;
  }
  fs::path fDir;
};

void ExpectServers(const std::vector<TServer>& aActual, const std::vector<TServer>& aExpected) {
  // ASSERT ends the helper on a size mismatch, so the loop never indexes past either list.
  ASSERT_EQ(aActual.size(), aExpected.size());
  for (std::size_t i = 0; i < aActual.size(); ++i) {
    SCOPED_TRACE("server " + std::to_string(i));
    EXPECT_EQ(aActual[i].Name, aExpected[i].Name);
    EXPECT_EQ(aActual[i].Default, aExpected[i].Default);
    EXPECT_EQ(aActual[i].Port, aExpected[i].Port);
    EXPECT_EQ(aActual[i].Address, aExpected[i].Address);
    EXPECT_EQ(aActual[i].Description, aExpected[i].Description);
  }
}

std::string Item(const std::string& aName, const std::string& aDefault, const std::string& aPort,
                 const std::string& aAddress = "10.0.0.1") {
  // The description is always the name plus " server", and the expected records repeat that.
  return "<item name=\"" + aName + "\" description=\"" + aName + " server\" default=\"" + aDefault +
         "\" address=\"" + aAddress + "\" port=\"" + aPort + "\"/>";
}

std::string Doc(const std::string& aItems) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<netconfig><packetserver>" + aItems +
         "</packetserver></netconfig>";
}

TEST_F(NetConfigTest, StartsWithTheBuiltInServer) {
  TqtnNetConfig config;
  ExpectServers(Servers(config), {kBuiltIn});
}

TEST_F(NetConfigTest, NoFileGivesTheBuiltInServer) {
  TqtnNetConfig config;
  // Loading a file that does not exist returns false and leaves the built-in server in place.
  EXPECT_FALSE(config.LoadFromFile(fDir / "netconfig.xml"));
  ExpectServers(Servers(config), {kBuiltIn});
}

struct TFileCase {
  const char* Name;
  std::string Text;
  bool Result;
  std::vector<TServer> Servers;
};

TEST_F(NetConfigTest, ReadsFilesOrFallsBackToTheBuiltInServer) {
  // A successful load replaces the list, even with an empty one. One bad item or document fails
  // the whole load and brings back the built-in server, never a partial list. Only the first
  // default stays set, and Booleans accept 0, False, TRUE and 2. Other elements and the root's
  // name are ignored. The entity reference is kept as literal address text.
  const std::vector<TFileCase> cases = {
      {"two items, one default", Doc(Item("A", "false", "7101") + Item("B", "true", "7102")), true,
       {{"A", false, 7101, "10.0.0.1", "A server"}, {"B", true, 7102, "10.0.0.1", "B server"}}},
      {"two defaults: only the first keeps it", Doc(Item("A", "true", "7101") + Item("B", "TRUE", "7102")), true,
       {{"A", true, 7101, "10.0.0.1", "A server"}, {"B", false, 7102, "10.0.0.1", "B server"}}},
      {"Booleans as the ride filter reads them",
       Doc(Item("A", "0", "1") + Item("B", "False", "65535") + Item("C", "2", "80")), true,
       {{"A", false, 1, "10.0.0.1", "A server"},
        {"B", false, 65535, "10.0.0.1", "B server"},
        {"C", true, 80, "10.0.0.1", "C server"}}},
      {"a server element is skipped",
       Doc("<server name=\"X\" description=\"X\" default=\"true\" address=\"x\" port=\"1\"/>" +
           Item("A", "false", "7101")),
       true, {{"A", false, 7101, "10.0.0.1", "A server"}}},
      {"any root element name", "<other><packetserver>" + Item("A", "1", "9") +
                                    "</packetserver></other>",
       true, {{"A", true, 9, "10.0.0.1", "A server"}}},
      {"packetserver without items", Doc(""), true, {}},
      {"item without port",
       Doc(Item("A", "true", "7101") +
           "<item name=\"B\" description=\"B\" default=\"false\" address=\"10.0.0.2\"/>"),
       false, {kBuiltIn}},
      {"item without name", Doc("<item description=\"B\" default=\"false\" address=\"a\" port=\"1\"/>"), false,
       {kBuiltIn}},
      {"item without description", Doc("<item name=\"B\" default=\"false\" address=\"a\" port=\"1\"/>"), false,
       {kBuiltIn}},
      {"item without default", Doc("<item name=\"B\" description=\"B\" address=\"a\" port=\"1\"/>"), false,
       {kBuiltIn}},
      {"item without address", Doc("<item name=\"B\" description=\"B\" default=\"true\" port=\"1\"/>"), false,
       {kBuiltIn}},
      {"bad Boolean", Doc(Item("A", "yes", "7101")), false, {kBuiltIn}},
      {"empty Boolean", Doc(Item("A", "", "7101")), false, {kBuiltIn}},
      {"port 0", Doc(Item("A", "true", "0")), false, {kBuiltIn}},
      {"port 70000", Doc(Item("A", "true", "70000")), false, {kBuiltIn}},
      {"port with letters", Doc(Item("A", "true", "71x")), false, {kBuiltIn}},
      {"negative port", Doc(Item("A", "true", "-7100")), false, {kBuiltIn}},
      {"hexadecimal port", Doc(Item("A", "true", "0x1BBC")), false, {kBuiltIn}},
      {"no packetserver element", "<netconfig><servers/></netconfig>", false, {kBuiltIn}},
      {"malformed XML", "<netconfig><packetserver>" + Item("A", "true", "1"), false, {kBuiltIn}},
      {"empty file", "", false, {kBuiltIn}},
      {"document type declaring an entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE netconfig [<!ENTITY host \"evil.example\">]>\n"
       "<netconfig><packetserver>" + Item("A", "true", "7101", "&host;") + "</packetserver></netconfig>",
       true, {{"A", true, 7101, "&host;", "A server"}}},
  };
  for (const TFileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TqtnNetConfig config;
    // Clear empties the list first, so a {kBuiltIn} result shows that a failed load brings back
    // the built-in server rather than leaving the list as it was.
    config.Clear();
    EXPECT_EQ(config.LoadFromFile(Write(c.Text)), c.Result);
    ExpectServers(Servers(config), c.Servers);
  }
}

TEST_F(NetConfigTest, AFailedReadDropsServersReadBefore) {
  TqtnNetConfig config;
  ASSERT_TRUE(config.LoadFromFile(Write(Doc(Item("A", "true", "7101") + Item("B", "false", "7102")))));
  ASSERT_EQ(config.Count(), 2);
  // This load fails only on D's port 0, yet it also discards the valid item C and the earlier A
  // and B.
  EXPECT_FALSE(config.LoadFromFile(Write(Doc(Item("C", "true", "7103") + Item("D", "false", "0")))));
  ExpectServers(Servers(config), {kBuiltIn});
}

TEST_F(NetConfigTest, ServerIndexOutsideTheListRaises) {
  TqtnNetConfig config;
  // A new config holds just the built-in server, so index 1 is already out of range; negative
  // indexes raise too.
  EXPECT_THROW(config.Server(1), yrn::EyrnListRange);
  EXPECT_THROW(config.Server(-1), yrn::EyrnListRange);
  config.Clear();
  EXPECT_EQ(config.Count(), 0);
  EXPECT_THROW(config.Server(0), yrn::EyrnListRange);
}

TEST_F(NetConfigTest, ShippedSettingsGiveTheBuiltInServerNoAddress) {
  const char* source = std::getenv("ZELVO_SOURCE_DIR");
  // Needs the source tree, so it is skipped rather than failed when the variable is unset or
  // empty.
  if (source == nullptr || *source == '\0') GTEST_SKIP() << "ZELVO_SOURCE_DIR is not set";
  yrn::yrnSetServiceSettingsFile(fs::path(source) / "config" / "service.ini");
  // The shipped service.ini leaves the address empty, unlike the test file's 127.0.0.1.
  const TqtnNcfPacketServer server = qtnBuiltInPacketServer();
  EXPECT_EQ(server.Name, "Plenquo");
  EXPECT_EQ(server.Description, "Plenquo");
  EXPECT_TRUE(server.Default);
  EXPECT_EQ(server.Port, 7100);
  EXPECT_EQ(server.Address, "");
}

TEST_F(NetConfigTest, MissingSettingsFileGivesTheBuiltInTexts) {
  // With no settings file at all, name and port still come out as Plenquo and 7100, and the
  // address is empty.
  yrn::yrnSetServiceSettingsFile(fDir / "absent.ini");
  const TqtnNcfPacketServer server = qtnBuiltInPacketServer();
  EXPECT_EQ(server.Name, "Plenquo");
  EXPECT_EQ(server.Port, 7100);
  EXPECT_EQ(server.Address, "");
}

}  // namespace
}  // namespace qtn
