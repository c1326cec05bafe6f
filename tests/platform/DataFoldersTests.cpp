// The shipped-data and per-user folders: XDG variables, their fallbacks and the data-folder override.
#include "ScopedEnv.h"
#include "platform/DataFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(DataFolders, UserFoldersFollowXDGAndFallBackUnderHome) {
  // A null pointer leaves the variable unset. The data folder is XDG_DATA_HOME plus Tabletender
  // and the config folder is XDG_CONFIG_HOME itself; when unset, empty or relative, they fall back
  // to .local/share/Tabletender and .config under HOME.
  struct TCase { const char* DataHome; const char* ConfigHome; fs::path Data; fs::path Config; };
  const TCase Cases[] = {
    {"/tmp/xdg-data", "/tmp/xdg-config", "/tmp/xdg-data/Tabletender", "/tmp/xdg-config"},
    {nullptr, nullptr, "/home/someone/.local/share/Tabletender", "/home/someone/.config"},
    // Relative values are ignored, as the base-directory rules demand.
    {"relative/data", "relative/config", "/home/someone/.local/share/Tabletender", "/home/someone/.config"},
    {"", "", "/home/someone/.local/share/Tabletender", "/home/someone/.config"},
  };
  TScopedEnv Home("HOME", "/home/someone");
  for (const TCase& Case : Cases) {
    TScopedEnv Data("XDG_DATA_HOME", Case.DataHome);
    TScopedEnv Config("XDG_CONFIG_HOME", Case.ConfigHome);
    EXPECT_EQ(UserDataFolder(), Case.Data) << (Case.DataHome ? Case.DataHome : "(unset)");
    EXPECT_EQ(UserConfigHome(), Case.Config) << (Case.ConfigHome ? Case.ConfigHome : "(unset)");
  }
}

TEST(DataFolders, OverrideComesFirstAndMissingFoldersAreLeftOut) {
  // The process ID keeps the folder apart from those of other runs.
  const fs::path Folder = fs::temp_directory_path() / ("tt-data-" + std::to_string(getpid()));
  fs::create_directories(Folder);
  {
    TScopedEnv Override("TABLETENDER_DATA_DIR", Folder.c_str());
    ASSERT_FALSE(ProgramDataFolders().empty());
    EXPECT_EQ(ProgramDataFolders().front(), Folder);
    EXPECT_EQ(ProgramDataFolder(), Folder);
  }
  {
    // An override that does not exist is left out, and every folder listed exists.
    TScopedEnv Override("TABLETENDER_DATA_DIR", (Folder / "missing").c_str());
    for (const fs::path& Candidate : ProgramDataFolders()) {
      EXPECT_NE(Candidate, Folder / "missing");
      EXPECT_TRUE(fs::is_directory(Candidate)) << Candidate;
    }
  }
  fs::remove_all(Folder);
}

TEST(DataFolders, ProgramFolderHoldsTheRunningProgram) {
  const fs::path Folder = ProgramFolder();
  EXPECT_TRUE(Folder.is_absolute());
  // The folder must hold the platform_tests executable, the program this test runs in.
  EXPECT_TRUE(fs::exists(Folder / "platform_tests")) << Folder;
}
