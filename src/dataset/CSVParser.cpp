// The delimited-text splitter: activation with byte-order marks and character classes, the buffer
// refill that moves a partial line to the buffer start, and the line scanner for 8-bit and UTF-16 data.
#include "dataset/CSVParser.h"

#include "base/Format.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <class TChar> inline uint32_t LoadChar(const uint8_t* P) {
  if constexpr (sizeof(TChar) == 1) return *P;
  else return uint32_t(P[0]) | uint32_t(P[1]) << 8;
}

constexpr size_t FillGranularity = 4096;

// Gives empty sources a valid address, so positions are never offsets from null.
uint8_t EmptyBlock[1];

UnicodeString UTF16LEToUnicode(std::span<const uint8_t> Bytes) {
  UnicodeString Result(Bytes.size() / 2, u'\0');
  for (size_t I = 0; I < Result.size(); ++I) Result[I] = static_cast<char16_t>(Bytes[2 * I] | Bytes[2 * I + 1] << 8);
  return Result;
}

AnsiString BytesToAnsi(std::span<const uint8_t> Bytes) {
  return AnsiString(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

} // namespace

TCSVParser::TCSVParser() {
  FFieldLineSep = FFieldSeparator + FLineSeparator;
  FFields.resize(static_cast<size_t>(FFieldCapacity));
}

TCSVParser::~TCSVParser() { Deactivate(); }

void TCSVParser::RaiseError(const char* Fmt) const { throw ECSVParserException(Format(Fmt, {FErrorName})); }

void TCSVParser::RaiseLineError(const char* Fmt) const {
  throw ECSVParserException(Format(Fmt, {FErrorName, FLineCount + 1}));
}

void TCSVParser::CheckInactive() const {
  if (FActive) RaiseError("%s: Active.");
}

// ---- source and settings ----

void TCSVParser::SetFilename(const UnicodeString& Value) {
  CheckInactive();
  FFilename = Value;
  FStream = nullptr;
  FMethod = pmNativeFile;
}

void TCSVParser::SetStream(TStream* Value) {
  CheckInactive();
  if (!Value) {
    if (FStream && (FMethod == pmStream || FMethod == pmMemory)) FMethod = pmUnknown;
    FStream = nullptr;
    return;
  }
  FStream = Value;
  FMethod = dynamic_cast<TCustomMemoryStream*>(Value) ? pmMemory : pmStream;
}

void TCSVParser::SetMemory(void* Start, int64_t Size) {
  CheckInactive();
  FStream = nullptr;
  FMethod = pmMemory;
  const bool Valid = Start != nullptr && Size >= 0;
  FMemoryStart = Valid ? static_cast<uint8_t*>(Start) : nullptr;
  FMemorySize = Valid ? Size : 0;
}

void TCSVParser::SetBufferSize(uint32_t Value) {
  CheckInactive();
  TT_ASSERT(Value >= 8192);
  FBufferSize = Value;
}

void TCSVParser::SetMaxFieldCount(int32_t Value) {
  TT_ASSERT(Value > 0);
  if (FActive) {
    if (Value < FFieldCount)
      throw Exception(Format("Max field count cannot be set to [%s], which is smaller than current field count of [%s]",
                             {IntToStr(Value), IntToStr(FFieldCount)}));
    RaiseError("%s: Active.");
  }
  FMaxFieldCount = Value;
  if (FFieldCapacity > Value) {
    FFieldCapacity = Value;
    FFields.resize(static_cast<size_t>(Value));
  }
}

void TCSVParser::SetFieldSeparator(const TAnsiCharSet& Value) {
  CheckInactive();
  FFieldSeparator = Value;
  FFieldLineSep = FFieldSeparator + FLineSeparator;
}

void TCSVParser::SetLineSeparator(const TAnsiCharSet& Value) {
  CheckInactive();
  FLineSeparator = Value;
  FFieldLineSep = FFieldSeparator + FLineSeparator;
}

void TCSVParser::SetQuotes(const TAnsiCharSet& Value) {
  CheckInactive();
  FQuotes = Value;
}

void TCSVParser::SetWhiteSpace(const TAnsiCharSet& Value) {
  CheckInactive();
  FWhiteSpace = Value;
}

// ---- activation ----

void TCSVParser::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value) Activate();
  else Deactivate();
}

void TCSVParser::Activate() {
  const bool NoSource = FMethod == pmUnknown || (FMethod == pmStream && !FStream) ||
                        (FMethod == pmMemory && !FStream && !FMemoryStart);
  if (NoSource) RaiseError("%s: No data source.");
  try {
    if (FMethod == pmMemory) {
      if (FStream) {
        auto* M = static_cast<TCustomMemoryStream*>(FStream);
        const int64_t Size = M->Size();
        const int64_t Pos = std::clamp<int64_t>(M->Position(), 0, Size);
        FBuffer = M->Memory() ? M->Memory() + Pos : EmptyBlock;
        FEndPointer = static_cast<size_t>(M->Memory() ? Size - Pos : 0);
      } else {
        FBuffer = FMemoryStart;
        FEndPointer = static_cast<size_t>(FMemorySize);
      }
    } else {
      if (FMethod == pmNativeFile) {
        FFile = std::make_unique<TFileStream>(FFilename, fmOpenRead, fmShareDenyWrite);
        FFile->AdviseSequential();
      }
      FOwnedBuffer.reset(new uint8_t[FBufferSize]);
      FCapacity = FBufferSize;
      FBuffer = FOwnedBuffer.get();
      FEndPointer = ReadSource(FBuffer, FCapacity & ~(FillGranularity - 1));
    }
    FPointer = 0;
    if (FEndPointer >= 2 && FBuffer[0] == 0xFF && FBuffer[1] == 0xFE) {
      FUnicode = true;
      FPointer = 2;
    } else if (FEndPointer >= 3 && FBuffer[0] == 0xEF && FBuffer[1] == 0xBB && FBuffer[2] == 0xBF) {
      FUnicode = false;
      FPointer = 3;
    } else {
      FUnicode = FDefaultUnicode;
    }
    FEOF = FPointer + (FUnicode ? 2 : 1) > FEndPointer;

    std::memset(FCodes, ccOrdinary, sizeof FCodes);
    // Later classes win: a line separator over a quote, a quote over a field separator.
    for (int C = 0; C < 256; ++C)
      if (FFieldSeparator.Contains(static_cast<uint8_t>(C))) FCodes[C] = ccFieldSeparator;
    for (int C = 0; C < 256; ++C)
      if (FQuotes.Contains(static_cast<uint8_t>(C))) FCodes[C] = ccQuote;
    for (int C = 0; C < 256; ++C)
      if (FLineSeparator.Contains(static_cast<uint8_t>(C))) FCodes[C] = ccLineSeparator;
    FindSpecials();

    FLineStart = FLineEnd = FPointer;
    FFieldCount = 0;
    FLineCount = 0;
    FActive = true;
  } catch (...) {
    Deactivate();
    throw;
  }
}

void TCSVParser::Deactivate() {
  FWindow.Base = NoWindow;
  FFile.reset();
  FOwnedBuffer.reset();
  FCapacity = 0;
  FBuffer = nullptr;
  FPointer = FEndPointer = 0;
  FLineStart = FLineEnd = 0;
  FFieldCount = 0;
  FLineCount = 0;
  FEOF = false;
  FActive = false;
}

void TCSVParser::FindSpecials() {
  FSpecialCount = 0;
  FWindow.Base = NoWindow;
  for (int C = 0; C < 256; ++C) {
    if (FCodes[C] == ccOrdinary) continue;
    if (FSpecialCount < MaxSpecials) std::memset(FSpecialSplats[FSpecialCount], C, 16);
    ++FSpecialCount;
  }
}

// ---- reading ----

namespace {

#if defined(__SSE2__)
// Bit I set when At[I] equals one of the Count bytes of Splats (64 bytes from At).
inline uint64_t SpecialMask64(const uint8_t* At, const uint8_t (*Splats)[16], int Count) {
  const auto* V = reinterpret_cast<const __m128i*>(At);
  const __m128i X0 = _mm_loadu_si128(V), X1 = _mm_loadu_si128(V + 1);
  const __m128i X2 = _mm_loadu_si128(V + 2), X3 = _mm_loadu_si128(V + 3);
  __m128i M0 = _mm_setzero_si128(), M1 = M0, M2 = M0, M3 = M0;
  for (int I = 0; I < Count; ++I) {
    const __m128i C = _mm_load_si128(reinterpret_cast<const __m128i*>(Splats[I]));
    M0 = _mm_or_si128(M0, _mm_cmpeq_epi8(X0, C));
    M1 = _mm_or_si128(M1, _mm_cmpeq_epi8(X1, C));
    M2 = _mm_or_si128(M2, _mm_cmpeq_epi8(X2, C));
    M3 = _mm_or_si128(M3, _mm_cmpeq_epi8(X3, C));
  }
  return uint64_t(uint32_t(_mm_movemask_epi8(M0))) | uint64_t(uint32_t(_mm_movemask_epi8(M1))) << 16 |
         uint64_t(uint32_t(_mm_movemask_epi8(M2))) << 32 | uint64_t(uint32_t(_mm_movemask_epi8(M3))) << 48;
}
#endif

} // namespace

// 8-bit data: the position of the next byte from P that is not ccOrdinary, or Limit. Positions in
// the window stay valid while the buffer is not moved: the quoted-field scan writes only behind the
// scan position.
inline size_t TCSVParser::NextSpecial(TWindow& Window, size_t P, size_t Limit) const {
#if defined(__SSE2__)
  if (FSpecialCount <= MaxSpecials) {
    for (;;) {
      if (P - Window.Base < 64) { // false below Base (the difference wraps) and for NoWindow
        const uint64_t M = Window.Mask >> (P - Window.Base);
        if (M) return P + static_cast<size_t>(__builtin_ctzll(M));
        P = Window.Base + 64;
      }
      if (P > Limit || Limit - P < 64) break;
      Window.Mask = SpecialMask64(FBuffer + P, FSpecialSplats, FSpecialCount);
      Window.Base = P;
    }
  }
#endif
  while (P < Limit && FCodes[FBuffer[P]] == ccOrdinary) ++P;
  return P;
}

size_t TCSVParser::ReadSource(uint8_t* Target, size_t Count) {
  TStream* Source = FMethod == pmNativeFile ? FFile.get() : FStream;
  size_t Done = 0;
  while (Done < Count) {
    const int64_t Got = Source->Read(Target + Done, static_cast<int64_t>(Count - Done));
    if (Got <= 0) break;
    Done += static_cast<size_t>(Got);
  }
  return Done;
}

// Called when the scan has reached the end of the valid data: moves the current line to the buffer
// start and fills the space behind it. False when the data has ended.
bool TCSVParser::Refill(TScan& S) {
  if (FMethod == pmMemory) return false;
  if (S.LineStart > 0) {
    const size_t Delta = S.LineStart;
    std::memmove(FBuffer, FBuffer + Delta, FEndPointer - Delta);
    FEndPointer -= Delta;
    for (int32_t I = 0; I < FFieldCount; ++I) {
      FFields[I].Start -= Delta;
      FFields[I].End -= Delta;
    }
    S.LineStart = 0;
    S.FieldStart -= Delta;
    S.P -= Delta;
    S.Write -= Delta;
    FPointer = 0;
    FWindow.Base = NoWindow;
  }
  // Whole fill blocks while they fit; a line that has grown into the last partial block gets that
  // space too, so only a line longer than the buffer is refused.
  const size_t Free = FCapacity - FEndPointer;
  const size_t Ask = Free >= FillGranularity ? Free & ~(FillGranularity - 1) : Free;
  if (Ask == 0) {
    // The line fills the buffer. It is refused unless the source has nothing more; the byte read to
    // find out is not needed afterwards.
    uint8_t Probe;
    if (ReadSource(&Probe, 1) == 0) return false;
    RaiseLineError("%s: Line too long: %d");
  }
  const size_t Got = ReadSource(FBuffer + FEndPointer, Ask);
  FEndPointer += Got;
  return Got > 0;
}

inline void TCSVParser::AddField(size_t Start, size_t End) {
  if (FFieldCount == FFieldCapacity) GrowFieldTables();
  FFields[static_cast<size_t>(FFieldCount)] = {Start, End};
  ++FFieldCount;
}

void TCSVParser::GrowFieldTables() {
  if (FFieldCapacity >= FMaxFieldCount) RaiseLineError("%s: Too many fields on line %d.");
  FFieldCapacity = static_cast<int32_t>(std::min<int64_t>(int64_t(FFieldCapacity) * 2, FMaxFieldCount));
  FFields.resize(static_cast<size_t>(FFieldCapacity));
}

// S.P is at the line separator Separator; the last field has been added. Inlined: it runs once a line.
template <class TChar> [[gnu::always_inline]] inline void TCSVParser::EndLine(TScan& S, uint32_t Separator) {
  constexpr size_t W = sizeof(TChar);
  S.P += W;
  bool More = true;
  while (S.P >= (FEndPointer & ~(W - 1)) && (More = Refill(S))) {
  }
  if (More) {
    // CR LF and LF CR are one break; CR CR and LF LF are two.
    const uint32_t Next = LoadChar<TChar>(FBuffer + S.P);
    if (Next != Separator && (W == 1 || Next < 256) && FCodes[Next] == ccLineSeparator) S.P += W;
  }
  FLineStart = S.LineStart;
  FLineEnd = FPointer = S.P;
  ++FLineCount;
}

// S.P is at the opening quote of a field. Returns true when the line has been completed.
template <class TChar> bool TCSVParser::ScanQuoted(TScan& S) {
  constexpr size_t W = sizeof(TChar);
  const uint32_t Quote = LoadChar<TChar>(FBuffer + S.P);
  S.P += W;
  S.FieldStart = S.Write = S.P;
  const auto FinishAtEnd = [&] {
    AddField(S.FieldStart, S.Write);
    FLineStart = S.LineStart;
    FLineEnd = FPointer = S.P;
    ++FLineCount;
    return true;
  };
  for (;;) {
    // The value runs to the next opening-quote character; dropped quotes shift it left (S.Write).
    size_t Limit = FEndPointer & ~(W - 1);
    bool Found = false;
    if constexpr (W == 1) {
      // Runs up to the next special byte move as a whole; a special byte other than Quote is part
      // of the value.
      while (S.P < Limit) {
        const size_t To = NextSpecial(FWindow, S.P, Limit);
        if (S.Write != S.P) std::memmove(FBuffer + S.Write, FBuffer + S.P, To - S.P);
        S.Write += To - S.P;
        S.P = To;
        if (To == Limit) break;
        if (FBuffer[To] == Quote) {
          Found = true;
          break;
        }
        FBuffer[S.Write++] = FBuffer[S.P++];
      }
    }
    while (!Found && S.P < Limit) {
      if (LoadChar<TChar>(FBuffer + S.P) == Quote) {
        Found = true;
        break;
      }
      if (S.Write != S.P) std::memcpy(FBuffer + S.Write, FBuffer + S.P, W);
      S.Write += W;
      S.P += W;
    }
    if (!Found) {
      if (Refill(S)) continue;
      return FinishAtEnd(); // no closing quote: the value ends with the data
    }
    S.P += W; // past the closing quote
    while (S.P >= (Limit = FEndPointer & ~(W - 1)))
      if (!Refill(S)) return FinishAtEnd();
    const uint32_t Next = LoadChar<TChar>(FBuffer + S.P);
    switch ((W == 1 || Next < 256) ? FCodes[Next] : uint8_t(ccOrdinary)) {
    case ccFieldSeparator:
      AddField(S.FieldStart, S.Write);
      S.P += W;
      S.FieldStart = S.P;
      return false;
    case ccLineSeparator:
      AddField(S.FieldStart, S.Write);
      EndLine<TChar>(S, Next);
      return true;
    case ccQuote:
      // A doubled quote: the closing quote stays as a character, the one after it is dropped.
      if (S.Write != S.P - W) std::memmove(FBuffer + S.Write, FBuffer + S.P - W, W);
      S.Write += W;
      S.P += W;
      continue;
    default: RaiseLineError("%s: Syntax error on line %d.");
    }
  }
}

template <class TChar> bool TCSVParser::ReadLineT() {
  constexpr size_t W = sizeof(TChar);
  FFieldCount = 0;
  TScan S{FPointer, FPointer, FPointer, FPointer};
  for (;;) {
    const size_t Limit = FEndPointer & ~(W - 1);
    const uint8_t* const B = FBuffer;
    size_t P = S.P;
    bool Resume = false;
    TWindow Window = FWindow;
    while (P < Limit) {
      if constexpr (W == 1) {
        P = NextSpecial(Window, P, Limit);
        if (P == Limit) break;
      }
      const uint32_t Ch = LoadChar<TChar>(B + P);
      const uint8_t Class = (W == 1 || Ch < 256) ? FCodes[Ch] : uint8_t(ccOrdinary);
      if (Class == ccOrdinary || (Class == ccQuote && P != S.FieldStart)) {
        P += W;
        continue;
      }
      if (Class == ccFieldSeparator) {
        AddField(S.FieldStart, P);
        P += W;
        S.FieldStart = P;
        continue;
      }
      if (Class == ccLineSeparator) {
        S.P = P;
        FWindow = Window;
        AddField(S.FieldStart, P);
        EndLine<TChar>(S, Ch);
        return false;
      }
      if constexpr (W == 1) {
        // A quoted field without doubled quotes, closed by a separator within the data at hand, is
        // taken here; any other goes to ScanQuoted, which starts again at the opening quote.
        size_t Q = NextSpecial(Window, P + 1, Limit);
        while (Q < Limit && B[Q] != Ch) Q = NextSpecial(Window, Q + 1, Limit);
        if (Q + 1 < Limit) {
          const uint8_t Next = B[Q + 1];
          if (FCodes[Next] == ccFieldSeparator) {
            AddField(P + 1, Q);
            P = Q + 2;
            S.FieldStart = P;
            continue;
          }
          if (FCodes[Next] == ccLineSeparator) {
            AddField(P + 1, Q);
            S.P = Q + 1;
            FWindow = Window;
            EndLine<TChar>(S, Next);
            return false;
          }
        }
      }
      S.P = P;
      FWindow = Window;
      if (ScanQuoted<TChar>(S)) return false;
      Resume = true;
      break;
    }
    if (Resume) continue;
    S.P = P;
    FWindow = Window;
    if (!Refill(S)) {
      if (S.P == S.LineStart) {
        // Nothing left to make a line of.
        FLineStart = FLineEnd = FPointer = S.P;
        return true;
      }
      AddField(S.FieldStart, S.P);
      FLineStart = S.LineStart;
      FLineEnd = FPointer = S.P;
      ++FLineCount;
      return false;
    }
  }
}

bool TCSVParser::ReadLine() {
  if (!FActive) RaiseError("%s: Not active.");
  if (FEOF) {
    FFieldCount = 0;
    return true;
  }
  if (FUnicode) return ReadLineT<char16_t>();
  try {
    return ReadLineT<char>();
  } catch (...) {
    // The failed line may have been partly unquoted in place; a later call must not trust the window.
    FWindow.Base = NoWindow;
    throw;
  }
}

// ---- fields and lines ----

UnicodeString TCSVParser::GetFieldU(int32_t Index) const {
  const auto Bytes = GetFieldBytes(Index);
  return FUnicode ? UTF16LEToUnicode(Bytes) : AnsiToUnicode(BytesToAnsi(Bytes));
}

AnsiString TCSVParser::GetFieldA(int32_t Index) const {
  const auto Bytes = GetFieldBytes(Index);
  return FUnicode ? UnicodeToAnsi(UTF16LEToUnicode(Bytes)) : BytesToAnsi(Bytes);
}

AnsiString TCSVParser::GetFieldPrefix(int32_t Index, char Prefix) const {
  const auto Bytes = GetFieldBytes(Index);
  if (Bytes.empty()) return AnsiString();
  return Prefix + (FUnicode ? UnicodeToAnsi(UTF16LEToUnicode(Bytes)) : BytesToAnsi(Bytes));
}

UnicodeString TCSVParser::LastLineU() const {
  if (!FBuffer) return UnicodeString();
  const std::span<const uint8_t> Bytes(FBuffer + FLineStart, FLineEnd - FLineStart);
  return FUnicode ? UTF16LEToUnicode(Bytes) : AnsiToUnicode(BytesToAnsi(Bytes));
}

AnsiString TCSVParser::LastLineA() const {
  if (!FBuffer) return AnsiString();
  const std::span<const uint8_t> Bytes(FBuffer + FLineStart, FLineEnd - FLineStart);
  return FUnicode ? UnicodeToAnsi(UTF16LEToUnicode(Bytes)) : BytesToAnsi(Bytes);
}

char16_t TCSVParser::FirstChar() const {
  if (!FBuffer || FLineEnd - FLineStart < (FUnicode ? 2u : 1u)) return 0;
  if (FUnicode) return static_cast<char16_t>(LoadChar<char16_t>(FBuffer + FLineStart));
  return AnsiCharToUnicode(FBuffer[FLineStart]);
}
