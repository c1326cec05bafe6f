// TCSVParser splits delimited text (8-bit, UTF-8 or UTF-16) into lines and fields without copying it: the
// source is read through one buffer, fields are start and end positions in it, and text is built only
// for the fields a caller asks for. A memory source is parsed in place.
#pragma once

#include "base/Exceptions.h"
#include "base/Text.h"
#include "platform/Streams.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

TT_DECLARE_EXCEPTION(ECSVParserException, Exception);

// A set of 8-bit characters.
class TAnsiCharSet {
public:
  constexpr TAnsiCharSet() = default;
  constexpr TAnsiCharSet(std::initializer_list<char> Chars) {
    for (char C : Chars) Include(static_cast<uint8_t>(C));
  }
  constexpr bool Contains(uint8_t C) const { return (FBits[C >> 6] >> (C & 63)) & 1; }
  constexpr TAnsiCharSet& Include(uint8_t C) {
    FBits[C >> 6] |= uint64_t(1) << (C & 63);
    return *this;
  }
  constexpr TAnsiCharSet& Exclude(uint8_t C) {
    FBits[C >> 6] &= ~(uint64_t(1) << (C & 63));
    return *this;
  }
  constexpr TAnsiCharSet operator+(const TAnsiCharSet& O) const {
    TAnsiCharSet R;
    for (int I = 0; I < 4; ++I) R.FBits[I] = FBits[I] | O.FBits[I];
    return R;
  }
  constexpr bool Empty() const { return (FBits[0] | FBits[1] | FBits[2] | FBits[3]) == 0; }
  constexpr bool operator==(const TAnsiCharSet&) const = default;

private:
  uint64_t FBits[4] = {};
};

enum TCSVParserMethod : uint8_t { pmUnknown, pmNativeFile, pmStream, pmMemory };

// How the text is encoded: 8-bit in the ANSI code page, UTF-8, or UTF-16 little-endian. A byte-order
// mark decides; data without one is read in the parser's default encoding.
enum TCSVEncoding : uint8_t { ceAnsi, ceUTF8, ceUTF16 };

class TCSVParser {
public:
  TCSVParser();
  TCSVParser(const TCSVParser&) = delete;
  TCSVParser& operator=(const TCSVParser&) = delete;
  ~TCSVParser();

  // Source selection, only while inactive. A TCustomMemoryStream is read in place (from its position
  // to its end) like a memory block, but never written to: data with doubled quotes is copied first. A
  // memory block given to SetMemory is written to when doubled quotes are dropped.
  const UnicodeString& Filename() const { return FFilename; }
  void SetFilename(const UnicodeString& Value);
  TStream* Stream() const { return FStream; }
  void SetStream(TStream* Value);
  void SetMemory(void* Start, int64_t Size);
  TCSVParserMethod Method() const { return FMethod; }

  bool Active() const { return FActive; }
  void SetActive(bool Value);

  // Reads the next line: true when no line was left, false when a line was read.
  bool ReadLine();

  UnicodeString GetFieldU(int32_t Index) const;
  AnsiString GetFieldA(int32_t Index) const;
  // Prefix followed by the field's 8-bit text; empty for an empty field.
  AnsiString GetFieldPrefix(int32_t Index, char Prefix) const;
  // The field's raw bytes in the buffer (UTF-16LE code units in Unicode mode, UTF-8 in UTF-8 data),
  // valid until the next ReadLine.
  std::span<const uint8_t> GetFieldBytes(int32_t Index) const {
    CheckFieldIndex(Index);
    const TFieldSpan& F = FFields[static_cast<size_t>(Index)];
    return {FBuffer + F.Start, F.End - F.Start};
  }

  // The current line with its line break.
  UnicodeString LastLine() const { return LastLineU(); }
  UnicodeString LastLineU() const;
  AnsiString LastLineA() const;
  // The current line's first character (an 8-bit one through the ANSI code page; in UTF-8 data the first
  // UTF-16 code unit of the first character), 0 when it has none.
  char16_t FirstChar() const;

  int32_t FieldCount() const { return FFieldCount; }
  int32_t LineCount() const { return FLineCount; }
  const uint8_t* LineStart() const { return FBuffer ? FBuffer + FLineStart : nullptr; }
  const uint8_t* LineEnd() const { return FBuffer ? FBuffer + FLineEnd : nullptr; }
  bool Unicode() const { return FUnicode; }
  // The encoding of the data, decided at activation.
  TCSVEncoding Encoding() const { return FUnicode ? ceUTF16 : FUTF8 ? ceUTF8 : ceAnsi; }

  uint32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(uint32_t Value);
  int32_t MaxFieldCount() const { return FMaxFieldCount; }
  void SetMaxFieldCount(int32_t Value);
  const TAnsiCharSet& FieldSeparator() const { return FFieldSeparator; }
  void SetFieldSeparator(const TAnsiCharSet& Value);
  const TAnsiCharSet& LineSeparator() const { return FLineSeparator; }
  void SetLineSeparator(const TAnsiCharSet& Value);
  const TAnsiCharSet& Quotes() const { return FQuotes; }
  void SetQuotes(const TAnsiCharSet& Value);
  const TAnsiCharSet& WhiteSpace() const { return FWhiteSpace; }
  void SetWhiteSpace(const TAnsiCharSet& Value);
  bool DefaultToUnicode() const { return FDefaultEncoding == ceUTF16; }
  void SetDefaultToUnicode(bool Value) { FDefaultEncoding = Value ? ceUTF16 : ceAnsi; }
  // The encoding of data without a byte-order mark (ANSI unless set).
  TCSVEncoding DefaultEncoding() const { return FDefaultEncoding; }
  void SetDefaultEncoding(TCSVEncoding Value) { FDefaultEncoding = Value; }
  const UnicodeString& ErrorName() const { return FErrorName; }
  void SetErrorName(const UnicodeString& Value) { FErrorName = Value; }

  // The instruction sets the 8-bit scan can list special bytes with. Every form splits alike; the
  // limit (process-wide, no limit at first) lets tests and measurements choose a narrower one than
  // the best the processor has.
  enum TBlockScan : uint8_t { bsPortable, bsSSE2, bsAVX2, bsAVX512 };
  static TBlockScan BestBlockScan();
  static TBlockScan BlockScanLimit();
  static void SetBlockScanLimit(TBlockScan Value);

private:
  // Positions shared with Refill, which moves them when it moves the line to the buffer start.
  struct TScan {
    size_t LineStart, FieldStart, P, Write;
  };
  enum TCharClass : uint8_t { ccOrdinary = 0, ccFieldSeparator = 1, ccQuote = 2, ccLineSeparator = 3 };

  void Activate();
  void Deactivate();
  void CheckInactive() const;
  [[noreturn]] void RaiseError(const char* Fmt) const;
  [[noreturn]] void RaiseLineError(const char* Fmt) const;
  void CheckFieldIndex(int32_t Index) const {
    if (Index < 0 || Index >= FFieldCount) [[unlikely]]
      RaiseError("%s: Field index out of bounds.");
  }
  size_t ReadSource(uint8_t* Target, size_t Count);
  bool Refill(TScan& S);
  void MakeWritable();
  void AddField(size_t Start, size_t End);
  void GrowFieldTables();
  template <class TChar> bool ReadLineT();
  bool ReadLineNarrow();
  using TListEntry = uint16_t; // an offset within a stretch of the list (at most IndexSpan bytes)
  // One stretch of the 8-bit split: fields ended by separators and quoted values closed within the
  // list are added from It on, until something needs more than that. ssLineDone: the line is
  // complete. ssLineEnd: Q is at a line separator whose next byte has to be read first. ssQuote: It is
  // just behind the opening quote at Q. Split makes no calls, so that its values stay in registers.
  struct TSplit {
    const TListEntry* It;
    const TListEntry* End;
    size_t Base, LineStart, P, FieldStart, Q;
  };
  enum TSplitStop : uint8_t { ssListEnd, ssFieldsFull, ssLineEnd, ssLineDone, ssQuote };
  TSplitStop Split(TSplit& S, size_t Limit);
  bool SplitOn(TSplit& T, TSplitStop Stop);
  bool EndOfData(TScan& S);
  struct TFieldSpan {
    size_t Start, End;
  };
  void BuildIndex(size_t From, size_t Limit);
  void ResetIndex() { FIndexBase = FIndexEnd = 0, FIndexNext = FIndexCount = 0; }
  void FindSpecials();
  template <class TChar> bool ScanQuoted(TScan& S);
  template <class TChar> bool ScanQuotedValue(TScan& S, uint32_t Quote);
  template <class TChar> void EndLine(TScan& S, uint32_t Separator);
  // Text of bytes of the buffer, in either form.
  UnicodeString TextU(std::span<const uint8_t> Bytes) const;
  AnsiString TextA(std::span<const uint8_t> Bytes) const;

  UnicodeString FFilename;
  bool FActive = false;
  TCSVParserMethod FMethod = pmUnknown;
  bool FUnicode = false;
  bool FUTF8 = false; // 8-bit data holding UTF-8
  std::unique_ptr<TFileStream> FFile;
  uint32_t FBufferSize = 1048576;
  uint8_t* FBuffer = nullptr;   // the buffer, or the memory block
  bool FWritable = false;       // FBuffer may be written (false for a memory stream's block)
  size_t FPointer = 0;          // read position (offsets from FBuffer)
  size_t FEndPointer = 0;       // end of the valid data
  int32_t FMaxFieldCount = 64000;
  int32_t FFieldCapacity = 64;
  size_t FLineStart = 0, FLineEnd = 0;
  int32_t FFieldCount = 0;
  int32_t FLineCount = 0;
  std::vector<TFieldSpan> FFields;
  TAnsiCharSet FFieldSeparator{'\t', ';'};
  TAnsiCharSet FLineSeparator{'\n', '\r'};
  TAnsiCharSet FFieldLineSep;
  TAnsiCharSet FWhiteSpace{' '};
  TAnsiCharSet FQuotes;
  TCSVEncoding FDefaultEncoding = ceAnsi;
  TStream* FStream = nullptr;
  UnicodeString FErrorName = U("TCSVParser");
  bool FEOF = false;
  uint8_t FCodes[256] = {};

  // The block scans compare with the bytes of other classes than ccOrdinary (when there are at most
  // MaxSpecials of them).
  static constexpr int MaxSpecials = 8;
  int FSpecialCount = 0;
  alignas(16) uint8_t FSpecialSplats[MaxSpecials][16] = {};

  // The 8-bit line scan first lists the special bytes of a stretch of up to IndexSpan bytes (offsets
  // from FIndexBase, FIndexCount of them; FIndexEnd ends the stretch), then splits along that list
  // from FIndexNext. Entries behind the scan position are stale and skipped; a move of the buffer
  // drops the list.
  static constexpr size_t IndexSpan = 2048;
  std::unique_ptr<TListEntry[]> FIndex;
  size_t FIndexBase = 0, FIndexEnd = 0;
  uint32_t FIndexNext = 0, FIndexCount = 0;
  bool FDenseIndex = false; // the last stretch had many special bytes per block

  std::unique_ptr<uint8_t[]> FOwnedBuffer;
  size_t FCapacity = 0;         // bytes of FOwnedBuffer
  uint8_t* FMemoryStart = nullptr;
  int64_t FMemorySize = 0;
};
