// An environment variable set (or removed, for a null value) for one scope of a test; the old value
// comes back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class TScopedEnv {
public:
  TScopedEnv(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old;
    if (Value) setenv(Name, Value, 1); else unsetenv(Name);
  }
  TScopedEnv(const char* Name, const std::string& Value) : TScopedEnv(Name, Value.c_str()) {}
  ~TScopedEnv() {
    if (FOld) setenv(FName.c_str(), FOld->c_str(), 1); else unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  std::string FName;
  std::optional<std::string> FOld;
};
