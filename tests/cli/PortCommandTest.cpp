// "tabletender-cli ports": declared ports from --port and TABLETENDER_PORTS with their fields, and the
// errors for malformed declarations.
#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Declared ports are listed while their paths exist: stand-ins for the devices, removed afterwards.
struct TStandIns {
  // Runs the ports command with ports declared through --port and the TABLETENDER_PORTS variable,
  // and checks the JSON array it prints. A declaration is a path, optionally followed by '=' and
  // vendor:product ids, with a manufacturer after a further colon. Entries in the variable are
  // separated by ';'. Only existing paths are listed, so TStandIns creates files at the declared
  // paths for the length of a test. TPortsVariable sets the variable for the same span. Both undo
  // their work in their destructors, so cleanup also happens when an assertion fails.
  explicit TStandIns(std::initializer_list<const char*> Paths) : FPaths(Paths.begin(), Paths.end()) {
    // The temporary stream writes one newline and is closed at the end of the statement.
    for (const std::string& P : FPaths) std::ofstream(P).put('\n');
  }
  ~TStandIns() {
    for (const std::string& P : FPaths) std::filesystem::remove(P);
  }
  std::vector<std::string> FPaths;
};

// Sets TABLETENDER_PORTS for the programs run while it lives.
struct TPortsVariable {
  explicit TPortsVariable(const char* Value) { setenv("TABLETENDER_PORTS", Value, 1); }
  ~TPortsVariable() { unsetenv("TABLETENDER_PORTS"); }
};

// Returns the first entry whose "file" field equals File, or null if there is none.
const nlohmann::json* PortWithFile(const nlohmann::json& List, const std::string& File) {
  for (const auto& P : List)
    if (P.at("file") == File) return &P;
  return nullptr;
}

TEST(PortsCommand, DeclaredPortsAreListedWithTheirFields) {
  const TStandIns Devices{"/tmp/tt-declared-a", "/tmp/tt-declared-b", "/tmp/tt-declared-c"};
  // The empty entry between the two semicolons is accepted.
  TPortsVariable Ports("/tmp/tt-declared-a=04d8:000b:Example Scales;;/tmp/tt-declared-b");
  // Path a is declared again on the command line without ids. That later declaration wins, so a's
  // ids come out empty.
  const TCliResult R = RunCli({"ports", "--port", "/tmp/tt-declared-c=04D8:000A", "--port", "/tmp/tt-declared-a"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const nlohmann::json List = nlohmann::json::parse(R.Out);
  ASSERT_TRUE(List.is_array());
  const nlohmann::json* A = PortWithFile(List, "/tmp/tt-declared-a");
  const nlohmann::json* B = PortWithFile(List, "/tmp/tt-declared-b");
  const nlohmann::json* C = PortWithFile(List, "/tmp/tt-declared-c");
  ASSERT_TRUE(A && B && C) << R.Out;
  // The later declaration of a path wins; the numbers are distinct and given in order of first sight.
  EXPECT_EQ(A->at("hardwareId"), "");
  EXPECT_EQ(A->at("vid"), "");
  // The hardware id is built from the declared vendor and product ids.
  EXPECT_EQ(C->at("hardwareId"), "USB\\VID_04D8&PID_000A");
  EXPECT_EQ(C->at("vid"), "04D8");
  EXPECT_EQ(C->at("pid"), "000A");
  EXPECT_EQ(C->at("manufacturer"), "");
  EXPECT_EQ(B->at("portName"), "Serial port (/tmp/tt-declared-b)");
  EXPECT_LT(A->at("com").get<int>(), B->at("com").get<int>());
  EXPECT_LT(B->at("com").get<int>(), C->at("com").get<int>());
  for (const auto& P : List)
    for (const char* Key : {"com", "file", "portName", "manufacturer", "hardwareId", "vid", "pid"})
      EXPECT_TRUE(P.contains(Key)) << Key;
}

TEST(PortsCommand, EnvironmentDeclarationKeepsItsManufacturer) {
  const TStandIns Devices{"/tmp/tt-declared-m"};
  TPortsVariable Ports("/tmp/tt-declared-m=04d8:000b:Example Scales");
  const TCliResult R = RunCli({"ports"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const nlohmann::json List = nlohmann::json::parse(R.Out);
  const nlohmann::json* M = PortWithFile(List, "/tmp/tt-declared-m");
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->at("manufacturer"), "Example Scales");
  // Ids declared in lower case appear upper-cased in the hardware id.
  EXPECT_EQ(M->at("hardwareId"), "USB\\VID_04D8&PID_000B");
}

TEST(PortsCommand, MalformedDeclarationsAreBadInput) {
  const struct {
    const char* Variable;
    std::vector<std::string> Args;
  } Cases[] = {
      {"/tmp/x=04D8", {"ports"}},
      {"/tmp/x=04D8:12345", {"ports"}},
      {"=04D8:000A", {"ports"}},
      {nullptr, {"ports", "--port", "/tmp/x=zz:000A"}},
      {nullptr, {"ports", "--port", "/tmp/x;/tmp/y"}},
  };
  for (const auto& Case : Cases) {
    // A null Variable means the case declares its ports through --port only.
    if (Case.Variable) setenv("TABLETENDER_PORTS", Case.Variable, 1);
    const TCliResult R = RunCli(Case.Args);
    // Cleared right after the run, before the assertions, so no case leaves it set for the next.
    unsetenv("TABLETENDER_PORTS");
    EXPECT_EQ(R.ExitCode, 2) << R.Out;
    EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
    EXPECT_TRUE(R.Out.empty());
  }
}

} // namespace
