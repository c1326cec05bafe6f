// Many scales at once: "table write --all" and "table read --all" against three emulators, one of which
// refuses to be written, and what a write changes in denominations ("--dry-run").
#include "CliTestSupport.h"

#include "dataset/DataSetIO.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391TestData.h"
#include "scale/MS7391MemoryMap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace {

using nlohmann::json;

// Runs the command-line program against in-process scale emulators that all start from the euro
// table image, then checks what it reports and what it leaves in their memory. The fixture starts
// each emulator on its own link file in a temporary folder, and a flag makes an emulator refuse
// writes. Emulators are kept in the order they were started, so a test reaches a given scale as
// Sims[I]. CoinOff builds the table to write and EuroImage the starting image. Tests compare
// emulator memory with these after a run: batch runs check the JSON summary on standard output and
// the counts on standard error, and a dry run must leave the image unchanged.
std::vector<uint8_t> EuroImage() {
  return TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391);
}

// The euro table with its coin switched off.
IMemDataSet CoinOff() {
  // The table differs from MakeEuroTable only in the record whose key equals CoinKey.
  IMemDataSet DS = MakeEuroTable();
  std::vector<TDenom7391*> Records;
  for (TMemRecord* R : DS->All()) Records.push_back(static_cast<TDenom7391*>(R));
  for (TDenom7391* D : Records)
    if (D->Key() == CoinKey) D->SetActive(false);
  return DS;
}

class FleetCommands : public ::testing::Test {
protected:
  // The link file named by Name is the path a test passes as --port.
  void StartScale(const std::string& Name, bool RefuseWrites = false) {
    TMS7391SimOptions O;
    O.TableImage = EuroImage();
    O.LinkPath = Dir.File(Name);
    O.RebootDelayMs = 300;
    O.Faults.RefuseWrites = RefuseWrites;
    Sims.push_back(std::make_unique<TMS7391Simulator>(O));
    Sims.back()->Start();
  }
  TTempFolder Dir;
  std::vector<std::unique_ptr<TMS7391Simulator>> Sims;
};

TEST_F(FleetCommands, WriteToAllNamesTheScaleThatFailed) {
  StartScale("scale-a");
  StartScale("scale-b");
  // Only scale-c refuses writes, so exactly one of the three scales fails.
  StartScale("scale-c", true);
  SaveDataSetToFile(CoinOff(), UTF8ToUnicode(Dir.File("changed.mds")));
  // The image the two writable scales should hold afterwards, built with the same TableMoment that
  // EuroImage uses.
  const std::vector<uint8_t> After = TDenom7391::ToBytes(CoinOff(), TableMoment(), 7391);
  // The --backup folder is created beforehand, and each written scale's backup is expected to land
  // inside it.
  std::filesystem::create_directory(Dir.File("backups"));

  const TCliResult R = RunCli({"table", "write", Dir.File("changed.mds"), "--all", "--backup", Dir.File("backups"),
                               "--port", Dir.File("scale-a"), "--port", Dir.File("scale-b"), "--port",
                               Dir.File("scale-c") + "=04D8:000A"});
  // Status 3 means a scale failed, even though two of the writes succeeded.
  EXPECT_EQ(R.ExitCode, 3) << R.Err;
  EXPECT_NE(R.Err.find("1 of 3 scales failed"), std::string::npos) << R.Err;
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["succeeded"], 2);
  EXPECT_EQ(J["failed"], 1);
  ASSERT_EQ(J["scales"].size(), 3u);
  std::set<std::string> Backups;
  for (const json& S : J["scales"]) {
    for (const char* Key : {"port", "device", "result", "backup", "verified", "message"})
      EXPECT_TRUE(S.contains(Key)) << Key << " " << S.dump();
    // The refusing scale is found by its port path. It must report a failure, no verification and
    // a non-empty message.
    if (S["port"] == Dir.File("scale-c")) {
      EXPECT_EQ(S["result"], "failed");
      EXPECT_EQ(S["verified"], false);
      EXPECT_FALSE(S["message"].get<std::string>().empty());
      EXPECT_EQ(S["message"].get<std::string>().find("cmd"), std::string::npos) << S["message"];
      continue;
    }
    EXPECT_EQ(S["result"], "written") << S.dump();
    EXPECT_EQ(S["device"], 7391);
    EXPECT_EQ(S["verified"], true);
    const std::string Backup = S["backup"].get<std::string>();
    // rfind with position 0 is a prefix test: the backup path must start with the backups folder.
    EXPECT_EQ(Backup.rfind(Dir.File("backups"), 0), 0u) << Backup;
    // A backup holds the image from before the write, which is the starting euro image.
    EXPECT_EQ(ReadBytes(Backup), EuroImage());
    Backups.insert(Backup);
  }
  // Two distinct paths show that the two scales did not share or overwrite one backup file.
  EXPECT_EQ(Backups.size(), 2u);
  for (size_t I = 0; I < 2; ++I) {
    const std::vector<uint8_t> Now = Sims[I]->ReadMemory(0, TableImageSize);
    // Only the first 32766 bytes of the table image are compared with the expected image.
    EXPECT_TRUE(std::equal(Now.begin(), Now.begin() + 32766, After.begin())) << I;
  }
  // The refusing scale keeps its starting image.
  EXPECT_EQ(Sims[2]->ReadMemory(0, TableImageSize), EuroImage());
}

TEST_F(FleetCommands, ReadAllIntoOneFolder) {
  StartScale("scale-a");
  StartScale("scale-b");
  // Scales found through TABLETENDER_PORTS, as discovery would find plugged-in ones.
  setenv("TABLETENDER_PORTS", (Dir.File("scale-a") + "=04D8:000A;" + Dir.File("scale-b")).c_str(), 1);
  const TCliResult R = RunCli({"table", "read", "--all", "-o", Dir.File("tables")});
  // Cleared before any ASSERT, because a failed ASSERT returns from the test and would leave the
  // variable set for later tests.
  unsetenv("TABLETENDER_PORTS");
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["succeeded"], 2);
  for (const char* Name : {"scale-a", "scale-b"})
    EXPECT_EQ(ReadBytes(Dir.File("tables") + "/" + Name + ".bin"), EuroImage()) << Name;
  EXPECT_EQ(R.Err, "read from 2 scales\n");
}

TEST_F(FleetCommands, AMissingPortFailsInTheSummary) {
  const TCliResult R = RunCli({"table", "read", "--all", "-o", Dir.File("tables"), "--port", Dir.File("nothing")});
  // A port path that does not exist counts as a failed scale (status 3), not as bad input.
  EXPECT_EQ(R.ExitCode, 3);
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["failed"], 1);
  EXPECT_NE(J["scales"][0]["message"].get<std::string>().find("does not exist"), std::string::npos) << R.Out;
}

TEST_F(FleetCommands, DryRunSaysWhatChangesInDenominations) {
  StartScale("scale");
  SaveDataSetToFile(CoinOff(), UTF8ToUnicode(Dir.File("changed.mds")));
  // Here --port comes before the command words.
  TCliResult R = RunCli({"--port", Dir.File("scale"), "table", "write", Dir.File("changed.mds"), "--dry-run"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json J = json::parse(R.Out);
  ASSERT_EQ(J["changes"].size(), 1u) << R.Out;
  EXPECT_EQ(J["changes"][0]["change"], "deactivated");
  EXPECT_EQ(J["changes"][0]["currency"], "EUR");
  EXPECT_FALSE(J["pieces"].empty()); // the byte view stays for scripts
  EXPECT_NE(R.Err.find("1 denomination changed"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("nothing was written"), std::string::npos) << R.Err;

  // With --text, the output must start with one line per changed denomination.
  R = RunCli({"--port", Dir.File("scale"), "--text", "table", "write", Dir.File("changed.mds"), "--dry-run"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("EUR 0.50 coin: deactivated\n", 0), 0u) << R.Out;
  // After two dry runs the emulator still holds its starting image.
  EXPECT_EQ(Sims[0]->ReadMemory(0, TableImageSize), EuroImage());
}

} // namespace
