// The logging front end: every log call becomes a TLogMessage sent to the log services, so a call from
// any thread costs one allocation and one lock-free enqueue and never waits. Whoever offers the main
// log service writes the log; with no such handler the entries are dropped by Send.
#pragma once

#include "base/Format.h"
#include "base/GUID.h"
#include "base/Text.h"
#include "messaging/Messages.h"

#include <cstdint>
#include <exception>
#include <initializer_list>

enum TLogLevel : uint8_t { llOff, llMinimal, llNormal, llDetails, llVerbose };
enum TLogCategory : uint8_t { lcSystem, lcLogic, lcWarning, lcError, lcBug };

// Every entry and the settings message.
inline constexpr TGUID SID_LOG_SERVICE{0x2C29518D, 0x07ED, 0x40F7, {0xBC, 0xFF, 0x02, 0xDD, 0x8F, 0x5F, 0x1D, 0x6D}};
// A copy of every entry of level llMinimal.
inline constexpr TGUID SID_LOG_MINIMAL_SERVICE{0x3E0C356E, 0xF9AB, 0x4537, {0xA6, 0x91, 0x51, 0x01, 0xA5, 0xCB, 0xBF, 0xB4}};

class TLogMessage : public TBaseMessage {
  TT_CLASS(TLogMessage, TBaseMessage)

  uint32_t FThreadID = 0;
  uint32_t FLocation = 0;  // code address of the log call (low 32 bits)
  int64_t FTimestamp = 0;  // UTC file time
  TLogCategory FCategory = lcSystem;
  TLogLevel FLogLevel = llOff;
  UnicodeString FContent;
};

class TLogSettingsMessage : public TBaseMessage {
  TT_CLASS(TLogSettingsMessage, TBaseMessage)

  UnicodeString FFilename;
  TLogLevel FLogLevel = llOff;
  uint32_t FFrequency = 0;
};

// A log text given as UTF-8 / ASCII or UTF-16.
class TLogText {
public:
  TLogText(const char* S) : FText(UTF8ToUnicode(S)) {}
  TLogText(const char16_t* S) : FText(S) {}
  TLogText(UnicodeStringView S) : FText(S) {}
  TLogText(const UnicodeString& S) : FText(S) {}
  const UnicodeString& Text() const noexcept { return FText; }

private:
  UnicodeString FText;
};

class TLogging {
public:
  using TArgs = std::initializer_list<TVarRec>;

  static void Verbose(const TLogText& AMessage);
  static void Verbose(const TLogText& AMessage, TArgs Args);
  static void Details(const TLogText& AMessage);
  static void Details(const TLogText& AMessage, TArgs Args);
  static void Normal(const TLogText& AMessage);
  static void Normal(const TLogText& AMessage, TArgs Args);
  static void Minimal(const TLogText& AMessage);
  static void Minimal(const TLogText& AMessage, TArgs Args);
  static void Warning(const TLogText& AMessage);
  static void Warning(const TLogText& AMessage, TArgs Args);
  static void Error(const TLogText& AMessage);
  static void Error(const TLogText& AMessage, TArgs Args);
  static void Bug(const TLogText& AMessage);
  static void Bug(const TLogText& AMessage, TArgs Args);

  // ATimestamp 0 means now. Entries of llMinimal go to both log services, the others to the main one.
  static void LogMessage(TLogLevel ALevel, TLogCategory ACategory, UnicodeStringView AMessage, uint32_t ALocation,
                         int64_t ATimestamp = 0);
  // Formats first; a format that does not fit its arguments logs "Wrong format option in logging: [%s]"
  // as a bug entry instead.
  static void LogMessage(TLogLevel ALevel, TLogCategory ACategory, UnicodeStringView AMessage, uint32_t ALocation,
                         TArgs Args);
  static void Settings(UnicodeStringView BaseFilename, TLogLevel LogLevel, uint32_t Frequency);

  // Sees every entry on the logging thread just before it is sent (an echo to a console, a test's
  // probe); null for none. An exception from it fails that log call like any other failure.
  using TEntryHook = void (*)(const TLogMessage& Entry);
  static void SetEntryHook(TEntryHook Hook) noexcept;
};

// The class name of an exception and its text, for the entries that report caught exceptions.
UnicodeString ExceptionClassName(const std::exception& E);
UnicodeString ExceptionText(const std::exception& E);
