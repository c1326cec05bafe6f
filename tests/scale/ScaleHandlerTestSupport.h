// The scale handler's test bench: a message system with the message timer, the fake serial handler
// with its scale model, the scale handler that discovers the fake port, and a sink that keeps every
// response addressed to it. Also tables of generated denominations.
#pragma once

#include "FakeSerialScale.h"
#include "WaitFor.h"

#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TResponseSink : public TMessageHandler {
  TT_CLASS(TResponseSink, TMessageHandler)

  void ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FResponses.emplace_back(Msg->Clone());
    }
    FCond.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FResponses.size();
  }
  // The response number I, waiting up to TimeoutMs for it; null when it did not come.
  std::shared_ptr<TMS7391ResponseMessage> At(size_t I, int64_t TimeoutMs = 15000) {
    std::unique_lock<std::mutex> Lock(FLock);
    FCond.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [&] { return FResponses.size() > I; });
    return FResponses.size() > I ? FResponses[I] : nullptr;
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::vector<std::shared_ptr<TMS7391ResponseMessage>> FResponses;
};
TT_BEGIN_CLASS_INLINE(TResponseSink)
  TT_METHOD(ProcessMS7391ResponseMessage)
TT_END_CLASS

// The "COMPorts" list with the fake scale on port 3 and an unrelated port before it.
inline IMemDataSet FakePortList() {
  IMemDataSet DS = CreateDataSet(u"COMPorts", u"COM:int#FILE:str;PortName:str;Manufacturer:str;HardwareID:str");
  DS->AddRecord({1, u"/dev/ttyS0", u"ttyS0", u"", u""});
  DS->AddRecord({3, u"/dev/fake", u"Scale", u"Brinmoor", u"USB\\VID_04D8&PID_000A&REV_0100"});
  return DS;
}

// Key of a coin or note: type, active bit, currency letters and value code.
inline int32_t DenomKey(uint8_t Typ, const char* Currency, uint8_t ValueCode) {
  uint16_t Code = 0;
  for (int I = 0; I < 3; ++I)
    Code = static_cast<uint16_t>(Code << 5 | (Currency[I] - 0x40));
  return static_cast<int32_t>((uint32_t(Typ ^ 0x80) << 24) | 0x800000u | uint32_t(Code) << 8 | ValueCode);
}

// Coins and notes of made-up currencies "AAA", "AAB" ...: each with a reference weight and, for
// every package kind of the device, a package of 40.
inline IMemDataSet MakeTable(int Coins, int Notes, const char16_t* Name = u"TESTLAND") {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(Name);
  DS->SetTimestamp(EncodeDateTime(2024, 3, 14, 15, 9, 26, 0));
  const auto Add = [&DS](uint8_t Typ, int N) {
    const char Currency[4] = {static_cast<char>('A' + N / 26 / 26 % 26), static_cast<char>('A' + N / 26 % 26),
                              static_cast<char>('A' + N % 26), 0};
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    D->SetKey(DenomKey(Typ, Currency, 0x15));
    D->SetSelectedActive(true);
    D->SetWeightRef1(Typ == 1 ? 7.5 : 0.9);
    D->SetSDRef1(0.02);
    D->SetWeightCal1(0);
    D->SetSDCal1(0);
    D->SetWeightRef2(0);
    D->SetSDRef2(0);
    D->SetWeightCal2(0);
    D->SetSDCal2(0);
    for (const uint8_t Kind : Typ == 1 ? std::vector<uint8_t>{250, 251} : std::vector<uint8_t>{253, 254, 255}) {
      D->SetPackageWeight1(Kind, 10.0 + Kind % 7);
      D->SetPackageSD1(Kind, 0.1);
      D->SetPackageContent1(Kind, 40);
    }
  };
  for (int I = 0; I < Coins; ++I)
    Add(1, I);
  for (int I = 0; I < Notes; ++I)
    Add(2, 1000 + I);
  return DS;
}

// The I-th record of a table in its present order.
inline TDenom7391* NthDenom(const IMemDataSet& DS, int I) {
  for (TMemRecord* R : DS->All())
    if (I-- == 0) return static_cast<TDenom7391*>(R);
  return nullptr;
}

class ScaleHandlerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    TMS7391Status::StatusDisconnected();
    System = std::make_unique<TMessageSystem>();
    Timer = TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT");
    System->AddMessageHandler(Timer);
    Serial = TMessageHandler::CreateAndAttach<TFakeSerial>(u"SERIAL");
    System->AddMessageHandler(Serial);
    Sink = TMessageHandler::CreateAndAttach<TResponseSink>(u"TEST");
    System->AddMessageHandler(Sink);
  }
  void TearDown() override {
    System->ShutDown();
    Handler.Reset();
    Sink.Reset();
    Serial.Reset();
    Timer.Reset();
    System.reset();
    TMS7391Status::StatusDisconnected();
  }

  // Starts the handler and waits until the scale has acknowledged the connection.
  void StartScale(uint16_t VersionWord = 0x0123, uint16_t DeviceCode = 7391) {
    Serial->WithModel([&](TFakeScaleModel& M) {
      M.VersionWord = VersionWord;
      M.DeviceCode = DeviceCode;
    });
    Handler = TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, FakePortList);
    System->AddMessageHandler(Handler);
    ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; })) << "the scale never became ready";
    Serial->ClearWrites();
  }

  TMS7391ResponseMessage* NewResponse() { return new TMS7391ResponseMessage(Sink->GetID()); }

  // Runs Op with a new response and returns the answer (null after the time-out).
  std::shared_ptr<TMS7391ResponseMessage> Ask(const std::function<void(TMS7391ResponseMessage*)>& Op,
                                              int64_t TimeoutMs = 15000) {
    const size_t N = Sink->Count();
    Op(NewResponse());
    return Sink->At(N, TimeoutMs);
  }

  // Makes the handler's device code known (7391: version; later scales: version and hardware ID).
  void LearnDeviceCode() {
    auto R = Ask([](TMS7391ResponseMessage* M) { TMS7391::GetHardwareID(M); });
    ASSERT_TRUE(R);
    ASSERT_EQ(R->FState, csSuccess);
  }

  void WriteImage(const TBytes& Image) {
    Serial->WithModel([&](TFakeScaleModel& M) { std::copy(Image.begin(), Image.end(), M.Memory.begin()); });
  }
  TBytes ScaleImage() {
    TBytes R;
    Serial->WithModel([&](TFakeScaleModel& M) { R.assign(M.Memory.begin(), M.Memory.begin() + TableImageSize); });
    return R;
  }

  std::unique_ptr<TMessageSystem> System;
  TCountedPtr<TTimerHandler> Timer;
  TCountedPtr<TFakeSerial> Serial;
  TCountedPtr<TResponseSink> Sink;
  TCountedPtr<TMS7391Handler> Handler;
};
