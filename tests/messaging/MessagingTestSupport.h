// Shared pieces of the message-system tests: a fixture that owns a message system with a headless
// main loop and captures debug lines, a message class that counts its live instances, a handler that
// records what it receives, and a log-service handler that captures log entries.
#pragma once

#include "messaging/Logging.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/ThreadEndPoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Counts its live instances, so tests can see that every message is freed exactly once.
class TCountedMessage : public TSenderMessage {
  TT_CLASS(TCountedMessage, TSenderMessage)

  TCountedMessage() { Live.fetch_add(1); }
  ~TCountedMessage() override { Live.fetch_sub(1); }

  int32_t FValue = 0;
  uint32_t FProducer = 0;
  inline static std::atomic<int> Live{0};
};

class TDerivedCountedMessage : public TCountedMessage {
  TT_CLASS(TDerivedCountedMessage, TCountedMessage)
};

// Records every counted message it gets (value, instance, thread) and its attach/detach hooks.
class TRecordingHandler : public TMessageHandler {
  TT_CLASS(TRecordingHandler, TMessageHandler)

  struct TEntry {
    int32_t Value;
    const TBaseMessage* Instance;
    TThreadID Thread;
  };

  void ProcessCountedMessage(TCountedMessage* Msg) {
    std::function<void(TCountedMessage*)> Hook;
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FEntries.push_back({Msg->FValue, Msg, GetCurrentThreadID()});
      Hook = FOnMessage;
    }
    if (Hook) Hook(Msg);
  }
  void ProcessAttach() override {
    ++FAttachCount;
    if (FOnAttach) FOnAttach();
  }
  void ProcessDetach() override {
    ++FDetachCount;
    if (FOnDetach) FOnDetach();
  }

  std::vector<TEntry> Entries() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FEntries;
  }
  size_t Count() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FEntries.size();
  }
  void SetOnMessage(std::function<void(TCountedMessage*)> Hook) {
    std::lock_guard<std::mutex> Lock(FLock);
    FOnMessage = std::move(Hook);
  }

  std::atomic<int> FAttachCount{0};
  std::atomic<int> FDetachCount{0};
  std::function<void()> FOnAttach;
  std::function<void()> FOnDetach; // set before attaching

private:
  std::mutex FLock;
  std::vector<TEntry> FEntries;
  std::function<void(TCountedMessage*)> FOnMessage;
};

// Offers both log services and the topology listener, and keeps what arrives.
class TLogCapture : public TMessageHandler {
  TT_CLASS(TLogCapture, TMessageHandler)

  struct TEntry {
    TGUID Receiver;
    TLogLevel Level;
    TLogCategory Category;
    UnicodeString Text;
    uint32_t ThreadID;
    int64_t Timestamp;
  };

  void ProcessLogMessage(TLogMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    FEntries.push_back({Msg->FReceiver, Msg->FLogLevel, Msg->FCategory, Msg->FContent, Msg->FThreadID, Msg->FTimestamp});
  }
  void ProcessLogSettingsMessage(TLogSettingsMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    FSettings.push_back({Msg->FFilename, Msg->FLogLevel, Msg->FFrequency});
  }
  struct TSettings {
    UnicodeString Filename;
    TLogLevel Level;
    uint32_t Frequency;
  };
  std::vector<TSettings> Settings() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FSettings;
  }
  void ProcessTopologyChangedMessage(TTopologyChangedMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    FTopology.emplace_back(Msg->FSender, Msg->FAction);
  }
  std::vector<TEntry> Entries() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FEntries;
  }
  std::vector<std::pair<TGUID, TTopologyAction>> Topology() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FTopology;
  }

private:
  std::mutex FLock;
  std::vector<TEntry> FEntries;
  std::vector<TSettings> FSettings;
  std::vector<std::pair<TGUID, TTopologyAction>> FTopology;
};

// Polls Condition every millisecond for up to TimeoutMs; serves the main loop meanwhile when given.
inline bool WaitUntil(const std::function<bool()>& Condition, int64_t TimeoutMs = 10000,
                      THeadlessWaker* MainLoop = nullptr) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    if (MainLoop) MainLoop->ProcessMessages(1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether a debug line ends with Suffix (the lines start with their time stamp).
inline bool HasLine(const std::vector<std::string>& Lines, const std::string& Suffix) {
  for (const std::string& L : Lines)
    if (L.size() >= Suffix.size() && L.compare(L.size() - Suffix.size(), Suffix.size(), Suffix) == 0) return true;
  return false;
}

extern const TGUID SID_TEST_RECORDER;

// A message system for one test, with the debug lines it writes.
class MessagingTest : public ::testing::Test {
protected:
  void SetUp() override {
    TMessageSystem::SetDebugOutSink([this](const UnicodeString& Line) {
      std::lock_guard<std::mutex> Lock(FDebugLock);
      FDebugLines.push_back(UnicodeToUTF8(Line));
    });
    auto Waker = std::make_unique<THeadlessWaker>();
    MainLoop = Waker.get();
    System = std::make_unique<TMessageSystem>(std::move(Waker));
  }
  void TearDown() override {
    System.reset();
    TMessageSystem::SetDebugOutSink(nullptr);
    EXPECT_EQ(TCountedMessage::Live.load(), 0) << "messages leaked or freed twice";
  }

  std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> Lock(FDebugLock);
    return FDebugLines;
  }
  // Sends a counted message with Value to Receiver.
  static void SendValue(const TGUID& Receiver, int32_t Value) {
    auto* Msg = new TCountedMessage;
    Msg->FValue = Value;
    Msg->SendTo(Receiver);
  }

  std::unique_ptr<TMessageSystem> System;
  THeadlessWaker* MainLoop = nullptr;

private:
  std::mutex FDebugLock;
  std::vector<std::string> FDebugLines;
};
