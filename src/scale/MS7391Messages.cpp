// Class tables of the scale's command and response messages, their ownership operations and the
// names of the command set's enumerations.
#include "scale/MS7391Messages.h"

#include "base/Exceptions.h"

namespace {

// Indexed by command ordinal, so the order must follow TMs7391Command entry by entry.
constexpr const char16_t* CommandNames[MS7391CommandCount] = {
    u"cmdVersionSoftware", u"cmdVersionWeightTable", u"cmdDisplay",        u"cmdLock",
    u"cmdUnlock",          u"cmdClearCount",         u"cmdClearCurrentCount", u"cmdEnableCC",
    u"cmdDisableCC",       u"cmdKeyPress",           u"cmdGetData",        u"cmdSetData",
    u"cmdReset",           u"cmdLiveCountStart",     u"cmdLiveCountStop",  u"cmdLiveCountError",
    u"cmdResetState",      u"cmdCountLine",          u"cmdRefBank",        u"cmdHardwareID",
    u"cmdGetCount",        u"cmdGetWeightTable",     u"cmdGetMachineData", u"cmdKeepLockedOn",
    u"cmdKeepLockedOff",
};

// Indexed by TMS7391CommandState ordinal. CommandStateName bounds it by csFailedData.
constexpr const char16_t* StateNames[] = {u"csInProcess",          u"csSuccess",          u"csFailedOnDevice",
                                          u"csFailedWrongState",   u"csFailedNotConnected", u"csFailedData"};

// Indexed by key ordinal in TMS7391Key's order. TryKeyByName relies on each entry starting with
// the one-character "k" prefix.
constexpr const char16_t* KeyNames[MS7391KeyCount] = {
    u"kMENU", u"kITEM",  u"kCLR",  u"kRIGHT",   u"kOK",   u"kLEFT", u"kPOWER", u"kFunction_key",
    u"kBACK", u"kSEVEN", u"kEIGHT", u"kNINE",   u"kFOUR", u"kFIVE", u"kSIX",   u"kONE",
    u"kTWO",  u"kTHREE", u"kZERO", u"kDECIMAL", u"kNEW",  u"kCUR",  u"kPRINT", u"kSCALE",
    u"kBANK", u"kSEND",  u"kTARE", u"kREF",     u"kMS",   u"kTIME", u"kNEXT",  u"kMR",
};

} // namespace

// An ordinal outside the table, such as a value cast from a wire byte, gives an empty string
// instead of reading past the array.
UnicodeString CommandName(TMs7391Command Command) {
  return Command < MS7391CommandCount ? UnicodeString(CommandNames[Command]) : UnicodeString();
}

UnicodeString CommandStateName(TMS7391CommandState State) {
  return State <= csFailedData ? UnicodeString(StateNames[State]) : UnicodeString();
}

UnicodeString KeyName(TMS7391Key Key) {
  return Key < MS7391KeyCount ? UnicodeString(KeyNames[Key]) : UnicodeString();
}

// The search is linear over all keys. substr(1) drops the "k", so "menu" matches "kMENU"
// regardless of case. Key is written only on a match.
bool TryKeyByName(UnicodeStringView Name, TMS7391Key& Key) {
  for (int I = 0; I < MS7391KeyCount; ++I)
    if (SameText(UnicodeStringView(KeyNames[I]).substr(1), Name)) {
      Key = static_cast<TMS7391Key>(I);
      return true;
    }
  return false;
}

// These are the fields the generic copier handles. The three records use TWireRecordProperty
// because the default copier refuses record kinds. FStackedCommand and FStackedResponse are not
// registered, so a clone carries no stacked request.
TT_BEGIN_CLASS(TMS7391ResponseMessage)
  TT_PROPERTY(State, FState)
  TT_PROPERTY(Command, FCommand)
  TT_PROPERTY(Version, FVersion)
  TT_CUSTOM_PROPERTY(Display, FDisplay, TWireRecordProperty<TMS7391Display>::Instance())
  TT_CUSTOM_PROPERTY(CountLine, FCount, TWireRecordProperty<TCountRecord7391Live>::Instance())
  TT_CUSTOM_PROPERTY(RefBank, FRefBank, TWireRecordProperty<TRefBankRecordLive>::Instance())
  TT_PROPERTY(Data, FData)
  TT_PROPERTY(Start, FStart)
  TT_PROPERTY(DataSet, FDataset)
TT_END_CLASS

TT_BEGIN_CLASS(TMS7391CmdMessage)
  TT_PROPERTY(Command, FCommand)
  TT_PROPERTY(ResponseMessage, FResponse)
  TT_PROPERTY(Key, FKey)
  TT_PROPERTY(Data, FData)
  TT_PROPERTY(Length, FLength)
  TT_PROPERTY(Start, FStart)
TT_END_CLASS

TMS7391ResponseMessage* TMS7391ResponseMessage::Clone() const {
  // This narrows the base class's copy to the response type for callers.
  return static_cast<TMS7391ResponseMessage*>(TBaseMessage::Clone());
}

const TCountBlock7391* TMS7391ResponseMessage::Count() const {
  // The size check keeps a short or failed answer from being read as a count block.
  if (FState != csSuccess || FCommand != cmdGetCount || FData.size() < sizeof(TCountBlock7391)) return nullptr;
  // The block is a byte layout of alignment 1, so the data can be read in place.
  return reinterpret_cast<const TCountBlock7391*>(FData.data());
}

void TMS7391CmdMessage::SendResponse(TMS7391CommandState State) {
  // FResponse is released before Send, so this command no longer frees it. Afterwards FResponse is
  // null, and a second call returns here without sending.
  if (!FResponse) return;
  FResponse->FState = State;
  FResponse.release()->Send();
}
