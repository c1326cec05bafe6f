// The folders of DataFolders.h on POSIX systems: the program file comes from /proc/self/exe, the
// per-user folders from the XDG variables with their documented fallbacks under $HOME.
#include "platform/DataFolders.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path HomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  if (const passwd* Entry = getpwuid(getuid()); Entry && Entry->pw_dir) return Entry->pw_dir;
  return fs::temp_directory_path();
}

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
fs::path XDGFolder(const char* Variable, const char* Fallback) {
  if (const char* Value = std::getenv(Variable); Value && *Value == '/') return Value;
  return HomeFolder() / Fallback;
}

bool IsFolder(const fs::path& Path) {
  std::error_code Error;
  return fs::is_directory(Path, Error);
}

#ifdef TT_BUILD_DATA_DIR
// The build tree's data serves only programs that run from that build tree: an installed program
// that found a file missing from its own data must not quietly read a developer's build instead.
bool RunsFromBuildTree() {
  const fs::path BuildRoot = fs::path(TT_BUILD_DATA_DIR).lexically_normal().parent_path().parent_path();
  const fs::path Program = ProgramFolder().lexically_normal();
  auto [BuildEnd, ProgramEnd] = std::mismatch(BuildRoot.begin(), BuildRoot.end(), Program.begin(), Program.end());
  return BuildEnd == BuildRoot.end();
}
#endif

} // namespace

fs::path ProgramFolder() {
  std::error_code Error;
  fs::path Exe = fs::read_symlink("/proc/self/exe", Error);
  if (Error) return fs::current_path(Error);
  return Exe.parent_path();
}

std::vector<fs::path> ProgramDataFolders() {
  std::vector<fs::path> Folders;
  auto Add = [&](const fs::path& Folder) {
    if (!Folder.empty() && IsFolder(Folder)) Folders.push_back(Folder.lexically_normal());
  };
  if (const char* Override = std::getenv("TABLETENDER_DATA_DIR"); Override && *Override) Add(Override);
  Add(ProgramFolder() / ".." / "share" / "tabletender");
#ifdef TT_BUILD_DATA_DIR
  if (RunsFromBuildTree()) Add(TT_BUILD_DATA_DIR);
#endif
  return Folders;
}

fs::path ProgramDataFolder() {
  std::vector<fs::path> Folders = ProgramDataFolders();
  return Folders.empty() ? fs::path() : Folders.front();
}

fs::path UserDataFolder() { return XDGFolder("XDG_DATA_HOME", ".local/share") / "Tabletender"; }

fs::path UserConfigHome() { return XDGFolder("XDG_CONFIG_HOME", ".config"); }
