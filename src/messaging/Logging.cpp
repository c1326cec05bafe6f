// The logging front end: entries are messages to the log services, made on the caller's thread.
// Formatting failures never escape a log call; they become a bug entry, or a debug line at worst.
#include "messaging/Logging.h"

#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "messaging/MessageSystem.h"
#include "platform/Thread.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <typeinfo>

// Registers the fields of the log entry and log settings messages, then builds every entry on the
// caller's thread. Each level function records its caller's return address and passes the text
// with its arguments to the formatting LogMessage. That LogMessage hands the finished text to the
// LogMessage that fills in thread, location and time, runs the optional entry hook and sends the
// message. Settings reaches the log service as a message in the same way. Nothing is made or sent
// while MessageSystem is null.
TT_BEGIN_CLASS(TLogMessage)
  TT_PROPERTY(SourceThreadID, FThreadID)
  TT_PROPERTY(SourceLocation, FLocation)
  TT_PROPERTY(Timestamp, FTimestamp)
  TT_PROPERTY(LogLevel, FLogLevel)
  TT_PROPERTY(Category, FCategory)
  TT_PROPERTY(MessageContent, FContent)
TT_END_CLASS

TT_BEGIN_CLASS(TLogSettingsMessage)
  TT_PROPERTY(BaseFilename, FFilename)
  TT_PROPERTY(LogLevel, FLogLevel)
  TT_PROPERTY(Frequency, FFrequency)
TT_END_CLASS

namespace {

// Keeps only the low 32 bits of the address, so on a 64-bit build two callers may share a location
// value.
uint32_t CallerLocation(const void* ReturnAddress) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ReturnAddress));
}

// The thread ID costs a system call; a thread asks once.
uint32_t CachedThreadID() {
  // A thread_local const is initialised on the thread's first call only, so each thread makes the
  // system call once.
  thread_local const uint32_t ID = GetCurrentThreadID();
  return ID;
}

// Atomic, so SetEntryHook may replace the hook from any thread while others log; null means no
// hook.
std::atomic<TLogging::TEntryHook> EntryHook{nullptr};

void WriteDebugLine(UnicodeStringView Text) {
  if (MessageSystem) MessageSystem->DebugOut(Text);
}

} // namespace

// noinline keeps each front function a frame of its own, so __builtin_return_address(0) gives the
// code that called Warning, Error and the rest.
#define TT_LOG_FRONT(Name, Level, Category)                                                                 \
  [[gnu::noinline]] void TLogging::Name(const TLogText& AMessage) {                                         \
    LogMessage(Level, Category, AMessage.Text(), CallerLocation(__builtin_return_address(0)), 0);           \
  }                                                                                                         \
  [[gnu::noinline]] void TLogging::Name(const TLogText& AMessage, TArgs Args) {                             \
    LogMessage(Level, Category, AMessage.Text(), CallerLocation(__builtin_return_address(0)), Args);        \
  }

// Warning, Error and Bug log at llMinimal, so their entries also go to the minimal log service.
TT_LOG_FRONT(Verbose, llVerbose, lcLogic)
TT_LOG_FRONT(Details, llDetails, lcLogic)
TT_LOG_FRONT(Normal, llNormal, lcLogic)
TT_LOG_FRONT(Minimal, llMinimal, lcLogic)
TT_LOG_FRONT(Warning, llMinimal, lcWarning)
TT_LOG_FRONT(Error, llMinimal, lcError)
TT_LOG_FRONT(Bug, llMinimal, lcBug)

#undef TT_LOG_FRONT

void TLogging::LogMessage(TLogLevel ALevel, TLogCategory ACategory, UnicodeStringView AMessage, uint32_t ALocation,
                          TArgs Args) {
  UnicodeString Text;
  try {
    Text = Format(AMessage, Args);
  } catch (...) {
    // On a format failure the entry is reported as a bug with its raw pattern, and the original
    // entry is dropped by the return below.
    try {
      LogMessage(llMinimal, lcBug, Format(u"Wrong format option in logging: [%s]", {AMessage}), ALocation, 0);
    } catch (...) {
      WriteDebugLine(UnicodeString(u"Wrong parameters: ") + UnicodeString(AMessage));
    }
    return;
  }
  LogMessage(ALevel, ACategory, Text, ALocation, 0);
}

void TLogging::LogMessage(TLogLevel ALevel, TLogCategory ACategory, UnicodeStringView AMessage, uint32_t ALocation,
                          int64_t ATimestamp) {
  if (!MessageSystem) return;
  auto Msg = std::make_unique<TLogMessage>();
  Msg->FReceiver = SID_LOG_SERVICE;
  Msg->FThreadID = CachedThreadID();
  Msg->FLocation = ALocation;
  // Zero means "now", so an entry cannot carry a timestamp of exactly zero.
  Msg->FTimestamp = ATimestamp != 0 ? ATimestamp : FileTimeNowUTC();
  Msg->FLogLevel = ALevel;
  Msg->FCategory = ACategory;
  Msg->FContent = UnicodeString(AMessage);
  // The hook sees the complete message before it is sent and gets it by non-const reference.
  if (const TEntryHook Hook = EntryHook.load(std::memory_order_acquire)) Hook(*Msg);
  // release() hands ownership of the message to the send call; llMinimal entries go to both log
  // services.
  if (ALevel == llMinimal) Msg.release()->SendToMany({SID_LOG_SERVICE, SID_LOG_MINIMAL_SERVICE});
  else Msg.release()->Send();
}

void TLogging::Settings(UnicodeStringView BaseFilename, TLogLevel LogLevel, uint32_t Frequency) {
  if (!MessageSystem) return;
  auto* Msg = new TLogSettingsMessage;
  Msg->FFilename = UnicodeString(BaseFilename);
  Msg->FLogLevel = LogLevel;
  Msg->FFrequency = Frequency;
  Msg->SendTo(SID_LOG_SERVICE);
}

void TLogging::SetEntryHook(TEntryHook Hook) noexcept { EntryHook.store(Hook, std::memory_order_release); }

UnicodeString ExceptionClassName(const std::exception& E) {
  // Only for naming caught exceptions in log entries; classes are never looked up this way.
  const char* Mangled = typeid(E).name();
  int Status = 0;
  // __cxa_demangle returns a malloc'd buffer or null; std::free releases the buffer, and the
  // mangled name is used when demangling fails.
  std::unique_ptr<char, void (*)(void*)> Demangled(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  std::string Name = Status == 0 && Demangled ? Demangled.get() : Mangled;
  // Drops everything up to the last "::", so "std::runtime_error" becomes "runtime_error".
  if (const size_t Colon = Name.rfind("::"); Colon != std::string::npos) Name.erase(0, Colon + 2);
  return UTF8ToUnicode(Name);
}

UnicodeString ExceptionText(const std::exception& E) { return UTF8ToUnicode(E.what()); }
