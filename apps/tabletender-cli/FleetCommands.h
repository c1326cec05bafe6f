// Many scales at once: "table write FILE --all" and "table read --all -o DIR". The scale handler talks
// to one scale per process (the facade's state is process-wide), so each scale gets a child process of
// this program, all running in parallel; the parent gathers their results into one summary.
#pragma once

#include <string>

namespace CLI {
class App;
}

// Adds --all to a "table read" or "table write" command.
void AddAllOption(CLI::App* Command);
// Whether --all was given.
bool FleetAll();

struct TFleetWriteArgs {
  std::string File;
  bool DryRun = false;
  std::string BackupFolder; // --backup with --all names a folder
  std::string CC;
};
// Exit status 0 when every scale succeeded, 3 otherwise (ECliExit).
void RunFleetWrite(const TFleetWriteArgs& A);
void RunFleetRead(const std::string& Folder);
