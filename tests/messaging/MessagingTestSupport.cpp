// Class tables of the test messages and handlers shared by the message-system tests.
#include "MessagingTestSupport.h"

// The service of TRecordingHandler in these tests.
const TGUID SID_TEST_RECORDER{0x1E2B5C11, 0x7A3D, 0x4C55, {0x90, 0x12, 0x3F, 0x44, 0x5E, 0x66, 0x77, 0x01}};

TT_BEGIN_CLASS(TCountedMessage)
  TT_PROPERTY(Value, FValue)
  TT_PROPERTY(Producer, FProducer)
TT_END_CLASS

TT_DEFINE_CLASS(TDerivedCountedMessage)

TT_BEGIN_CLASS(TRecordingHandler)
  TT_SERVICE(SID_TEST_RECORDER)
  TT_METHOD(ProcessCountedMessage)
TT_END_CLASS

TT_BEGIN_CLASS(TLogCapture)
  TT_SERVICE(SID_LOG_SERVICE)
  TT_SERVICE(SID_LOG_MINIMAL_SERVICE)
  TT_SERVICE(SID_TOPOLOGY_LISTENER)
  TT_METHOD(ProcessLogMessage)
  TT_METHOD(ProcessLogSettingsMessage)
  TT_METHOD(ProcessTopologyChangedMessage)
TT_END_CLASS
