// The serial test fixture, the probe's class table and the pseudo-terminal pair.
#include "SerialTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

// The class table of TSerialProbe names the listener service it offers and its two message
// methods.
TT_BEGIN_CLASS(TSerialProbe)
  TT_SERVICE(SID_SERIAL_LISTENER)
  TT_METHOD(ProcessSerialMessage)
  TT_METHOD(ProcessSerialListMessage)
TT_END_CLASS

TPtyPair::TPtyPair() {
  char Name[256] = {};
  termios Raw{};
  // Raw mode turns off line editing and echo, so bytes pass through the pseudo-terminal unchanged
  // both ways.
  cfmakeraw(&Raw);
  // On failure the test is marked failed, and the pair keeps its descriptors at -1 and an empty
  // path.
  if (openpty(&FMaster, &FSlave, Name, &Raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    return;
  }
  // Close-on-exec keeps these descriptors out of child processes. A child still holding the master
  // would keep the device side open after CloseMaster.
  fcntl(FMaster, F_SETFD, FD_CLOEXEC);
  fcntl(FSlave, F_SETFD, FD_CLOEXEC);
  FPath = Name;
}

TPtyPair::~TPtyPair() {
  CloseMaster();
  if (FSlave >= 0) close(FSlave);
}

// Resetting to -1 makes a second call, and the destructor's call, do nothing.
void TPtyPair::CloseMaster() {
  if (FMaster >= 0) close(FMaster);
  FMaster = -1;
}

void TPtyPair::Put(std::string_view Data) {
  while (!Data.empty()) {
    // A write may take only part of the data, so the loop writes the rest. It retries on EINTR and
    // gives up with a failure on any other error or on a zero write.
    const ssize_t N = write(FMaster, Data.data(), Data.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      ADD_FAILURE() << "write to the device side failed: " << errno;
      return;
    }
    Data.remove_prefix(static_cast<size_t>(N));
  }
}

std::string TPtyPair::Take(size_t Size, int64_t TimeoutMs) {
  std::string S;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (S.size() < Size) {
    // The time left is worked out again each round, so the total wait never passes the deadline.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
    if (Left <= 0) break;
    pollfd P{FMaster, POLLIN, 0};
    // A poll that times out or is interrupted loops back, where the deadline check ends it.
    if (poll(&P, 1, static_cast<int>(Left)) <= 0) continue;
    char Buffer[4096];
    // At most the bytes still wanted are read, so no more than Size bytes are taken from the
    // device side.
    const ssize_t N = read(FMaster, Buffer, std::min(sizeof Buffer, Size - S.size()));
    if (N > 0) S.append(Buffer, static_cast<size_t>(N));
    else if (N < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  return S;
}

void SerialTest::SetUp() {
  // Debug output goes to a sink that drops it; TearDown puts nullptr back after the system is
  // gone.
  TMessageSystem::SetDebugOutSink([](const UnicodeString&) {});
  System = std::make_unique<TMessageSystem>(std::make_unique<THeadlessWaker>());
  Timer = TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT");
  Probe = TMessageHandler::CreateAndAttach<TSerialProbe>(u"PROBE");
}

void SerialTest::StartHandler(int64_t MsPerByte, int64_t ConstantMs) {
  Handler = MakeCounted<TSerialHandler>(MsPerByte, ConstantMs);
  Handler->Attach(System->GetThreadEndPoint(u"SERIAL"));
}

void SerialTest::TearDown() {
  System->ShutDown();
  System.reset();
  TMessageSystem::SetDebugOutSink(nullptr);
}

TSerialEventRecord SerialTest::Connect(const std::string& Path, int64_t ID, UnicodeStringView COMString,
                                       const std::function<void(TSerialConnectMessage&)>& Adjust) {
  const int32_t Port = PortNumberOf(Path);
  auto* Msg = TSerialConnectMessage::CreateDefault(Port, ID, Probe->GetID(), COMString);
  if (Adjust) Adjust(*Msg);
  Msg->Send();
  std::optional<TSerialEventRecord> Answer;
  // The wait ends once the probe has recorded a connected or failed answer for this ID. If none
  // comes, the test is marked failed and a seConnectFailed record with error 0 is returned.
  EXPECT_TRUE(WaitFor([&] { return (Answer = Probe->ConnectAnswer(ID)).has_value(); })) << "no answer to connect " << ID;
  return Answer.value_or(TSerialEventRecord{seConnectFailed, ID, 0, {}});
}
