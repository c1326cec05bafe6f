// A serial handler stand-in for the scale handler's tests: it offers SID_SERIAL on its own thread,
// "connects" at once, and answers every write from a small model of the scale's protocol over a
// 64 KiB memory, optionally in pieces of a few bytes, refusing or never answering. Tests can also push
// bytes of their own (live-mode units) and drop the connection.
#pragma once

#include "messaging/MessageHandler.h"
#include "scale/MS7391Frame.h"
#include "serial/SerialMessages.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class TFakeScaleModel {
public:
  std::array<uint8_t, 65536> Memory{};
  uint16_t VersionWord = 0x0123; // 1.23 (protocol of the 7391)
  uint16_t DeviceCode = 7391;    // answered to the hardware-ID command
  bool Silent = false;           // answers nothing
  bool RefuseAll = false;        // every answer ends in "NO\r\n" instead of "OK\r\n"
  // A memory block whose last address is one below its first.
  bool BadBlock = false;
  // Memory blocks answer the range this many bytes further on (a well-formed answer to another read).
  int ShiftBlocks = 0;

  // The bytes the scale sends back for one write.
  TBytes Answer(const TBytes& W) {
    if (Silent) return {};
    TBytes R;
    const auto Ok = [&R, this] {
      const char* H = RefuseAll ? "NO\r\n" : "OK\r\n";
      R.insert(R.end(), H, H + 4);
    };
    if (W.size() == 1 && W[0] == 'Q') {
      Ok();
      return R;
    }
    if (W.size() < 4 || W[0] != '$' || W[1] != 'M' || W[2] != 'S') return R;
    switch (W[3]) {
    case 0x06:
      R = {static_cast<uint8_t>(VersionWord >> 8), static_cast<uint8_t>(VersionWord)};
      break;
    case 0x07:
      R.assign(Memory.begin() + 0x7FF8, Memory.begin() + 0x7FFE);
      R.push_back(0);
      R.push_back(0);
      break;
    case 0xF0:
      R = {static_cast<uint8_t>(DeviceCode), static_cast<uint8_t>(DeviceCode >> 8)};
      break;
    case 0x02:
      R = {0x02, 0x00};
      R.resize(2 + 36, ' ');
      break;
    case 0x01:
      R = {0x00};
      break;
    case 0x04: {
      const int First = (W[4] << 8 | W[5]) + ShiftBlocks, Last = (W[6] << 8 | W[7]) + ShiftBlocks;
      R.assign(255, 0);
      const int ShownLast = BadBlock ? First - 1 : Last;
      R[1] = static_cast<uint8_t>(First >> 8);
      R[2] = static_cast<uint8_t>(First);
      R[3] = static_cast<uint8_t>(ShownLast >> 8);
      R[4] = static_cast<uint8_t>(ShownLast);
      for (int A = First; A <= Last && A - First < 247; ++A)
        R[6 + A - First] = Memory[A];
      Ok(); // the separate "OK" after the block
      return R;
    }
    case 0x14: {
      if (W.size() != WriteFrameSize) return R;
      const int Start = W[4] << 8 | W[5], Length = W[6];
      if (CalcCRC16XModem(std::span<const uint8_t>(W.data(), 62)) == (W[62] << 8 | W[63]) && !RefuseAll)
        std::copy(W.begin() + 7, W.begin() + 7 + Length, Memory.begin() + Start);
      ++Writes;
      break;
    }
    default:
      break; // the plain acknowledgements
    }
    Ok();
    return R;
  }

  int Writes = 0; // memory write frames taken
};

class TFakeSerial : public TMessageHandler {
  TT_CLASS(TFakeSerial, TMessageHandler)

  void ProcessSerialConnectMessage(TSerialConnectMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    ++FConnects;
    FClient = Msg->Sender();
    FConnectionID = Msg->ID();
    FConnected = !FRefuseConnect;
    TSerialMessage::SendEventMessage(FClient, FConnected ? seConnected : seConnectFailed, {}, FConnectionID,
                                     FConnected ? 0 : 16);
  }
  void ProcessSerialDisconnectMessage(TSerialDisconnectMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    if (!FConnected || Msg->COMPort() != FConnectionID) return;
    FConnected = false;
    TSerialMessage::SendEventMessage(FClient, seDisconnect, {}, FConnectionID, 0);
  }
  void ProcessSerialWriteMessage(TSerialWriteMessage* Msg) {
    TBytes Answer;
    size_t Chunk;
    {
      std::lock_guard<std::mutex> Lock(FLock);
      if (!FConnected || Msg->ID() != FConnectionID) return;
      const bool MemoryWrite = Msg->Data().size() == WriteFrameSize && Msg->Data()[3] == MS7391WriteCommand;
      if (MemoryWrite && FUnplugAfter > 0 && --FUnplugAfter == 0) {
        FConnected = false;
        TSerialMessage::SendEventMessage(FClient, seDisconnect, {}, FConnectionID, 0);
        return;
      }
      FWrites.push_back(Msg->Data());
      Answer = Model.Answer(Msg->Data());
      Chunk = FChunk;
    }
    FCond.notify_all();
    SendBytes(Answer, Chunk);
  }

  // Bytes from the "scale" that nobody asked for (live units).
  void Push(const TBytes& Bytes, size_t Chunk = 0) { SendBytes(Bytes, Chunk); }
  // The port vanishes (unplugged).
  void Unplug() {
    std::lock_guard<std::mutex> Lock(FLock);
    if (!FConnected) return;
    FConnected = false;
    TSerialMessage::SendEventMessage(FClient, seDisconnect, {}, FConnectionID, 0);
  }

  std::vector<TBytes> Writes() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FWrites;
  }
  void ClearWrites() {
    std::lock_guard<std::mutex> Lock(FLock);
    FWrites.clear();
  }
  // Changes the model under the lock that the writes take.
  template <class F> void WithModel(F&& Change) {
    std::lock_guard<std::mutex> Lock(FLock);
    Change(Model);
  }
  void SetChunk(size_t Chunk) {
    std::lock_guard<std::mutex> Lock(FLock);
    FChunk = Chunk;
  }
  int Connects() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FConnects;
  }
  // The port vanishes instead of taking memory write frame N.
  void UnplugAtWrite(int N) {
    std::lock_guard<std::mutex> Lock(FLock);
    FUnplugAfter = N;
  }
  void SetRefuseConnect(bool Refuse) {
    std::lock_guard<std::mutex> Lock(FLock);
    FRefuseConnect = Refuse;
  }

private:
  void SendBytes(const TBytes& Bytes, size_t Chunk) {
    int64_t ID;
    TGUID Client;
    {
      std::lock_guard<std::mutex> Lock(FLock);
      if (!FConnected) return;
      ID = FConnectionID;
      Client = FClient;
    }
    if (Chunk == 0) Chunk = Bytes.size();
    for (size_t I = 0; I < Bytes.size(); I += Chunk)
      TSerialMessage::SendEventMessage(
          Client, seRXData,
          TBytes(Bytes.begin() + static_cast<ptrdiff_t>(I),
                 Bytes.begin() + static_cast<ptrdiff_t>(std::min(Bytes.size(), I + Chunk))),
          ID, 0);
  }

  std::mutex FLock;
  std::condition_variable FCond;
  TFakeScaleModel Model;
  TGUID FClient;
  int64_t FConnectionID = 0;
  bool FConnected = false;
  bool FRefuseConnect = false;
  size_t FChunk = 0;
  int FConnects = 0;
  int FUnplugAfter = 0;
  std::vector<TBytes> FWrites;
};

TT_BEGIN_CLASS_INLINE(TFakeSerial)
  TT_SERVICE(SID_SERIAL)
  TT_METHOD(ProcessSerialConnectMessage)
  TT_METHOD(ProcessSerialDisconnectMessage)
  TT_METHOD(ProcessSerialWriteMessage)
TT_END_CLASS
