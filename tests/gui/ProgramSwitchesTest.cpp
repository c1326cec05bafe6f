// The switches of the desktop program: files beside the program under its own base name, the same
// files in the user's configuration folder, and the options.
#include "ScopedEnv.h"
#include "TempFolder.h"

#include "gui/ProgramSwitches.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(ProgramSwitches, SwitchFileNamesFollowTheProgramsName) {
  struct TCase {
    const char* Program;
    const char* Extension;
    const char* Expected;
  };
  for (const TCase& C : {TCase{"/opt/tt/bin/tabletender", ".log", "/opt/tt/bin/tabletender.log"},
                         TCase{"/opt/tt/bin/renamed.exe", ".noprinter", "/opt/tt/bin/renamed.noprinter"},
                         TCase{"/opt/t.t/bin/tabletender", ".log", "/opt/t.t/bin/tabletender.log"}})
    EXPECT_EQ(SwitchFileBeside(C.Program, C.Extension), fs::path(C.Expected)) << C.Program;
}

TEST(ProgramSwitches, FilesBesideTheProgramOrInTheConfigFolderAndOptions) {
  TTempFolder Folder("tt-switches");
  TScopedEnv Config("XDG_CONFIG_HOME", Folder.File("config"));
  fs::create_directories(Folder / "bin");
  fs::create_directories(Folder / "config" / "Tabletender");
  const fs::path Program = Folder / "bin" / "tabletender";
  auto Touch = [](const fs::path& P) { std::ofstream(P) << ""; };

  TProgramSwitches None = ReadProgramSwitches(Program, {});
  EXPECT_TRUE(None.LogFile.empty());
  EXPECT_FALSE(None.NoPrinter);
  EXPECT_FALSE(None.NoDownload);
  EXPECT_TRUE(None.SerialTrace.empty());

  Touch(Folder / "bin" / "tabletender.noprinter");
  Touch(Folder / "config" / "Tabletender" / "tabletender.log");
  Touch(Folder / "config" / "Tabletender" / "serial.log");
  // A file under another program's name is not ours.
  Touch(Folder / "bin" / "other.log");
  TProgramSwitches Files = ReadProgramSwitches(Program, {});
  EXPECT_TRUE(Files.NoPrinter);
  EXPECT_EQ(Files.LogFile, Folder / "config" / "Tabletender" / "tabletender.log");
  EXPECT_EQ(Files.SerialTrace, Folder / "config" / "Tabletender" / "serial.log");
  // The same program renamed looks for its new name.
  TProgramSwitches Renamed = ReadProgramSwitches(Folder / "bin" / "other", {});
  EXPECT_EQ(Renamed.LogFile, Folder / "bin" / "other.log");
  EXPECT_FALSE(Renamed.NoPrinter);

  TProgramSwitches Options = ReadProgramSwitches(
      Program, {"NODOWNLOAD", "--log", "/tmp/x.log", "--port=/dev/pts/9", "--version", "--bogus"});
  EXPECT_TRUE(Options.NoDownload);
  EXPECT_EQ(Options.LogFile, fs::path("/tmp/x.log"));
  EXPECT_EQ(Options.Port, "/dev/pts/9");
  EXPECT_TRUE(Options.ShowVersion);
  ASSERT_EQ(Options.Unknown.size(), 1u);
  EXPECT_EQ(Options.Unknown[0], "--bogus");

  // NODOWNLOAD counts only as the first argument; --no-download anywhere.
  EXPECT_FALSE(ReadProgramSwitches(Program, {"--no-printer", "NODOWNLOAD"}).NoDownload);
  EXPECT_TRUE(ReadProgramSwitches(Program, {"--no-printer", "--no-download"}).NoDownload);
  EXPECT_EQ(ReadProgramSwitches(Program, {"--port"}).Unknown.size(), 1u) << "an option without its value";
}
