// The delimited-text splitter: activation with byte-order marks and character classes, the buffer
// refill that moves a partial line to the buffer start, and the line scanner for 8-bit and UTF-16 data.
#include "dataset/CSVParser.h"

#include "base/Format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// The special-byte lists have forms for processors with AVX2 or AVX-512, chosen at run time: the
// baseline has neither.
#define TT_CSV_AVX2 1
#include <immintrin.h>
#endif

namespace {

// An entry of the list of special bytes: an offset within a stretch (TCSVParser::TListEntry).
using TListEntry = uint16_t;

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
        // The stream's bytes stay as they are: a doubled quote makes a copy to unquote in.
        FWritable = false;
      } else {
        FBuffer = FMemoryStart;
        FEndPointer = static_cast<size_t>(FMemorySize);
        FWritable = true;
      }
    } else {
      if (FMethod == pmNativeFile) {
        FFile = std::make_unique<TFileStream>(FFilename, fmOpenRead, fmShareDenyWrite);
        FFile->AdviseSequential();
      }
      FOwnedBuffer.reset(new uint8_t[FBufferSize]);
      FCapacity = FBufferSize;
      FBuffer = FOwnedBuffer.get();
      FWritable = true;
      FEndPointer = ReadSource(FBuffer, FCapacity & ~(FillGranularity - 1));
    }
    FPointer = 0;
    TCSVEncoding Encoding = FDefaultEncoding;
    if (FEndPointer >= 2 && FBuffer[0] == 0xFF && FBuffer[1] == 0xFE) {
      Encoding = ceUTF16;
      FPointer = 2;
    } else if (FEndPointer >= 3 && FBuffer[0] == 0xEF && FBuffer[1] == 0xBB && FBuffer[2] == 0xBF) {
      Encoding = ceUTF8;
      FPointer = 3;
    }
    FUnicode = Encoding == ceUTF16;
    FUTF8 = Encoding == ceUTF8;
    FEOF = FPointer + (FUnicode ? 2 : 1) > FEndPointer;

    std::memset(FCodes, ccOrdinary, sizeof FCodes);
    // Later classes win: a line separator over a quote, a quote over a field separator.
    for (int C = 0; C < 256; ++C)
      if (FFieldSeparator.Contains(static_cast<uint8_t>(C))) FCodes[C] = ccFieldSeparator;
    for (int C = 0; C < 256; ++C)
      if (FQuotes.Contains(static_cast<uint8_t>(C))) FCodes[C] = ccQuote;
    for (int C = 0; C < 256; ++C)
      if (FLineSeparator.Contains(static_cast<uint8_t>(C))) FCodes[C] = ccLineSeparator;
    // In UTF-8 the bytes from 128 on are parts of longer characters, never a character of their own.
    if (FUTF8) std::memset(FCodes + 128, ccOrdinary, 128);
    FindSpecials();
    // The block lists write up to 31 entries behind their end.
    if (!FUnicode && !FIndex) FIndex.reset(new TListEntry[IndexSpan + 32]);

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
  ResetIndex();
  FDenseIndex = false;
  FFile.reset();
  FOwnedBuffer.reset();
  FCapacity = 0;
  FBuffer = nullptr;
  FWritable = false;
  FPointer = FEndPointer = 0;
  FLineStart = FLineEnd = 0;
  FFieldCount = 0;
  FLineCount = 0;
  FEOF = false;
  FUTF8 = false;
  FActive = false;
}

void TCSVParser::FindSpecials() {
  FSpecialCount = 0;
  for (int C = 0; C < 256; ++C) {
    if (FCodes[C] == ccOrdinary) continue;
    if (FSpecialCount < MaxSpecials) std::memset(FSpecialSplats[FSpecialCount], C, 16);
    ++FSpecialCount;
  }
  // The block scan compares with 4 or 8 bytes; repeating one changes no mask.
  for (int I = FSpecialCount; I > 0 && I < MaxSpecials; ++I)
    std::memcpy(FSpecialSplats[I], FSpecialSplats[0], 16);
}

// ---- reading ----

namespace {

#if defined(__SSE2__)
// Bit I set when At[I] equals one of the first Count bytes of Splats (64 bytes from At).
template <int Count> inline uint64_t SpecialMask64(const uint8_t* At, const uint8_t (*Splats)[16]) {
  const auto* V = reinterpret_cast<const __m128i*>(At);
  const __m128i X0 = _mm_loadu_si128(V), X1 = _mm_loadu_si128(V + 1);
  const __m128i X2 = _mm_loadu_si128(V + 2), X3 = _mm_loadu_si128(V + 3);
  __m128i M0 = _mm_setzero_si128(), M1 = M0, M2 = M0, M3 = M0;
#pragma GCC unroll 8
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

// Bit count without the POPCNT instruction, which is not baseline.
inline uint32_t BitCount(uint64_t X) {
  X -= (X >> 1) & 0x5555555555555555u;
  X = (X & 0x3333333333333333u) + ((X >> 2) & 0x3333333333333333u);
  X = (X + (X >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<uint32_t>((X * 0x0101010101010101u) >> 56);
}

// Appends Offset plus the number of every set bit of Mask, in order, and returns the new end. The
// first Blind entries are written blindly (up to 16 behind the new end), so that a block with no more
// special bytes than that costs no branch per byte found. Text with many special bytes per block
// takes 12: with 8 the branch for the rest would go either way and be mispredicted half the time.
template <bool HasPopCount, int Blind>
[[gnu::always_inline]] inline TListEntry* ListBits(TListEntry* Out, uint32_t Offset, uint64_t Mask) {
  // Or-ing the top bit keeps the count defined for an empty mask; it changes no real answer.
  constexpr uint64_t Top = uint64_t(1) << 63;
  uint32_t Count;
  if constexpr (HasPopCount)
    Count = static_cast<uint32_t>(__builtin_popcountll(Mask));
  else
    Count = BitCount(Mask);
#pragma GCC unroll 12
  for (int I = 0; I < Blind; ++I) {
    Out[I] = static_cast<TListEntry>(Offset + static_cast<uint32_t>(__builtin_ctzll(Mask | Top)));
    Mask &= Mask - 1;
  }
  if (Count > Blind) [[unlikely]] {
#pragma GCC unroll 8
    for (int I = Blind; I < 16; ++I) {
      Out[I] = static_cast<TListEntry>(Offset + static_cast<uint32_t>(__builtin_ctzll(Mask | Top)));
      Mask &= Mask - 1;
    }
    for (TListEntry* O = Out + 16; Mask; Mask &= Mask - 1)
      *O++ = static_cast<TListEntry>(Offset + static_cast<uint32_t>(__builtin_ctzll(Mask)));
  }
  return Out + Count;
}

// Bit I set when At[I] is not of class 0 (64 bytes from At): the portable form.
inline uint64_t CodedMask64(const uint8_t* At, const uint8_t* Codes) {
  uint64_t Mask = 0;
  for (int I = 0; I < 64; ++I)
    Mask |= uint64_t(Codes[At[I]] != 0) << I;
  return Mask;
}

// Lists the special bytes of the whole 64-byte blocks of [At, At + Size) into Out, offsets from At.
template <int Count, int Blind>
TListEntry* ListBlocks(const uint8_t* At, size_t Size, const uint8_t (*Splats)[16], const uint8_t* Codes,
                       TListEntry* Out) {
  for (size_t Offset = 0; Size - Offset >= 64; Offset += 64) {
    uint64_t Mask;
#if defined(__SSE2__)
    if constexpr (Count > 0)
      Mask = SpecialMask64<Count>(At + Offset, Splats);
    else
      Mask = CodedMask64(At + Offset, Codes);
#else
    Mask = CodedMask64(At + Offset, Codes);
#endif
    Out = ListBits<false, Blind>(Out, static_cast<uint32_t>(Offset), Mask);
  }
  return Out;
}

#if TT_CSV_AVX2
// The same with 32-byte compares, for processors with AVX2, BMI1 and POPCNT.
template <int Count, int Blind>
__attribute__((target("avx2,bmi,popcnt"))) TListEntry*
ListBlocksAVX2(const uint8_t* At, size_t Size, const uint8_t (*Splats)[16], TListEntry* Out) {
  __m256i C[Count];
  for (int I = 0; I < Count; ++I)
    C[I] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Splats[I])));
  for (size_t Offset = 0; Size - Offset >= 64; Offset += 64) {
    const __m256i X0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At + Offset));
    const __m256i X1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At + Offset + 32));
    __m256i M0 = _mm256_cmpeq_epi8(X0, C[0]), M1 = _mm256_cmpeq_epi8(X1, C[0]);
#pragma GCC unroll 8
    for (int I = 1; I < Count; ++I) {
      M0 = _mm256_or_si256(M0, _mm256_cmpeq_epi8(X0, C[I]));
      M1 = _mm256_or_si256(M1, _mm256_cmpeq_epi8(X1, C[I]));
    }
    const uint64_t Mask =
        uint64_t(uint32_t(_mm256_movemask_epi8(M0))) | uint64_t(uint32_t(_mm256_movemask_epi8(M1))) << 32;
    Out = ListBits<true, Blind>(Out, static_cast<uint32_t>(Offset), Mask);
  }
  return Out;
}

// The same with 64-byte compares for processors with AVX-512 (F, BW and VBMI2): each half of the
// mask packs its offsets with one compress, so no entry costs a step of its own.
template <int Count>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) TListEntry*
ListBlocksAVX512(const uint8_t* At, size_t Size, const uint8_t (*Splats)[16], TListEntry* Out) {
  __m512i C[Count];
  for (int I = 0; I < Count; ++I)
    C[I] = _mm512_set1_epi8(static_cast<char>(Splats[I][0]));
  alignas(64) static constexpr uint16_t LaneNumbers[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                           11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  const __m512i Lanes = _mm512_load_si512(LaneNumbers);
  const __m512i Step = _mm512_set1_epi16(32);
  for (size_t Offset = 0; Size - Offset >= 64; Offset += 64) {
    const __m512i X = _mm512_loadu_si512(At + Offset);
    __mmask64 M = _mm512_cmpeq_epi8_mask(X, C[0]);
#pragma GCC unroll 8
    for (int I = 1; I < Count; ++I) M = _kor_mask64(M, _mm512_cmpeq_epi8_mask(X, C[I]));
    const uint64_t Mask = _cvtmask64_u64(M);
    const __m512i Low = _mm512_add_epi16(Lanes, _mm512_set1_epi16(static_cast<short>(Offset)));
    const auto LowPart = static_cast<__mmask32>(Mask), HighPart = static_cast<__mmask32>(Mask >> 32);
    _mm512_storeu_si512(Out, _mm512_maskz_compress_epi16(LowPart, Low));
    Out += __builtin_popcount(LowPart);
    _mm512_storeu_si512(Out, _mm512_maskz_compress_epi16(HighPart, _mm512_add_epi16(Low, Step)));
    Out += __builtin_popcount(HighPart);
  }
  return Out;
}

bool HasAVX512() {
  static const bool Result = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  return Result;
}

bool HasAVX2() {
  static const bool Result =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  return Result;
}
#endif

std::atomic<uint8_t> GBlockScanLimit{TCSVParser::bsAVX512};

} // namespace

TCSVParser::TBlockScan TCSVParser::BestBlockScan() {
#if TT_CSV_AVX2
  if (HasAVX512()) return bsAVX512;
  if (HasAVX2()) return bsAVX2;
#endif
#if defined(__SSE2__)
  return bsSSE2;
#else
  return bsPortable;
#endif
}

TCSVParser::TBlockScan TCSVParser::BlockScanLimit() {
  return static_cast<TBlockScan>(GBlockScanLimit.load(std::memory_order_relaxed));
}

void TCSVParser::SetBlockScanLimit(TBlockScan Value) { GBlockScanLimit.store(Value, std::memory_order_relaxed); }

// Lists the special bytes from From up to IndexSpan bytes on, but not beyond Limit.
void TCSVParser::BuildIndex(size_t From, size_t Limit) {
  const size_t End = Limit - From > IndexSpan ? From + IndexSpan : Limit;
  const size_t Blocks = (End - From) & ~size_t(63);
  static_assert(std::is_same_v<TListEntry, ::TListEntry> && IndexSpan + 64 <= 65536);
  TListEntry* const First = FIndex.get();
  TListEntry* Out;
  const bool Compare = FSpecialCount > 0 && FSpecialCount <= MaxSpecials, Four = FSpecialCount <= 4;
  const uint8_t* const At = FBuffer + From;
  switch (Compare ? std::min(BestBlockScan(), BlockScanLimit()) : bsPortable) {
#if TT_CSV_AVX2
  case bsAVX512:
    Out = Four ? ListBlocksAVX512<4>(At, Blocks, FSpecialSplats, First)
               : ListBlocksAVX512<MaxSpecials>(At, Blocks, FSpecialSplats, First);
    break;
  case bsAVX2:
    if (FDenseIndex)
      Out = Four ? ListBlocksAVX2<4, 12>(At, Blocks, FSpecialSplats, First)
                 : ListBlocksAVX2<MaxSpecials, 12>(At, Blocks, FSpecialSplats, First);
    else
      Out = Four ? ListBlocksAVX2<4, 8>(At, Blocks, FSpecialSplats, First)
                 : ListBlocksAVX2<MaxSpecials, 8>(At, Blocks, FSpecialSplats, First);
    break;
#endif
#if defined(__SSE2__)
  case bsSSE2:
    if (FDenseIndex)
      Out = Four ? ListBlocks<4, 12>(At, Blocks, FSpecialSplats, FCodes, First)
                 : ListBlocks<MaxSpecials, 12>(At, Blocks, FSpecialSplats, FCodes, First);
    else
      Out = Four ? ListBlocks<4, 8>(At, Blocks, FSpecialSplats, FCodes, First)
                 : ListBlocks<MaxSpecials, 8>(At, Blocks, FSpecialSplats, FCodes, First);
    break;
#endif
  default: Out = ListBlocks<0, 8>(At, Blocks, FSpecialSplats, FCodes, First);
  }
  // More than 6.5 special bytes per block here: the next stretch is likely the same kind of text.
  FDenseIndex = (Out - First) * 128 > static_cast<ptrdiff_t>(Blocks) * 13;
  if (From + Blocks < End) {
    const uint8_t* const Tail = FBuffer + From + Blocks;
    uint64_t Mask = 0;
    for (size_t I = 0; I < End - From - Blocks; ++I)
      Mask |= uint64_t(FCodes[Tail[I]] != ccOrdinary) << I;
    Out = ListBits<false, 8>(Out, static_cast<uint32_t>(Blocks), Mask);
  }
  FIndexBase = From;
  FIndexEnd = End;
  FIndexNext = 0;
  FIndexCount = static_cast<uint32_t>(Out - First);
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
      ResetIndex();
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

// A memory stream's block is read in place but not written: the first doubled quote moves the data to
// a buffer of the parser's own. Positions are offsets, so they stay valid.
void TCSVParser::MakeWritable() {
  FOwnedBuffer.reset(new uint8_t[FEndPointer > 0 ? FEndPointer : 1]);
  std::memcpy(FOwnedBuffer.get(), FBuffer, FEndPointer);
  FBuffer = FOwnedBuffer.get();
  FCapacity = FEndPointer;
  FWritable = true;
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
  const uint32_t Quote = LoadChar<TChar>(FBuffer + S.P);
  S.P += sizeof(TChar);
  S.FieldStart = S.Write = S.P;
  return ScanQuotedValue<TChar>(S, Quote);
}

// Goes on with a quoted value opened by Quote: its text so far is FieldStart to Write, the scan
// goes on at P. Returns true when the line has been completed.
template <class TChar> bool TCSVParser::ScanQuotedValue(TScan& S, uint32_t Quote) {
  constexpr size_t W = sizeof(TChar);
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
      // Any other special byte is part of the value: the run up to the quote moves as a whole.
      if (S.P < Limit) {
        const void* const At = std::memchr(FBuffer + S.P, static_cast<int>(Quote), Limit - S.P);
        const size_t To = At ? static_cast<size_t>(static_cast<const uint8_t*>(At) - FBuffer) : Limit;
        if (S.Write != S.P) std::memmove(FBuffer + S.Write, FBuffer + S.P, To - S.P);
        S.Write += To - S.P;
        S.P = To;
        Found = To < Limit;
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
      if (!FWritable) MakeWritable();
      if (S.Write != S.P - W) std::memmove(FBuffer + S.Write, FBuffer + S.P - W, W);
      S.Write += W;
      S.P += W;
      continue;
    default: RaiseLineError("%s: Syntax error on line %d.");
    }
  }
}

// No more data: what the line holds so far is the last line. Returns ReadLine's answer, true when
// nothing was left to make a line of.
bool TCSVParser::EndOfData(TScan& S) {
  if (S.P == S.LineStart) {
    FLineStart = FLineEnd = FPointer = S.P;
    return true;
  }
  AddField(S.FieldStart, S.P);
  FLineStart = S.LineStart;
  FLineEnd = FPointer = S.P;
  ++FLineCount;
  return false;
}

// UTF-16 data, one code unit at a time.
template <class TChar> bool TCSVParser::ReadLineT() {
  constexpr size_t W = sizeof(TChar);
  FFieldCount = 0;
  TScan S{FPointer, FPointer, FPointer, FPointer};
  for (;;) {
    const size_t Limit = FEndPointer & ~(W - 1);
    const uint8_t* const B = FBuffer;
    size_t P = S.P;
    bool Resume = false;
    while (P < Limit) {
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
      S.P = P;
      if (Class == ccLineSeparator) {
        AddField(S.FieldStart, P);
        EndLine<TChar>(S, Ch);
        return false;
      }
      if (ScanQuoted<TChar>(S)) return false;
      Resume = true;
      break;
    }
    if (Resume) continue;
    S.P = P;
    if (!Refill(S)) return EndOfData(S);
  }
}

[[gnu::noinline]] TCSVParser::TSplitStop TCSVParser::Split(TSplit& S, size_t Limit) {
  const uint8_t* const B = FBuffer;
  const TListEntry* It = S.It;
  const TListEntry* const End = S.End;
  const size_t Base = S.Base;
  size_t P = S.P, FieldStart = S.FieldStart, Q = 0;
  TFieldSpan* Field = FFields.data() + FFieldCount;
  TFieldSpan* const FieldEnd = FFields.data() + FFieldCapacity;
  TSplitStop Stop;
  for (;;) {
    if (It == End) [[unlikely]] {
      Stop = ssListEnd;
      break;
    }
    const TListEntry* const At = It;
    Q = Base + *It++;
    if (Q < P) continue; // passed over by a quoted field or a two-character line break
    const uint8_t Ch = B[Q];
    const uint8_t Class = FCodes[Ch];
    if (Class == ccQuote) {
      if (Q != FieldStart) { // a quote inside a field is ordinary
        P = Q + 1;
        continue;
      }
      // A quoted value closed within the list and followed by a separator, without doubled quotes.
      // The entries behind the opening quote all lie behind it.
      const TListEntry* C = It;
      size_t Close = SIZE_MAX;
      while (C != End) {
        const size_t R = Base + *C++;
        if (B[R] == Ch) {
          Close = R;
          break;
        }
      }
      // (Limit is past Q, and no closing quote leaves Close at SIZE_MAX.)
      const uint8_t AfterClass = Close < Limit - 1 ? FCodes[B[Close + 1]] : uint8_t(ccQuote);
      if (AfterClass != ccFieldSeparator && AfterClass != ccLineSeparator) {
        Stop = ssQuote;
        break;
      }
      if (Field == FieldEnd) [[unlikely]] {
        It = At;
        Stop = ssFieldsFull;
        break;
      }
      *Field++ = {Q + 1, Close};
      It = C;
      if (AfterClass == ccLineSeparator) {
        Q = Close + 1;
        Stop = ssLineEnd;
        break;
      }
      P = FieldStart = Close + 2;
      continue;
    }
    if (Field == FieldEnd) [[unlikely]] {
      It = At;
      Stop = ssFieldsFull;
      break;
    }
    *Field++ = {FieldStart, Q};
    if (Class == ccLineSeparator) {
      Stop = ssLineEnd;
      break;
    }
    P = FieldStart = Q + 1;
  }
  FFieldCount = static_cast<int32_t>(Field - FFields.data());
  if (Stop == ssLineEnd && Q + 1 < Limit) {
    // CR LF and LF CR are one break; CR CR and LF LF are two.
    const uint8_t Ch = B[Q], Next = B[Q + 1];
    FLineStart = S.LineStart;
    FLineEnd = FPointer = Q + 1 + (Next != Ch && FCodes[Next] == ccLineSeparator);
    ++FLineCount;
    FIndexNext = static_cast<uint32_t>(It - FIndex.get());
    return ssLineDone;
  }
  S.It = It;
  S.P = P;
  S.FieldStart = FieldStart;
  S.Q = Q;
  return Stop;
}

// 8-bit data: splits along the list of special bytes that BuildIndex makes, so the ordinary bytes
// between them are never looked at one by one. Split takes the common cases; the rest goes on in
// SplitOn.
inline bool TCSVParser::ReadLineNarrow() {
  FFieldCount = 0;
  TSplit T{FIndex.get() + FIndexNext, FIndex.get() + FIndexCount, FIndexBase, FPointer, FPointer, FPointer, 0};
  const TSplitStop Stop = Split(T, FEndPointer);
  if (Stop == ssLineDone) [[likely]]
    return false;
  return SplitOn(T, Stop);
}

// Goes on with a line after Split stopped with Stop: a list to extend, a field table to grow, a
// break whose next byte has to be read, or a quoted value with doubled quotes or one that runs beyond
// the list; one that runs beyond the data at hand goes to ScanQuotedValue.
bool TCSVParser::SplitOn(TSplit& T, TSplitStop Stop) {
  TScan S{T.LineStart, T.FieldStart, T.P, T.P};
  for (;;) {
    const size_t Limit = FEndPointer;
    const uint8_t* B = FBuffer;
    const auto Extend = [&](size_t From) {
      BuildIndex(From, Limit);
      T.It = FIndex.get();
      T.End = T.It + FIndexCount;
      T.Base = FIndexBase;
    };
    const auto Leave = [&] { FIndexNext = static_cast<uint32_t>(T.It - FIndex.get()); };
    bool Resume = false;
    for (;; Stop = Split(T, Limit)) {
      if (Stop == ssLineDone) return false;
      if (Stop == ssListEnd) {
        const size_t From = std::max(T.P, FIndexEnd);
        if (From >= Limit) break;
        Extend(From);
        continue;
      }
      if (Stop == ssFieldsFull) {
        GrowFieldTables();
        continue;
      }
      if (Stop == ssLineEnd) {
        Leave();
        S.P = T.Q;
        EndLine<char>(S, B[T.Q]);
        return false;
      }
      // A quoted value: [Q + 1, Write) holds its text so far, the rest is read from From on. A doubled
      // quote keeps the closing one and drops the next, so the text behind moves left. The special
      // bytes up to the closing quote are part of the value: the list may be dropped and made again
      // behind them.
      const size_t Q = T.Q;
      const uint8_t Ch = B[Q];
      size_t Write = Q + 1, From = Q + 1, Close;
      uint8_t After = 0;
      for (;;) {
        Close = SIZE_MAX;
        for (;;) {
          while (T.It != T.End) {
            const size_t R = T.Base + *T.It++;
            if (B[R] == Ch && R >= From) {
              Close = R;
              break;
            }
          }
          if (Close != SIZE_MAX || FIndexEnd >= Limit) break;
          Extend(FIndexEnd);
        }
        if (Close == SIZE_MAX || Close + 1 >= Limit) break;
        After = B[Close + 1];
        if (FCodes[After] != ccQuote) break;
        if (!FWritable) {
          MakeWritable();
          B = FBuffer;
        }
        if (Write != From) std::memmove(FBuffer + Write, B + From, Close + 1 - From);
        Write += Close + 1 - From;
        From = Close + 2;
      }
      if (Close != SIZE_MAX && Close + 1 < Limit &&
          (FCodes[After] == ccFieldSeparator || FCodes[After] == ccLineSeparator)) {
        if (Write != From) std::memmove(FBuffer + Write, B + From, Close - From);
        AddField(Q + 1, Write + (Close - From));
        if (FCodes[After] == ccFieldSeparator) {
          T.P = T.FieldStart = Close + 2;
          continue;
        }
        Leave();
        S.P = Close + 1;
        EndLine<char>(S, After);
        return false;
      }
      // Data that ends or has to be read first, or a syntax error: the general scan takes over.
      Leave();
      S.FieldStart = Q + 1;
      S.Write = Write;
      S.P = From;
      if (ScanQuotedValue<char>(S, Ch)) return false;
      Resume = true;
      break;
    }
    if (!Resume) {
      // Everything up to the end of the data at hand is ordinary.
      Leave();
      S.P = Limit;
      S.FieldStart = T.FieldStart;
      if (!Refill(S)) return EndOfData(S);
    }
    T = {FIndex.get() + FIndexNext, FIndex.get() + FIndexCount, FIndexBase, S.LineStart, S.P, S.FieldStart, 0};
    Stop = Split(T, FEndPointer);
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
    return ReadLineNarrow();
  } catch (...) {
    // The failed line may have been partly unquoted in place; a later call must not trust the list
    // of special bytes.
    ResetIndex();
    throw;
  }
}

// ---- fields and lines ----

UnicodeString TCSVParser::TextU(std::span<const uint8_t> Bytes) const {
  if (FUnicode) return UTF16LEToUnicode(Bytes);
  if (FUTF8) return UTF8ToUnicode(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  return AnsiToUnicode(BytesToAnsi(Bytes));
}

AnsiString TCSVParser::TextA(std::span<const uint8_t> Bytes) const {
  return FUnicode || FUTF8 ? UnicodeToAnsi(TextU(Bytes)) : BytesToAnsi(Bytes);
}

UnicodeString TCSVParser::GetFieldU(int32_t Index) const { return TextU(GetFieldBytes(Index)); }

AnsiString TCSVParser::GetFieldA(int32_t Index) const { return TextA(GetFieldBytes(Index)); }

AnsiString TCSVParser::GetFieldPrefix(int32_t Index, char Prefix) const {
  const auto Bytes = GetFieldBytes(Index);
  if (Bytes.empty()) return AnsiString();
  return Prefix + TextA(Bytes);
}

UnicodeString TCSVParser::LastLineU() const {
  if (!FBuffer) return UnicodeString();
  return TextU(std::span<const uint8_t>(FBuffer + FLineStart, FLineEnd - FLineStart));
}

AnsiString TCSVParser::LastLineA() const {
  if (!FBuffer) return AnsiString();
  return TextA(std::span<const uint8_t>(FBuffer + FLineStart, FLineEnd - FLineStart));
}

char16_t TCSVParser::FirstChar() const {
  if (!FBuffer || FLineEnd - FLineStart < (FUnicode ? 2u : 1u)) return 0;
  if (FUnicode) return static_cast<char16_t>(LoadChar<char16_t>(FBuffer + FLineStart));
  // A UTF-8 character takes at most four bytes.
  if (FUTF8) {
    const size_t Size = std::min<size_t>(FLineEnd - FLineStart, 4);
    return TextU(std::span<const uint8_t>(FBuffer + FLineStart, Size))[0];
  }
  return AnsiCharToUnicode(FBuffer[FLineStart]);
}
