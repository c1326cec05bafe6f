// Helpers of the shell tests: a fresh folder per test, an environment variable set for one scope,
// and whole-file reads and writes.
#pragma once

#include "ScopedEnv.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

class TTempFolder {
public:
  TTempFolder() {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    FPath = std::filesystem::temp_directory_path() /
            ("tt-shell-" + std::to_string(getpid()) + "-" + Info->test_suite_name() + "-" + Info->name());
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TTempFolder() {
    std::error_code Error;
    std::filesystem::remove_all(FPath, Error);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
  std::filesystem::path FPath;
};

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
