// The log file behind the logging front end's entry hook.
#include "gui/LogFile.h"

#include "messaging/Logging.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

// Lock guards File, FlushEvery and LastFlush, which WriteEntry shares with StartLogFile and
// StopLogFile.
std::mutex Lock;
std::FILE* File = nullptr;
uint32_t FlushEvery = 5000;
std::chrono::steady_clock::time_point LastFlush;

// A value past the last name gives "?" instead of reading past the table; the same holds for
// CategoryName.
const char* LevelName(TLogLevel L) {
  static const char* const Names[] = {"off", "minimal", "normal", "details", "verbose"};
  return L <= llVerbose ? Names[L] : "?";
}
const char* CategoryName(TLogCategory C) {
  static const char* const Names[] = {"system", "logic", "warning", "error", "bug"};
  return C <= lcBug ? Names[C] : "?";
}

// The time and the UTF-8 text are prepared before the lock is taken, so the lock covers only the
// write. An entry that arrives while no file is open is dropped.
void WriteEntry(const TLogMessage& Entry) {
  const std::string Time =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toStdString();
  const std::string Text = UnicodeToUTF8(Entry.FContent);
  std::lock_guard<std::mutex> Guard(Lock);
  if (!File) return;
  std::fprintf(File, "%s %s %s %u %s\n", Time.c_str(), LevelName(Entry.FLogLevel), CategoryName(Entry.FCategory),
               Entry.FThreadID, Text.c_str());
  const auto Now = std::chrono::steady_clock::now();
  // Errors and bugs are flushed at once. Other entries are flushed only once FlushEvery ms have
  // passed since the last flush: with 5000, an entry 4.9 s after the last flush stays buffered.
  if (Entry.FCategory >= lcError || Now - LastFlush >= std::chrono::milliseconds(FlushEvery)) {
    std::fflush(File);
    LastFlush = Now;
  }
}

} // namespace

bool StartLogFile(const std::filesystem::path& Path, uint32_t FlushEveryMs) {
  // The file is opened before the lock is taken, so a failed open leaves any file already in use
  // untouched.
  std::FILE* Opened = std::fopen(Path.c_str(), "ae");
  if (!Opened) return false;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    // A second start closes the earlier file and writes to the new one.
    if (File) std::fclose(File);
    File = Opened;
    FlushEvery = FlushEveryMs;
    LastFlush = std::chrono::steady_clock::now();
  }
  // The hook is set only after the file is in place, so the first entry finds it.
  TLogging::SetEntryHook(&WriteEntry);
  return true;
}

void StopLogFile() {
  // The hook is removed before the file is closed. An entry already inside WriteEntry then finds
  // File null under the lock and writes nothing.
  TLogging::SetEntryHook(nullptr);
  std::lock_guard<std::mutex> Guard(Lock);
  if (File) std::fclose(File);
  File = nullptr;
}
