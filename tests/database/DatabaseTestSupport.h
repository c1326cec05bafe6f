// Helpers of the count database tests: running a program with extra environment and capturing its
// output, and a private Firebird server in a temporary folder (its own root, configuration, security
// database with a SYSDBA login, lock folder and port on 127.0.0.1), started and stopped by the test.
#pragma once

#include "TempFolder.h"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct TProgramResult {
  int ExitCode = -1; // the exit status, or -1 when the program was killed by a signal
  std::string Out;
  std::string Err;
};

// A started program whose output is collected until Wait.
class TRunningProgram {
public:
  TRunningProgram(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
                  const std::string& Input = {});
  ~TRunningProgram();
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;
  // Waits up to TimeoutMs, then kills the program.
  TProgramResult Wait(int TimeoutMs = 60000);
  pid_t Pid() const { return FPid; }
  // True (and done) once the program has ended; its output is dropped.
  bool TryReap();

private:
  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  bool FDone = false;
};

// Runs Args[0] (a path) with Env added to this process's environment; Input goes to its standard input.
TProgramResult RunProgram(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env = {},
                          const std::string& Input = {}, int TimeoutMs = 60000);

class TFirebirdTestServer {
public:
  // Sets up the root and starts the server; raises std::runtime_error with the server's output when it
  // does not come up.
  TFirebirdTestServer();
  ~TFirebirdTestServer();
  TFirebirdTestServer(const TFirebirdTestServer&) = delete;
  TFirebirdTestServer& operator=(const TFirebirdTestServer&) = delete;

  int Port() const { return FPort; }
  const std::string& Password() const { return FPassword; }
  // A database name on this server for a file of the test's folder: "127.0.0.1/PORT:/.../Name".
  std::string DatabaseName(const std::string& FileName) const;
  void Stop();

private:
  TTempFolder FFolder{"tt-fbserver"};
  std::string FRoot;
  std::string FLock;
  std::string FPassword = "tt-test-pw";
  int FPort = 0;
  std::unique_ptr<TRunningProgram> FServer;
};
