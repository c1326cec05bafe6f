// Helpers of the command-line tests: running the built tabletender-cli with arguments and capturing
// its exit code, standard output and standard error, and a temporary folder per test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TCliResult {
  int ExitCode = -1; // the exit status, or 128 + signal number when the program was killed
  std::string Out;
  std::string Err;
};

// Runs the program with Args (without the program name); Input is its standard input.
TCliResult RunCli(const std::vector<std::string>& Args, const std::string& Input = {});

// A fresh folder, removed with everything in it when the object goes.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  // Path of Name inside the folder, as a string for argument lists.
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

private:
  std::filesystem::path FPath;
};

std::vector<uint8_t> ReadBytes(const std::string& Path);
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);
void WriteText(const std::string& Path, const std::string& Text);
