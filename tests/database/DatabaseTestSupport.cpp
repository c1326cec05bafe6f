// Program runner and private Firebird server of the database tests (see the header).
#include "DatabaseTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's current environment; MergedEnvironment copies it into each started program.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Builds the child's environment: each entry of this process whose name is not a key of Env, then
// each Env pair as NAME=VALUE, so a key of Env replaces the inherited entry instead of appearing
// twice.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& Env) {
  std::vector<std::string> Result;
  for (char** E = environ; *E; ++E) {
    std::string Entry(*E);
    std::string Name = Entry.substr(0, Entry.find('='));
    if (!Env.count(Name)) Result.push_back(Entry);
  }
  for (const auto& [Name, Value] : Env) Result.push_back(Name + "=" + Value);
  return Result;
}

// Gets a port number by binding a loopback socket to port 0 and reading back the port the kernel
// chose; the socket is closed before the number is returned, so the server can bind it.
int FreePort() {
  int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = 0;
  socklen_t L = sizeof A;
  if (bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || getsockname(S, reinterpret_cast<sockaddr*>(&A), &L) != 0) {
    close(S);
    throw std::runtime_error("no free port");
  }
  close(S);
  return ntohs(A.sin_port);
}

} // namespace

// The three pipes are close-on-exec, so the child keeps only the ends that dup2 places on its
// standard input, output and error, and inherits none of the others.
TRunningProgram::TRunningProgram(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
                                 const std::string& Input) {
  int Out[2], Err[2], In[2];
  if (pipe2(Out, O_CLOEXEC) != 0 || pipe2(Err, O_CLOEXEC) != 0 || pipe2(In, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t A;
  posix_spawn_file_actions_init(&A);
  posix_spawn_file_actions_adddup2(&A, In[0], 0);
  posix_spawn_file_actions_adddup2(&A, Out[1], 1);
  posix_spawn_file_actions_adddup2(&A, Err[1], 2);
  std::vector<std::string> EnvStrings = MergedEnvironment(Env);
  std::vector<char*> Argv, Envp;
  // Argv and Envp point into Args and EnvStrings, which stay alive until posix_spawn has returned.
  for (const std::string& S : Args) Argv.push_back(const_cast<char*>(S.c_str()));
  Argv.push_back(nullptr);
  for (const std::string& S : EnvStrings) Envp.push_back(const_cast<char*>(S.c_str()));
  Envp.push_back(nullptr);
  int R = posix_spawn(&FPid, Argv[0], &A, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&A);
  // The parent closes its copies of the child's ends at once; otherwise reads on FOut and FErr
  // would never see end of file and Wait would not finish.
  close(Out[1]);
  close(Err[1]);
  close(In[0]);
  if (R != 0) {
    close(Out[0]);
    close(Err[0]);
    close(In[1]);
    throw std::runtime_error("cannot start " + Args[0] + ": " + std::strerror(R));
  }
  // Inputs here are small (a few SQL lines), well below a pipe's buffer.
  if (!Input.empty() && write(In[1], Input.data(), Input.size()) != static_cast<ssize_t>(Input.size()))
    throw std::runtime_error("cannot write the input of " + Args[0]);
  // Closing the input gives the child end of file on its standard input, so a tool reading SQL
  // from it stops after the given lines.
  close(In[1]);
  FOut = Out[0];
  FErr = Err[0];
}

// A program that was never waited for is killed and reaped here, so its pipes are closed and no
// finished process is left behind.
TRunningProgram::~TRunningProgram() {
  if (!FDone) {
    kill(FPid, SIGKILL);
    Wait(10000);
  }
}

// Polls both pipes in 100 ms steps and appends what it reads to Out or Err; a pipe is closed on
// end of file or a read error, and the loop ends once both are closed. Past the deadline the
// program gets SIGKILL once, which closes its pipes and ends the loop. A second call returns an
// empty result with ExitCode -1.
TProgramResult TRunningProgram::Wait(int TimeoutMs) {
  TProgramResult Result;
  if (FDone) return Result;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  bool Killed = false;
  char Buffer[4096];
  while (FOut >= 0 || FErr >= 0) {
    pollfd P[2];
    int N = 0;
    if (FOut >= 0) P[N++] = {FOut, POLLIN, 0};
    if (FErr >= 0) P[N++] = {FErr, POLLIN, 0};
    poll(P, N, 100);
    for (int I = 0; I < N; ++I) {
      if (!(P[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t Got = read(P[I].fd, Buffer, sizeof Buffer);
      bool IsOut = P[I].fd == FOut;
      if (Got > 0) {
        (IsOut ? Result.Out : Result.Err).append(Buffer, static_cast<size_t>(Got));
      } else {
        close(P[I].fd);
        (IsOut ? FOut : FErr) = -1;
      }
    }
    if (!Killed && std::chrono::steady_clock::now() > Deadline) {
      kill(FPid, SIGKILL);
      Killed = true;
    }
  }
  int Status = 0;
  waitpid(FPid, &Status, 0);
  FDone = true;
  // For example, a program that calls exit(3) gives 3, and one ended by SIGKILL gives -1.
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// Checks without blocking; returns false while the program runs. Once it has ended, any unread
// output is discarded with the pipes.
bool TRunningProgram::TryReap() {
  if (FDone) return true;
  int Status = 0;
  if (waitpid(FPid, &Status, WNOHANG) != FPid) return false;
  FDone = true;
  if (FOut >= 0) close(FOut);
  if (FErr >= 0) close(FErr);
  FOut = FErr = -1;
  return true;
}

TProgramResult RunProgram(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env,
                          const std::string& Input, int TimeoutMs) {
  TRunningProgram P(Args, Env, Input);
  return P.Wait(TimeoutMs);
}

// The steps run in order: the private root is built, then the security database and the SYSDBA
// login, then the server starts and is polled until a login works.
TFirebirdTestServer::TFirebirdTestServer() {
  const fs::path System = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
  FRoot = FFolder.File("root");
  FLock = FFolder.File("lock");
  fs::create_directories(fs::path(FRoot) / "intl");
  fs::create_directories(FFolder / "data");
  // Everything of the system root by link, except the configuration we write and the character sets,
  // which the engine looks for beside its own configuration and must be a real file.
  for (const auto& E : fs::directory_iterator(System)) {
    std::string Name = E.path().filename().string();
    if (Name == "firebird.conf" || Name == "databases.conf" || Name == "intl") continue;
    fs::create_symlink(E.path(), fs::path(FRoot) / Name);
  }
  fs::copy_file(System / "intl" / "libfbintl.so", fs::path(FRoot) / "intl" / "libfbintl.so");
  fs::copy_file(System / "intl" / "fbintl.conf", fs::path(FRoot) / "intl" / "fbintl.conf");
  // An empty databases.conf defines no aliases.
  std::ofstream(fs::path(FRoot) / "databases.conf") << "";
  // The port must be known before firebird.conf is written, since the configuration names it.
  FPort = FreePort();
  std::ofstream(fs::path(FRoot) / "firebird.conf") << "ServerMode = Super\n"
                                                   << "RemoteServicePort = " << FPort << "\n"
                                                   << "RemoteBindAddress = 127.0.0.1\n"
                                                   << "RemoteAuxPort = 0\n"
                                                   << "SecurityDatabase = " << FRoot << "/security3.fdb\n"
                                                   << "AuthServer = Srp256, Srp\n"
                                                   << "UserManager = Srp\n";
  // FIREBIRD makes the tools and the server use the private root and its configuration;
  // FIREBIRD_LOCK keeps their lock files in the test's folder.
  std::map<std::string, std::string> Env{{"FIREBIRD", FRoot}, {"FIREBIRD_LOCK", FLock}};
  const std::string Security = FRoot + "/security3.fdb";
  TProgramResult R = RunProgram({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA"}, Env,
                                "create database '" + Security + "';\n");
  if (R.ExitCode != 0) throw std::runtime_error("cannot create the security database: " + R.Out + R.Err);
  // The login can only be stored once the security database exists; either failure aborts the
  // constructor with the tool's output.
  R = RunProgram({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", Security}, Env,
                 "create user SYSDBA password '" + FPassword + "' using plugin Srp;\ncommit;\n");
  if (R.ExitCode != 0) throw std::runtime_error("cannot create the login: " + R.Out + R.Err);

  FServer = std::make_unique<TRunningProgram>(std::vector<std::string>{"/usr/sbin/firebird"}, Env);
  // Ready when a login works; a slow machine (sanitizers, other builds) gets half a minute.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string Service = "127.0.0.1/" + std::to_string(FPort) + ":service_mgr";
  // Each attempt may take up to 10 s; a successful service-manager login shows that the server is
  // listening and accepts the password. After 30 s the server is killed and its output is put into
  // the error.
  for (;;) {
    R = RunProgram({"/usr/bin/fbsvcmgr", Service, "-user", "SYSDBA", "-password", FPassword, "-info_server_version"}, Env,
                   {}, 10000);
    if (R.ExitCode == 0) break;
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(FServer->Pid(), SIGKILL);
      TProgramResult S = FServer->Wait(10000);
      throw std::runtime_error("the Firebird server did not start: " + S.Out + S.Err + " / " + R.Err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TFirebirdTestServer::~TFirebirdTestServer() {
  Stop();
}

std::string TFirebirdTestServer::DatabaseName(const std::string& FileName) const {
  return "127.0.0.1/" + std::to_string(FPort) + ":" + FFolder.File("data") + "/" + FileName;
}

void TFirebirdTestServer::Stop() {
  // A second call returns here, so the destructor does nothing after an explicit Stop.
  if (!FServer) return;
  // The server often ignores SIGTERM; it gets two seconds, then SIGKILL (its databases write through on
  // commit).
  kill(FServer->Pid(), SIGTERM);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!FServer->TryReap() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Checking once more catches a server that ended between the last check and the deadline.
  if (!FServer->TryReap()) {
    kill(FServer->Pid(), SIGKILL);
    FServer->Wait(10000);
  }
  // FDone is set by now, so destroying the TRunningProgram sends no further signal.
  FServer.reset();
}
