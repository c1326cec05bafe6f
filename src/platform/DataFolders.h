// Where the program finds its shipped data and where it keeps a user's files. Shipped data
// (translations, official lists, icons, the udev rule) lives in one read-only folder; per-user files
// follow the XDG base directories, because the program's own folder is not writable once installed.
#pragma once

#include <filesystem>
#include <vector>

// The folder of the running program file.
std::filesystem::path ProgramFolder();

// Candidate folders of the shipped data, in the order they are tried: $TABLETENDER_DATA_DIR when set,
// "../share/tabletender" beside the program (installed layout), then the build tree's data folder (a
// program run from the build). Only folders that exist are listed.
std::vector<std::filesystem::path> ProgramDataFolders();

// The first of ProgramDataFolders, or an empty path when none exists.
std::filesystem::path ProgramDataFolder();

// ${XDG_DATA_HOME:-~/.local/share}/Tabletender; not created here.
std::filesystem::path UserDataFolder();

// ${XDG_CONFIG_HOME:-~/.config}; not created here.
std::filesystem::path UserConfigHome();
