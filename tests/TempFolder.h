// A fresh folder under the temporary directory for one test, removed with everything in it when the
// object goes. Its name is made unique by mkdtemp, so test programs of several builds can run at once.
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <stdlib.h>

class TTempFolder {
public:
  explicit TTempFolder(std::string_view Prefix = "tt-test") {
    std::string Pattern = (std::filesystem::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    FPath = Pattern;
  }
  ~TTempFolder() {
    std::error_code Error;
    std::filesystem::remove_all(FPath, Error);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view Name) const { return FPath / Name; }
  // Name inside the folder as a string, for argument lists and options.
  std::string File(std::string_view Name) const { return (FPath / Name).string(); }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(FPath)) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

private:
  std::filesystem::path FPath;
};
