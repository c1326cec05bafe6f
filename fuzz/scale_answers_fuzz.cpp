// libFuzzer target for everything read from the scale: fixed-length answers, a live-mode byte stream,
// stored count blocks and BCD dates, plus the write frame built from the same bytes. Checks that no
// decoder reads outside its input and that the decoded values keep their invariants.
#include "base/Exceptions.h"
#include "scale/EndianUtils.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391Records.h"

#include <cstdlib>
#include <span>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void DecodeAnswers(std::span<const uint8_t> B) {
  TSoftwareVersionAnswer S;
  if (DecodeSoftwareVersionAnswer(B, S))
    Check(S.Version >= 0 && S.Version <= 40.95 && S.NewProtocol == (S.Word >= 0x1000));
  TWeightTableVersionAnswer W;
  if (DecodeWeightTableVersionAnswer(B, W)) Check(W.ValidMoment || W.Version == 0);
  THardwareIDAnswer H;
  if (DecodeHardwareIDAnswer(B, H)) Check(H.DeviceCode >= 0 && H.DeviceCode <= 0xFFFF);
  TDisplayAnswer D;
  if (DecodeDisplayAnswer(B, D)) {
    D.Display.RenderCount();
    D.Display.RenderValue();
    D.Display.RenderMessage();
    D.Display.RenderTotal();
    D.Display.RenderCurrency();
  }
  TMemoryBlockAnswer M;
  if (DecodeMemoryBlockAnswer(B, M)) {
    Check(M.Valid == (M.Count >= 1 && M.Count <= 247));
    if (M.Valid) {
      Check(M.Data.size() == static_cast<size_t>(M.Count));
      Check(M.Data.data() == B.data() + MemoryBlockDataOffset);
    } else {
      Check(M.Data.empty());
    }
  }
}

// Walks the bytes as the handler does in live mode: a tag, then the unit it announces.
void WalkLiveStream(std::span<const uint8_t> B) {
  while (B.size() >= 2) {
    const TLiveUnit7391 Unit = ClassifyLiveTag(static_cast<uint16_t>(B[0] << 8 | B[1]));
    if (Unit == luUnknown) return;
    const size_t Length = LiveUnitLength(Unit);
    if (B.size() < 2 + Length) return;
    const auto Body = B.subspan(2, Length);
    switch (Unit) {
    case luDisplay: {
      TMS7391Display D;
      Check(ReadWireRecord(Body, D));
      D.RenderValue();
      D.RenderTotal();
      break;
    }
    case luCountLine: {
      TCountRecord7391Live L;
      Check(ReadWireRecord(Body, L));
      L.Currency();
      const TCountDenomination Den = L.Denomination();
      Check(Den.HasValueCode || Den.Value >= 0);
      break;
    }
    case luRefBank: {
      TRefBankRecordLive R;
      Check(ReadWireRecord(Body, R));
      Check(R.Currency().size() == 3);
      break;
    }
    default:
      AnswerAccepted(Body, Body.size());
      break;
    }
    B = B.subspan(2 + Length);
  }
}

void DecodeCountBlock(std::span<const uint8_t> B) {
  TCountBlock7391 C;
  if (!ReadWireRecord(B, C)) return;
  C.Header.GetDateTime();
  for (const TCountRecord7391& R : C.Records) {
    if (R.Typ == 0) continue;
    R.Currency();
    R.Denomination();
  }
  // The record is the bytes, unchanged.
  const auto Back = WireBytes(C);
  for (size_t I = 0; I < Back.size(); ++I)
    Check(Back[I] == B[I]);
}

void CheckBCDAndEndian(std::span<const uint8_t> B) {
  if (B.size() < 6) return;
  TDateTime D;
  if (TryBCDToDateTime(B.first<6>(), D) && BCDToInt(B[0]) < 100) {
    uint8_t Again[6];
    DateTimeToBCD(D, Again);
    TDateTime D2;
    Check(TryBCDToDateTime(std::span<const uint8_t, 6>(Again), D2) && D2 == D);
  }
  TBigEndian24 Be;
  TLittleEndian32 Le;
  Check(ReadWireRecord(B, Be) && ReadWireRecord(B, Le));
  Check(TBigEndian24::From(Be.Value()) == Be && TLittleEndian32::From(Le.Value()) == Le);
  Check(DecodeCurrencyCode(static_cast<uint16_t>(B[0] << 8 | B[1])).size() == 3);
  ValueCodeToRaw(B[2]);
}

void CheckWriteFrame(std::span<const uint8_t> B) {
  if (B.size() < 2) return;
  const uint16_t Start = static_cast<uint16_t>(B[0] << 8 | B[1]);
  const auto Data = B.subspan(2);
  try {
    const TWriteFrame7391 F = BuildWriteFrame(Start, Data);
    Check(!Data.empty() && Data.size() <= WriteFrameMaxData && Start + Data.size() <= 0x10000);
    Check(CalcCRC16XModem(std::span<const uint8_t>(F.data(), 62)) == (F[62] << 8 | F[63]));
    // Appending its own CRC gives a residue of zero.
    Check(CalcCRC16XModem(F) == 0);
  } catch (const ERangeError&) {
    Check(Data.empty() || Data.size() > WriteFrameMaxData || Start + Data.size() > 0x10000);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Copy into an exact-size buffer so that any read past the input is caught.
  const std::vector<uint8_t> Buffer(Data, Data + Size);
  const std::span<const uint8_t> B(Buffer);
  DecodeAnswers(B);
  WalkLiveStream(B);
  DecodeCountBlock(B);
  CheckBCDAndEndian(B);
  CheckWriteFrame(B);
  return 0;
}
