// The whole run of the desktop program, shared by its main and by the start-up benchmark's probe.
#pragma once

#include <functional>

class TfrmMain;

struct TDesktopHooks {
  // Called once the main window is shown, before the event loop runs.
  std::function<void(TfrmMain& Window)> WindowShown;
};

// Runs the program with these arguments and returns its exit status.
int RunDesktopProgram(int argc, char** argv, const TDesktopHooks& Hooks = {});
