// Helpers of the command-line tests: running the built tabletender-cli with arguments and capturing
// its exit code, standard output and standard error.
#pragma once

#include "TempFolder.h"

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

std::vector<uint8_t> ReadBytes(const std::string& Path);
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);
void WriteText(const std::string& Path, const std::string& Text);
