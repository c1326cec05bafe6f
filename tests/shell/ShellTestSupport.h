// Helpers of the shell tests: a fresh folder per test, an environment variable set for one scope,
// and whole-file reads and writes.
#pragma once

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

// The current folder changed for one scope.
class TScopedCurrentFolder {
public:
  explicit TScopedCurrentFolder(const std::filesystem::path& Folder) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(Folder);
  }
  ~TScopedCurrentFolder() { std::filesystem::current_path(FOld); }
  TScopedCurrentFolder(const TScopedCurrentFolder&) = delete;
  TScopedCurrentFolder& operator=(const TScopedCurrentFolder&) = delete;

private:
  std::filesystem::path FOld;
};

inline std::string ReadAll(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::filesystem::path& Path, const std::string& Bytes) {
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Bytes;
}
