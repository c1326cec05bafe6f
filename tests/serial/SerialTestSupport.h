// Shared pieces of the serial tests: a message system with the serial handler on "SERIAL" and the
// message timer, a requester that records the serial events and list messages it gets, and a
// pseudo-terminal pair standing in for a device (the test holds the device side).
#pragma once

#include "WaitFor.h"

#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TSerialEventRecord {
  TSerialEvent Event;
  int64_t ID;
  uint32_t Error;
  TBytes Data;
  bool List = false; // a TSerialListMessage, kept in the order of the events
};

// Records what the serial handler sends it; also the port listener.
class TSerialProbe : public TMessageHandler {
  TT_CLASS(TSerialProbe, TMessageHandler)

  void ProcessSerialMessage(TSerialMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    FEvents.push_back({Msg->FEvent, Msg->FID, Msg->FLastError, Msg->FData});
  }
  void ProcessSerialListMessage(TSerialListMessage*) {
    std::lock_guard<std::mutex> Lock(FLock);
    FEvents.push_back({seTXData, -1, 0, {}, true});
    ++FLists;
  }
  std::vector<TSerialEventRecord> Events() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FEvents;
  }
  size_t Count(TSerialEvent E, int64_t ID) {
    std::lock_guard<std::mutex> Lock(FLock);
    size_t N = 0;
    for (const auto& R : FEvents) N += !R.List && R.Event == E && R.ID == ID;
    return N;
  }
  int Lists() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FLists;
  }
  // Every byte received on the connection with ID, in order.
  std::string Received(int64_t ID) {
    std::lock_guard<std::mutex> Lock(FLock);
    std::string S;
    for (const auto& R : FEvents)
      if (!R.List && R.Event == seRXData && R.ID == ID) S.append(R.Data.begin(), R.Data.end());
    return S;
  }
  // The one answer to a connect with ID, once it is there.
  std::optional<TSerialEventRecord> ConnectAnswer(int64_t ID) {
    std::lock_guard<std::mutex> Lock(FLock);
    for (const auto& R : FEvents)
      if (!R.List && R.ID == ID && (R.Event == seConnected || R.Event == seConnectFailed)) return R;
    return std::nullopt;
  }

private:
  std::mutex FLock;
  std::vector<TSerialEventRecord> FEvents;
  int FLists = 0;
};

// A pseudo-terminal: the test holds the device side (master) and keeps one descriptor of the port side
// to look at its settings.
class TPtyPair {
public:
  TPtyPair();
  ~TPtyPair();
  int Master() const { return FMaster; }
  int PortSide() const { return FSlave; }
  const std::string& Path() const { return FPath; }
  void CloseMaster();
  // Writes all of Data to the device side (blocking).
  void Put(std::string_view Data);
  // Reads from the device side until Size bytes came or TimeoutMs passed.
  std::string Take(size_t Size, int64_t TimeoutMs = 10000);

private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FPath;
};

class SerialTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Makes the serial handler (with these write time-outs) and attaches it to "SERIAL".
  void StartHandler(int64_t MsPerByte = 100, int64_t ConstantMs = 1000);
  // Connects the probe to Path as connection ID; returns the answer.
  TSerialEventRecord Connect(const std::string& Path, int64_t ID, UnicodeStringView COMString = u"9600/8N1",
                             const std::function<void(TSerialConnectMessage&)>& Adjust = nullptr);

  std::unique_ptr<TMessageSystem> System;
  TCountedPtr<TSerialProbe> Probe;
  TCountedPtr<TSerialHandler> Handler;
  TCountedPtr<TTimerHandler> Timer;
};
