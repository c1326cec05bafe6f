// Running tabletender-cli from the tests: posix_spawn with standard output and error sent to files of
// a private folder, so that large outputs cannot block on a pipe.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX headers need not declare environ, so it is declared here to pass the test's own
// environment to the child.
extern char** environ;

namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

} // namespace

TCliResult RunCli(const std::vector<std::string>& Args, const std::string& Input) {
  // Each call gets its own folder, so separate runs never share capture files.
  TTempFolder Io;
  const std::string InPath = Io.File("stdin"), OutPath = Io.File("stdout"), ErrPath = Io.File("stderr");
  // Standard input comes from a file even when Input is empty, so the child reads end of input at
  // once instead of waiting.
  WriteText(InPath, Input);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // These actions run in the child only, opening the three paths onto descriptors 0, 1 and 2. The
  // test process keeps its own streams.
  posix_spawn_file_actions_addopen(&Actions, 0, InPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> Argv{TABLETENDER_CLI_PATH};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> CArgs;
  // posix_spawn needs a null-terminated array of mutable char pointers. These point into Argv's
  // strings, which must stay alive and unchanged until the spawn call returns.
  for (std::string& A : Argv)
    CArgs.push_back(A.data());
  CArgs.push_back(nullptr);

  pid_t Pid;
  const int Rc = posix_spawn(&Pid, CArgs[0], &Actions, nullptr, CArgs.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) throw std::runtime_error("cannot start " + std::string(TABLETENDER_CLI_PATH));
  int Status = 0;
  // Retries while waitpid reports failure, as after an interrupting signal, until the child's
  // status is collected.
  while (waitpid(Pid, &Status, 0) < 0) {
  }
  TCliResult R;
  // A child killed by a signal gets 128 plus its number, as shells report it: SIGKILL, 9, gives
  // 137.
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  // The files are read only after the child has exited, so they hold its complete output.
  R.Out = ReadAll(OutPath);
  R.Err = ReadAll(ErrPath);
  return R;
}

std::vector<uint8_t> ReadBytes(const std::string& Path) {
  const std::string S = ReadAll(Path);
  return std::vector<uint8_t>(S.begin(), S.end());
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // Checking the stream after the write catches a failed open as well as a failed write.
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

void WriteText(const std::string& Path, const std::string& Text) {
  WriteBytes(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}
