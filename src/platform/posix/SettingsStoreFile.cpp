// The settings store's file on POSIX systems: its place under the XDG configuration folder, reading it
// whole, and replacing it through the program's one atomic file writer (temporary file in the same
// folder, fsync, rename, fsync of the folder, links followed), so that a crash or a full disk at any
// moment leaves either the old or the new file.
#include "platform/SettingsStore.h"

#include "platform/DataFolders.h"
#include "platform/OSError.h"
#include "platform/Streams.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Far beyond any settings file; a bigger file is not one.
constexpr off_t MaxSettingsFileSize = 16 * 1024 * 1024;

std::atomic<TSettingsSaveHook> SaveHook{nullptr};

class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

std::string Operation(const char* What, const fs::path& Path) {
  return std::string(What) + " " + Path.string();
}

} // namespace

void SetSettingsStoreSaveHook(TSettingsSaveHook Hook) {
  SaveHook.store(Hook);
}

fs::path TSettingsStore::DefaultFileName() {
  return UserConfigHome() / "Brinmoor" / "DKT" / "4.reg";
}

bool TSettingsStore::Open() {
  FValues.clear();
  FOtherSections.clear();
  TFd Fd(::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (Fd.Get() < 0) {
    if (errno == ENOENT) return false;
    RaiseLastOSError(Operation("Cannot read the settings file", FFileName));
  }
  struct stat Info {};
  if (::fstat(Fd.Get(), &Info) != 0) RaiseLastOSError(Operation("Cannot read the settings file", FFileName));
  if (Info.st_size > MaxSettingsFileSize)
    throw ESettingsFileError(FFileName.string() + ": too large for a settings file");
  std::string Bytes;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd.Get(), Buffer, sizeof Buffer);
    if (N < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(Operation("Cannot read the settings file", FFileName));
    }
    if (N == 0) break;
    Bytes.append(Buffer, static_cast<size_t>(N));
    if (Bytes.size() > static_cast<size_t>(MaxSettingsFileSize))
      throw ESettingsFileError(FFileName.string() + ": too large for a settings file");
  }
  try {
    ParseText(Bytes);
  } catch (const ESettingsFileError& E) {
    throw ESettingsFileError(UTF8ToUnicode(FFileName.string() + ": ") + E.Message());
  }
  return true;
}

void TSettingsStore::Save() {
  const std::string Text = FormatText();
  const fs::path Folder = FFileName.parent_path().empty() ? fs::path(".") : FFileName.parent_path();
  std::error_code Error;
  fs::create_directories(Folder, Error);
  if (Error) RaiseOSError(Error.value(), Operation("Cannot create the settings folder", Folder));
  try {
    TAtomicFileStream File(UTF8ToUnicode(FFileName.string()), 0600);
    File.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    File.Sync();
    if (TSettingsSaveHook Hook = SaveHook.load()) Hook(File.TemporaryFileName());
    File.Commit();
  } catch (const EFileStreamError& E) {
    RaiseOSError(E.ErrorCode(), Operation("Cannot replace the settings file", FFileName));
  } catch (const EStreamError&) {
    // A failed write or flush (a full disk, a quota): the stream's error leaves the system's code.
    const int Code = errno;
    RaiseOSError(Code ? Code : EIO, Operation("Cannot write the settings file", FFileName));
  }
}
