// The log switch's file: every log entry of the process, one line each (local time, level, category,
// thread, text), appended to a file. Nothing else in the desktop program serves the log services, so
// the entries are taken from the logging front end's hook. Writes are flushed at least every
// FlushEveryMs and at once for errors and bugs.
#pragma once

#include <cstdint>
#include <filesystem>

// Starts writing to File (appended; created when missing). False when it cannot be opened.
bool StartLogFile(const std::filesystem::path& File, uint32_t FlushEveryMs = 5000);
// Stops writing and closes the file.
void StopLogFile();
