// Writing and reading the data-set stream: LEB128 integers, zigzag for signed ones, texts as UTF-8
// or UTF-16 (whichever is shorter), raw little-endian floats and GUIDs, and per record a bit string of
// null flags and Boolean values followed by the non-null values.
#include "dataset/DataSetBinaryStreamer.h"

#include "dataset/MemIndexes.h"
#include "dataset/MemRecordAccess.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

[[noreturn]] void RaiseFormat(const char* Text) { throw EDataSetIOException(std::string_view(Text)); }
[[noreturn]] void RaiseShortStream() { throw EReadError(std::string_view(SReadError)); }

// Field-less records take no bytes in the stream, so their count is the only bound on what a few
// damaged bytes could ask to be built.
constexpr uint32_t MaxRecordsWithoutFields = 1u << 20;

// Maps a signed value to an unsigned one so that small magnitudes get small LEB128 codes: 0
// becomes 0, -1 becomes 1, 1 becomes 2, -2 becomes 3. For -1, 0xFFFFFFFE ^ 0xFFFFFFFF gives 1.
uint32_t ZigZag32(int32_t V) { return (static_cast<uint32_t>(V) << 1) ^ static_cast<uint32_t>(V >> 31); }
uint64_t ZigZag64(int64_t V) { return (static_cast<uint64_t>(V) << 1) ^ static_cast<uint64_t>(V >> 63); }
// Reverses ZigZag32: the low bit chooses whether the halved value is inverted. For 3, 1 ^
// 0xFFFFFFFF gives -2.
int32_t UnZigZag32(uint32_t U) { return static_cast<int32_t>((U >> 1) ^ (0u - (U & 1))); }
int64_t UnZigZag64(uint64_t U) { return static_cast<int64_t>((U >> 1) ^ (0ull - (U & 1))); }

// UTF-8 size of S, or -1 when S holds an unpaired surrogate (which UTF-8 cannot carry).
int64_t UTF8Length(UnicodeStringView S) {
  // Counts 1, 2 or 3 bytes per code unit by range and 4 per surrogate pair, so "aé€" gives 6.
  int64_t N = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (C < 0x80) N += 1;
    else if (C < 0x800) N += 2;
    else if (C >= 0xD800 && C <= 0xDFFF) {
      // A low surrogate on its own, or a high one that is not followed by a low one, makes the
      // text unencodable in UTF-8.
      if (C > 0xDBFF || I + 1 == S.size() || S[I + 1] < 0xDC00 || S[I + 1] > 0xDFFF) return -1;
      N += 4;
      ++I;
    } else N += 3;
  }
  return N;
}

// The OR of all units stays below 0x80 only when every unit does. An empty view counts as ASCII.
bool IsASCII(UnicodeStringView S) {
  char16_t Or = 0;
  for (char16_t C : S) Or |= C;
  return Or < 0x80;
}

// Buffers the writer's output and hands it to the stream in large blocks.
class TSink {
public:
  // The whole buffer is allocated up front. Bytes reach the stream only through Flush, or through
  // Bytes for large blocks, so the last call has to be Flush.
  explicit TSink(TStream* AStream) : FStream(AStream), FBuffer(new uint8_t[Capacity]) {}

  void Flush() {
    if (FUsed) FStream->WriteBuffer(FBuffer.get(), static_cast<int64_t>(FUsed));
    FUsed = 0;
  }
  // Returns room for N bytes without advancing; the caller writes there and then adds to FUsed (or
  // calls Advance). N must not exceed Capacity.
  uint8_t* Reserve(size_t N) {
    if (Capacity - FUsed < N) Flush();
    return FBuffer.get() + FUsed;
  }
  void Advance(size_t N) { FUsed += N; }

  void Byte(uint8_t B) { *Reserve(1) = B, ++FUsed; }
  void Bytes(const void* P, size_t N) {
    if (N == 0) return;
    if (N > Capacity - FUsed) {
      Flush();
      // A block at least as large as the buffer is written straight through; the Flush before it
      // keeps the earlier bytes ahead of it.
      if (N >= Capacity) {
        FStream->WriteBuffer(P, static_cast<int64_t>(N));
        return;
      }
    }
    std::memcpy(FBuffer.get() + FUsed, P, N);
    FUsed += N;
  }
  // LEB128: seven bits per byte, lowest group first, with the high bit set on every byte but the
  // last. A 64-bit value needs at most 10 bytes. For 300 (0x12C) the bytes are AC 02.
  void VarUInt(uint64_t V) {
    uint8_t* P = Reserve(10);
    size_t N = 0;
    while (V >= 0x80) {
      P[N++] = static_cast<uint8_t>(V | 0x80);
      V >>= 7;
    }
    P[N++] = static_cast<uint8_t>(V);
    FUsed += N;
  }
  // Little-endian whatever the host order, low byte first.
  void Fixed32(uint32_t V) {
    uint8_t* P = Reserve(4);
    for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
    FUsed += 4;
  }
  void Fixed64(uint64_t V) {
    uint8_t* P = Reserve(8);
    for (int I = 0; I < 8; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
    FUsed += 8;
  }

  // The zigzagged length prefix also carries the form: a negative value -N announces N UTF-8
  // bytes, a non-negative L announces L UTF-16 code units. An empty text fails both tests below
  // and is written as the single byte 0.
  void Text(UnicodeStringView S) {
    const int64_t L = static_cast<int64_t>(S.size());
    TT_ASSERT(L <= INT32_MAX);
    // For "abc" the prefix is ZigZag32(-3) = 5, followed by the three bytes.
    if (L > 0 && IsASCII(S)) {
      // UTF-8 is one byte a character here, always shorter than UTF-16.
      VarUInt(ZigZag32(static_cast<int32_t>(-L)));
      const size_t N = static_cast<size_t>(L);
      // The bulk copy needs the whole text to fit in the buffer; EncodeUTF8 reserves four bytes
      // per character and so handles any length.
      if (N > Capacity) {
        EncodeUTF8(S);
        return;
      }
      uint8_t* P = Reserve(N);
      for (size_t I = 0; I < N; ++I) P[I] = static_cast<uint8_t>(S[I]);
      FUsed += N;
      return;
    }
    const int64_t U = UTF8Length(S);
    // UTF-8 is chosen only when it is strictly shorter than the 2*L bytes of UTF-16. Ten Cyrillic
    // letters give U = 20 = 2*L, so they stay UTF-16. A lone surrogate (U = -1) also keeps UTF-16,
    // which carries it unchanged.
    if (U >= 0 && U < 2 * L) {
      VarUInt(ZigZag32(static_cast<int32_t>(-U)));
      EncodeUTF8(S);
    } else {
      VarUInt(ZigZag32(static_cast<int32_t>(L)));
      // Each code unit is written low byte first.
      for (char16_t C : S) {
        uint8_t* P = Reserve(2);
        P[0] = static_cast<uint8_t>(C);
        P[1] = static_cast<uint8_t>(C >> 8);
        FUsed += 2;
      }
    }
  }
  // Ansi text has a plain, unsigned length and no choice of form; an empty text is the single byte
  // 0.
  void Ansi(AnsiStringView S) {
    VarUInt(S.size());
    Bytes(S.data(), S.size());
  }

private:
  static constexpr size_t Capacity = 65536;

  // S has no unpaired surrogates (checked by UTF8Length).
  void EncodeUTF8(UnicodeStringView S) {
    for (size_t I = 0; I < S.size(); ++I) {
      uint32_t C = S[I];
      // Joins a surrogate pair into its code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. Four reserved bytes cover the longest UTF-8 sequence.
      if (C >= 0xD800 && C <= 0xDBFF) C = 0x10000 + ((C - 0xD800) << 10) + (S[++I] - 0xDC00u);
      FUsed += PutUTF8(C, Reserve(4));
    }
  }


  TStream* FStream;
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FUsed = 0;
};

} // namespace

// Where the reader's bytes come from: a memory block read in place, a stream read in blocks (when the
// caller owns the rest of it), or a stream read exactly, item by item. Running out is the stream read
// error in every case.
class TDataSetBinaryStreamer::TSource {
public:
  // A memory source has no stream, so reading past FEnd raises the read error at once. FStart lets
  // Consumed report how far reading got.
  TSource(const uint8_t* Data, size_t Size) : FCur(Data), FEnd(Data + Size), FStart(Data) {}
  // A stream source starts with an empty window, so the first read goes through Bytes. With
  // read-ahead, whole blocks are read, possibly beyond the end of the data set.
  TSource(TStream* AStream, bool ReadAhead) : FStream(AStream) {
    if (ReadAhead) FBuffer.reset(new uint8_t[BlockSize]);
  }

  // Fill resets FStart, so the count is meaningful only for a memory source, which is the only way
  // LoadFromStream uses it.
  size_t Consumed() const { return static_cast<size_t>(FCur - FStart); }

  uint8_t Byte() {
    if (FCur != FEnd) [[likely]]
      return *FCur++;
    uint8_t B;
    Bytes(&B, 1);
    return B;
  }

  // Serves what the window holds first, then the rest. A memory source raises, and a source
  // without a buffer, or a request of a whole block or more, reads exactly from the stream. The
  // window is left empty either way.
  void Bytes(void* Target, size_t N) {
    auto* T = static_cast<uint8_t*>(Target);
    const size_t Here = std::min(N, static_cast<size_t>(FEnd - FCur));
    if (Here) std::memcpy(T, FCur, Here);
    FCur += Here;
    if (Here == N) return;
    T += Here;
    N -= Here;
    if (!FStream) RaiseShortStream();
    if (!FBuffer || N >= BlockSize) {
      FStream->ReadBuffer(T, static_cast<int64_t>(N));
      return;
    }
    // Reached only when the window is used up, with fewer than BlockSize bytes still needed, as
    // Fill requires.
    Fill(N);
    std::memcpy(T, FCur, N);
    FCur += N;
  }

  // Appends N bytes to Out, in pieces, so a damaged length cannot demand more memory than the data
  // actually present.
  template <class TString> void Append(TString& Out, uint64_t N) {
    // A memory source rejects a length beyond its remaining bytes before resizing. A stream source
    // grows Out one 64 KiB piece at a time, so a bogus length fails at the stream's end. For
    // UTF-16, N and Piece are even, so Step divides by the unit size.
    if (!FStream && N > static_cast<uint64_t>(FEnd - FCur)) RaiseShortStream();
    constexpr uint64_t Piece = 1 << 16;
    while (N > 0) {
      const size_t Step = static_cast<size_t>(std::min(N, Piece));
      const size_t Old = Out.size();
      Out.resize(Old + Step / sizeof(typename TString::value_type));
      Bytes(reinterpret_cast<uint8_t*>(Out.data()) + Old * sizeof(typename TString::value_type), Step);
      N -= Step;
    }
  }

  // The next N bytes when they are at hand, for decoding in place.
  const uint8_t* Peek(uint64_t N) const { return static_cast<uint64_t>(FEnd - FCur) >= N ? FCur : nullptr; }
  void Skip(size_t N) { FCur += N; }

  // At most five bytes. The fifth (Shift 28) has room for only four value bits, so any of 0x70 set
  // would overflow. A fifth byte with its continuation bit set ends the loop as a format error.
  uint32_t VarUInt32() {
    uint32_t R = 0;
    for (int Shift = 0; Shift < 35; Shift += 7) {
      const uint8_t B = Byte();
      R |= static_cast<uint32_t>(B & 0x7F) << Shift;
      if (!(B & 0x80)) {
        if (Shift == 28 && (B & 0x70)) RaiseFormat(SInvalidFileFormat);
        return R;
      }
    }
    RaiseFormat(SInvalidFileFormat);
  }
  // At most ten bytes; the tenth (Shift 63) may hold only one value bit.
  uint64_t VarUInt64() {
    uint64_t R = 0;
    for (int Shift = 0; Shift < 70; Shift += 7) {
      const uint8_t B = Byte();
      R |= static_cast<uint64_t>(B & 0x7F) << Shift;
      if (!(B & 0x80)) {
        if (Shift == 63 && (B & 0x7E)) RaiseFormat(SInvalidFileFormat);
        return R;
      }
    }
    RaiseFormat(SInvalidFileFormat);
  }
  uint32_t Fixed32() {
    uint8_t B[4];
    Bytes(B, 4);
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  }
  uint64_t Fixed64() {
    // Read in its own statement so the low word is taken from the stream before the high word.
    const uint64_t Lo = Fixed32();
    return Lo | uint64_t(Fixed32()) << 32;
  }

  // Decodes what TSink::Text writes. S >= 0 means S UTF-16 units (2*S bytes) and a negative S
  // means -S UTF-8 bytes. Bytes at hand are decoded in place; otherwise they are copied in pieces.
  UnicodeString Text() {
    const int32_t S = UnZigZag32(VarUInt32());
    if (S >= 0) {
      const uint64_t N = 2 * static_cast<uint64_t>(S);
      UnicodeString R;
      if (const uint8_t* P = Peek(N)) {
        R.resize(static_cast<size_t>(S));
        for (size_t I = 0; I < R.size(); ++I) R[I] = static_cast<char16_t>(P[2 * I] | P[2 * I + 1] << 8);
        Skip(static_cast<size_t>(N));
      } else {
        Append(R, N);
        // Append stores the stream's little-endian units as raw memory, so a big-endian host swaps
        // each unit.
        if constexpr (std::endian::native == std::endian::big)
          for (char16_t& C : R) C = static_cast<char16_t>(C >> 8 | C << 8);
      }
      return R;
    }
    // Widening before negating keeps INT32_MIN from overflowing; it becomes 2^31 bytes.
    const uint64_t N = static_cast<uint64_t>(-static_cast<int64_t>(S));
    if (const uint8_t* P = Peek(N)) {
      UnicodeString R = UTF8ToUnicode(std::string_view(reinterpret_cast<const char*>(P), static_cast<size_t>(N)));
      Skip(static_cast<size_t>(N));
      return R;
    }
    std::string Bytes8;
    Append(Bytes8, N);
    return UTF8ToUnicode(Bytes8);
  }

  // The ansi form; in place when the bytes are at hand.
  AnsiStringView Ansi(AnsiString& Scratch) {
    const uint32_t N = VarUInt32();
    if (const uint8_t* P = Peek(N)) {
      Skip(N);
      return AnsiStringView(reinterpret_cast<const char*>(P), N);
    }
    Scratch.clear();
    Append(Scratch, N);
    return Scratch;
  }

private:
  static constexpr size_t BlockSize = 65536;

  // Refills the (used up) buffer with at least Needed bytes.
  void Fill(size_t Needed) {
    // Refills from the buffer start, looping over short reads until Needed bytes are present; a
    // read returning zero or less means the stream ended early.
    FCur = FStart = FEnd = FBuffer.get();
    size_t Have = 0;
    while (Have < Needed) {
      const int64_t Got = FStream->Read(FBuffer.get() + Have, static_cast<int64_t>(BlockSize - Have));
      if (Got <= 0) RaiseShortStream();
      Have += static_cast<size_t>(Got);
      FEnd = FCur + Have;
    }
  }

  const uint8_t* FCur = nullptr;
  const uint8_t* FEnd = nullptr;
  const uint8_t* FStart = nullptr;
  TStream* FStream = nullptr;
  std::unique_ptr<uint8_t[]> FBuffer;
};

TDataSetBinaryStreamer::~TDataSetBinaryStreamer() = default;

// ---- writing ----

void TDataSetBinaryStreamer::SaveToStream() {
  // The data set and the stream must both be set.
  TT_ASSERT(FDataSet);
  TT_ASSERT(FStream);
  TMemDataSet& DS = *FDataSet;
  TSink Out(FStream);

  // Header order, which Load mirrors: magic, name, tag, timestamp as raw double bits, and an empty
  // reserved Ansi text (one zero byte).
  Out.VarUInt(DataSetStreamMagic);
  Out.Text(DS.GetName());
  Out.VarUInt(ZigZag32(DS.GetTag()));
  Out.Fixed64(std::bit_cast<uint64_t>(static_cast<double>(DS.GetTimestamp())));
  Out.Ansi({});

  const int32_t F = DS.GetFieldCount();
  std::vector<TMemFieldType> Types(static_cast<size_t>(F));
  Out.VarUInt(static_cast<uint32_t>(F));
  // Per field: type, name, low eight flag bits and tag. Load reads the type back as a LEB128
  // integer, which equals this single byte for values below 0x80.
  for (int32_t I = 0; I < F; ++I) {
    Types[I] = DS.GetFieldType(I);
    Out.Byte(static_cast<uint8_t>(Types[I]));
    Out.Text(DS.GetFieldName(I));
    Out.VarUInt(DS.GetFieldFlags(I).Bits() & 0xFF);
    Out.VarUInt(ZigZag32(DS.GetFieldTag(I)));
  }

  const int32_t IndexCount = DS.GetIndexCount();
  // The event may veto an index. With an event set it is asked twice per index: once to count and
  // once to write.
  const auto Approved = [&](int32_t I) {
    bool Save = true;
    if (FOnSaveIndexEvent) FOnSaveIndexEvent(DS.GetIndexName(I), I, Save);
    return Save;
  };
  // The count has to precede the entries, so it is found first.
  uint32_t Written = 0;
  if (FOnSaveIndexEvent)
    for (int32_t I = 0; I < IndexCount; ++I) Written += Approved(I);
  else Written = static_cast<uint32_t>(IndexCount);
  Out.VarUInt(Written);
  uint32_t Entries = 0;
  for (int32_t I = 0; I < IndexCount; ++I) {
    if (FOnSaveIndexEvent && !Approved(I)) continue;
    // An event that changes its answer between the two passes would leave a count that does not match
    // the entries, and every later byte would be misread.
    TT_ASSERT_MSG(Entries < Written, "OnSaveIndexEvent answered differently while writing");
    ++Entries;
    Out.Byte(static_cast<uint8_t>(DS.GetIndexType(I)));
    Out.Text(DS.GetIndexName(I));
    // A multi-field index has no single key field: -1, as an unsigned 32-bit value.
    Out.VarUInt(static_cast<uint32_t>(DS.GetIndexField(I)));
  }

  TT_ASSERT_MSG(Entries == Written, "OnSaveIndexEvent answered differently while writing");

  // Without a filter the count is known and the records are written in one walk.
  std::vector<TMemRecord*> Kept;
  // A filter is applied up front, because the record count precedes the records.
  if (FOnFilter) {
    Kept.reserve(static_cast<size_t>(DS.GetRecordCount()));
    for (TMemRecord* Rec = DS.First(); Rec; Rec = Rec->Next()) {
      bool Process = true;
      FOnFilter(Rec, Process);
      if (Process) Kept.push_back(Rec);
    }
    Out.VarUInt(Kept.size());
  } else {
    Out.VarUInt(static_cast<uint64_t>(DS.GetRecordCount()));
  }

  // Stored fields are read straight from the record block; calculated ones through their getters.
  std::vector<const TMemFieldDescriptor*> Desc(static_cast<size_t>(F));
  // A FieldOffset of zero or more marks a field stored in the record block; a negative one is read
  // through the record's getters.
  for (int32_t I = 0; I < F; ++I) Desc[I] = &DS.GetFieldDescriptor(I);
  using A = TMemRecordAccess;
  std::vector<uint8_t> Null(static_cast<size_t>(F));
  // Each record is a bit string (a null flag per field, followed by the value of each non-null
  // Boolean) and then the values of the non-null fields in field order.
  const auto WriteRecord = [&](const TMemRecord* Rec) {
    const uint8_t* Block = A::Bytes(Rec);
    // Bits are packed low bit first, a byte at a time. Integer set, Boolean true, String null
    // gives 0,0,1,1, so the byte 0x0C; a partial byte is written at the end.
    uint32_t Bits = 0, BitCount = 0;
    const auto Bit = [&](bool Value) {
      Bits |= static_cast<uint32_t>(Value) << BitCount;
      if (++BitCount == 8) {
        Out.Byte(static_cast<uint8_t>(Bits));
        Bits = BitCount = 0;
      }
    };
    for (int32_t I = 0; I < F; ++I) {
      const TMemFieldDescriptor& D = *Desc[I];
      Null[I] = D.FieldOffset >= 0 ? A::StoredIsNull(Rec, D) : Rec->GetNull(I);
      Bit(Null[I]);
      // Boolean values live only in the bit string, which is why the value switch skips them.
      if (!Null[I] && Types[I] == mftBoolean)
        Bit(D.FieldOffset >= 0 ? A::Load<mftBoolean>(Block + D.FieldOffset) : Rec->GetBoolField(I));
    }
    if (BitCount) Out.Byte(static_cast<uint8_t>(Bits));
    for (int32_t I = 0; I < F; ++I) {
      if (Null[I]) continue;
      const TMemFieldDescriptor& D = *Desc[I];
      const bool Stored = D.FieldOffset >= 0;
      // For a calculated field Slot is the block start and goes unused; the getter supplies the
      // value.
      const uint8_t* Slot = Block + (Stored ? D.FieldOffset : 0);
      switch (Types[I]) {
      case mftInteger: Out.VarUInt(ZigZag32(Stored ? A::Load<mftInteger>(Slot) : Rec->GetIntField(I))); break;
      case mftInt64: Out.VarUInt(ZigZag64(Stored ? A::Load<mftInt64>(Slot) : Rec->GetInt64Field(I))); break;
      case mftAnsiString:
        if (Stored) Out.Ansi(StoredAnsiKey(Slot));
        else Out.Ansi(Rec->GetAnsiStringField(I));
        break;
      case mftUnicodeString:
        if (Stored) Out.Text(StoredUnicodeKey(Slot));
        else Out.Text(Rec->GetUnicodeStringField(I));
        break;
      case mftSingle:
        Out.Fixed32(std::bit_cast<uint32_t>(Stored ? A::Load<mftSingle>(Slot) : Rec->GetSingleField(I)));
        break;
      case mftDouble:
        Out.Fixed64(std::bit_cast<uint64_t>(Stored ? A::Load<mftDouble>(Slot) : Rec->GetDoubleField(I)));
        break;
      case mftCurrency:
        // Currency is written as its 64-bit Scaled integer, zigzagged; Load reads it like an
        // Int64.
        Out.VarUInt(ZigZag64((Stored ? A::Load<mftCurrency>(Slot) : Rec->GetCurrencyField(I)).Scaled));
        break;
      case mftBoolean: break;
      case mftGUID: {
        const TGUID G = Stored ? A::Load<mftGUID>(Slot) : Rec->GetGUIDField(I);
        Out.Fixed32(G.D1);
        // Sixteen bytes in all: D1, D2 and D3 little-endian, then D4 as it stands.
        uint8_t* P = Out.Reserve(12);
        P[0] = static_cast<uint8_t>(G.D2), P[1] = static_cast<uint8_t>(G.D2 >> 8);
        P[2] = static_cast<uint8_t>(G.D3), P[3] = static_cast<uint8_t>(G.D3 >> 8);
        std::memcpy(P + 4, G.D4, 8);
        Out.Advance(12);
        break;
      }
      case mftWord: Out.VarUInt(Stored ? A::Load<mftWord>(Slot) : Rec->GetWordField(I)); break;
      case mftByte: Out.Byte(Stored ? A::Load<mftByte>(Slot) : Rec->GetByteField(I)); break;
      case mftNone: break;
      }
    }
  };
  if (FOnFilter) {
    for (const TMemRecord* Rec : Kept) WriteRecord(Rec);
  } else {
    for (const TMemRecord* Rec = DS.First(); Rec;) {
      // The next record is fetched and prefetched before the current one is written.
      const TMemRecord* Next = Rec->Next();
      if (Next) __builtin_prefetch(Next);
      WriteRecord(Rec);
      Rec = Next;
    }
  }
  // Pushes the bytes still held in the sink's buffer to the stream.
  Out.Flush();
}

// ---- reading ----

void TDataSetBinaryStreamer::LoadFromStream(bool UnDouble, bool MakeIndexStatic, bool CollateNatural) {
  TT_ASSERT(FStream);
  // Memory streams are read in place and left positioned after the data set.
  const uint8_t* Block = nullptr;
  int64_t Size = -1;
  // Memory-backed streams are parsed straight from their block, from the current position on. A
  // null block counts as empty.
  if (auto* M = dynamic_cast<TCustomMemoryStream*>(FStream)) Block = M->Memory(), Size = M->Size();
  else if (auto* E = dynamic_cast<TReadOnlyExternalBufferStream*>(FStream)) Block = E->Data(), Size = E->Size();
  if (Size >= 0) {
    static const uint8_t Empty = 0;
    // The position is clamped into 0..Size, so a position past the end gives an empty source.
    const int64_t Pos = Block ? std::clamp<int64_t>(FStream->Position(), 0, Size) : 0;
    TSource Source(Block ? Block + Pos : &Empty, static_cast<size_t>(Block ? Size - Pos : 0));
    try {
      Load(Source, UnDouble, MakeIndexStatic, CollateNatural);
    } catch (...) {
      // On an error the stream is still moved past the bytes consumed, and the error then
      // propagates.
      FStream->Seek(static_cast<int64_t>(Source.Consumed()), soCurrent);
      throw;
    }
    FStream->Seek(static_cast<int64_t>(Source.Consumed()), soCurrent);
    return;
  }
  // Any other stream is read through TSource. With FReadAhead it may be left beyond the data set's
  // end.
  TSource Source(FStream, FReadAhead);
  Load(Source, UnDouble, MakeIndexStatic, CollateNatural);
}

void TDataSetBinaryStreamer::LoadFromMemory(const uint8_t* Data, size_t Size, bool UnDouble, bool MakeIndexStatic,
                                            bool CollateNatural) {
  static const uint8_t Empty = 0;
  // A null block gives an empty source, so the first read raises the read error.
  TSource Source(Data ? Data : &Empty, Data ? Size : 0);
  Load(Source, UnDouble, MakeIndexStatic, CollateNatural);
}

void TDataSetBinaryStreamer::Load(TSource& In, bool UnDouble, bool MakeIndexStatic, bool CollateNatural) {
  // Drops any earlier data set. FWrittenFieldFlags collects each field's flag bits exactly as
  // written.
  FDataSet.Reset();
  FWrittenFieldFlags.clear();
  FMakeIndexesStatic = MakeIndexStatic;
  // With UnDouble, equal Ansi payloads are shared through the set for the length of this load.
  if (UnDouble) FUnDouble = std::make_unique<TAnsiStringSet>(false);
  try {
    // A wrong magic is reported as an unknown version rather than as a format error.
    if (In.VarUInt32() != DataSetStreamMagic) RaiseFormat(SUnknownVersion);
    FDataSet = CreateDataSet();
    TMemDataSet& DS = *FDataSet;
    DS.SetName(In.Text());
    DS.SetTag(UnZigZag32(In.VarUInt32()));
    DS.SetTimestamp(std::bit_cast<double>(In.Fixed64()));
    AnsiString Scratch;
    In.Ansi(Scratch); // reserved
    if (FClass) DS.SetRecordClass(FClass);

    const uint32_t F = In.VarUInt32();
    std::vector<TMemFieldType> Types;
    for (uint32_t I = 0; I < F; ++I) {
      const uint32_t Type = In.VarUInt32();
      if (Type > mftByte) RaiseFormat(SInvalidFileFormat);
      const UnicodeString Name = In.Text();
      const uint32_t FlagBits = In.VarUInt32();
      if (FlagBits > 0xFF) RaiseFormat(SInvalidFileFormat);
      FWrittenFieldFlags.push_back(static_cast<uint8_t>(FlagBits));
      // Only the flags this engine knows; calculated fields come back stored, holding their values.
      TMemFieldFlags Flags = TMemFieldFlags::FromBits(FlagBits & 0x0F);
      Flags.Exclude(mffCalculated);
      const auto FieldType = static_cast<TMemFieldType>(Type);
      if (CollateNatural && (FieldType == mftAnsiString || FieldType == mftUnicodeString))
        Flags.Include(mffCollateNatural);
      const int32_t Field = DS.AddField(FieldType, Name, Flags);
      DS.SetFieldTag(Field, UnZigZag32(In.VarUInt32()));
      Types.push_back(FieldType);
    }

    const uint32_t IndexCount = In.VarUInt32();
    for (uint32_t I = 0; I < IndexCount; ++I) {
      uint32_t Kind = In.VarUInt32();
      if (Kind > mitOrderedNonUniqueStatic) RaiseFormat(SInvalidFileFormat);
      const UnicodeString Name = In.Text();
      const auto Field = static_cast<int32_t>(In.VarUInt32());
      // Only indexes on a single valid field are considered; -1 and out-of-range fields keep their
      // kind.
      if (MakeIndexStatic && Field >= 0 && static_cast<uint32_t>(Field) < F) {
        // Fields without a static order (GUID) keep their tree.
        static constexpr uint8_t StaticKind[] = {0, 1, 4, 5, 4, 5};
        if (MemIndexTypeAllowed(static_cast<TMemIndexType>(StaticKind[Kind]), Types[static_cast<size_t>(Field)]))
          Kind = StaticKind[Kind];
      }
      DS.AddIndex(Name, Field, static_cast<TMemIndexType>(Kind));
    }

    // The event runs after the fields and indexes are built and before any record, and the targets
    // below are taken after it.
    if (FOnEditDataSet) FOnEditDataSet(*this);

    const uint32_t RecordCount = In.VarUInt32();
    // Without fields the count is capped at MaxRecordsWithoutFields, since such records would take
    // no bytes.
    if (F == 0 && RecordCount > MaxRecordsWithoutFields) RaiseFormat(SInvalidFileFormat);
    // Each value is stored in the fresh record directly, as the setters would; a field in an index
    // goes through the data set so its indexes (and their unique checks) see it.
    using A = TMemRecordAccess;
    struct TTarget {
      const TMemFieldDescriptor* D;
      size_t Size;
      bool Direct; // stored, of the stream's type, in no index
    };
    std::vector<TTarget> Targets(F);
    for (uint32_t I = 0; I < F; ++I) {
      const TMemFieldDescriptor& D = DS.GetFieldDescriptor(static_cast<int32_t>(I));
      // A field is settable directly only when it is stored and of the type the stream holds.
      // Direct also requires that no index depends on it.
      const bool Settable = D.FieldOffset >= 0 && D.FieldType == Types[I];
      Targets[I] = {&D, Settable ? static_cast<size_t>(MemFieldStorageSize(D.FieldType)) : 0,
                    Settable && D.IndexDependecies.empty()};
    }
    // The direct path releases whatever the slot references, copies the value's bytes and sets the
    // field's bit at NullOffset. Any other target goes through the checked record setters.
    const auto Put = [&](TMemRecord* Rec, uint32_t I, const void* Value) {
      const TTarget& T = Targets[I];
      if (T.Direct) [[likely]] {
        uint8_t* Block = A::Bytes(Rec);
        uint8_t* Slot = Block + T.D->FieldOffset;
        A::ReleaseSlotRef(T.D->FieldType, Slot);
        std::memcpy(Slot, Value, T.Size);
        Block[T.D->NullOffset] |= T.D->NullMask;
        return;
      }
      // Raises the setters' errors for a field that cannot take the value.
      A::WriteRaw(Rec, A::SettableField(Rec, static_cast<int32_t>(I), Types[I]), Value);
    };
    std::vector<uint8_t> Null(F);
    for (uint32_t R = 0; R < RecordCount; ++R) {
      TMemRecord* Rec = DS.AddRecord();
      // Each record's bit string starts on a fresh byte, matching the writer's flush of a partial
      // byte.
      uint32_t Bits = 0, Left = 0;
      const auto Bit = [&] {
        if (Left == 0) Bits = In.Byte(), Left = 8;
        const bool B = Bits & 1;
        Bits >>= 1;
        --Left;
        return B;
      };
      for (uint32_t I = 0; I < F; ++I) {
        Null[I] = Bit();
        if (!Null[I] && Types[I] == mftBoolean) {
          const uint8_t B = Bit() ? 1 : 0;
          Put(Rec, I, &B);
        }
      }
      for (uint32_t I = 0; I < F; ++I) {
        if (Null[I]) continue;
        switch (Types[I]) {
        case mftInteger: {
          const int32_t V = UnZigZag32(In.VarUInt32());
          Put(Rec, I, &V);
          break;
        }
        case mftInt64:
        case mftCurrency: {
          const int64_t V = UnZigZag64(In.VarUInt64());
          Put(Rec, I, &V);
          break;
        }
        case mftAnsiString: {
          const AnsiStringView S = In.Ansi(Scratch);
          if (FUnDouble) {
            Rec->SetAnsiStringFieldRep(static_cast<int32_t>(I), FUnDouble->UnDoubleRep(S));
          } else {
            // The slot (or the data set, on a refusal) owns the payload from here on.
            TMemAnsiStringRep* Rep = S.empty() ? nullptr : NewMemStringRep<AnsiString>(S);
            Put(Rec, I, &Rep);
          }
          break;
        }
        case mftUnicodeString: {
          UnicodeString S = In.Text();
          // An empty text is stored as a null payload, as with Ansi strings.
          TMemUnicodeStringRep* Rep = S.empty() ? nullptr : new TMemUnicodeStringRep{{1}, std::move(S)};
          Put(Rec, I, &Rep);
          break;
        }
        case mftSingle: {
          // The float's bits are copied into the slot unchanged.
          const uint32_t V = In.Fixed32(); // the float's bits
          Put(Rec, I, &V);
          break;
        }
        case mftDouble: {
          const uint64_t V = In.Fixed64(); // the double's bits
          Put(Rec, I, &V);
          break;
        }
        case mftBoolean: break;
        case mftGUID: {
          uint8_t B[16];
          In.Bytes(B, 16);
          TGUID G;
          G.D1 = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
          G.D2 = static_cast<uint16_t>(B[4] | B[5] << 8);
          G.D3 = static_cast<uint16_t>(B[6] | B[7] << 8);
          std::memcpy(G.D4, B + 8, 8);
          Put(Rec, I, &G);
          break;
        }
        case mftWord: {
          const uint32_t W = In.VarUInt32();
          // A word above 0xFFFF is a format error rather than being truncated.
          if (W > 0xFFFF) RaiseFormat(SInvalidFileFormat);
          const auto V = static_cast<uint16_t>(W);
          Put(Rec, I, &V);
          break;
        }
        case mftByte: {
          const uint8_t V = In.Byte();
          Put(Rec, I, &V);
          break;
        }
        case mftNone: break;
        }
      }
      // Runs once all of the record's fields are set.
      Rec->Validate();
    }
    // Indexes are rebuilt once, after every record has been loaded.
    DS.RebuildIndexes();
  } catch (...) {
    // On any error the partly built data set and the sharing set are dropped before the error
    // propagates.
    FDataSet.Reset();
    FUnDouble.reset();
    throw;
  }
  // The sharing set is needed only while loading.
  FUnDouble.reset();
}
