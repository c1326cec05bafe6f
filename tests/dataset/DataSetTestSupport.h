// Helpers of the data-set core tests: checking an engine error's exact text, and small data sets.
#pragma once

#include "dataset/MemDataSet.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

// Runs Statement and expects an EDatasetException whose message is exactly Text (UTF-8 literal).
#define EXPECT_DATASET_ERROR(Statement, Text)                                                                \
  do {                                                                                                       \
    try {                                                                                                    \
      Statement;                                                                                             \
      ADD_FAILURE() << "no EDatasetException from " #Statement;                                              \
    } catch (const EDatasetException& Error_) {                                                              \
      EXPECT_EQ(std::string(Error_.what()), std::string(Text)) << "from " #Statement;                        \
    }                                                                                                        \
  } while (false)

// The same for any exception class.
#define EXPECT_ERROR_TEXT(Statement, ExceptionClass, Text)                                                   \
  do {                                                                                                       \
    try {                                                                                                    \
      Statement;                                                                                             \
      ADD_FAILURE() << "no " #ExceptionClass " from " #Statement;                                            \
    } catch (const ExceptionClass& Error_) {                                                                 \
      EXPECT_EQ(std::string(Error_.what()), std::string(Text)) << "from " #Statement;                        \
    }                                                                                                        \
  } while (false)

// The message of the E that Action raises, or "<nothing raised>".
template <class E, class F> std::string MessageOf(F&& Action) {
  try {
    Action();
  } catch (const E& Error) {
    return Error.what();
  }
  return "<nothing raised>";
}

inline std::string Utf8(const UnicodeString& S) {
  return UnicodeToUTF8(S);
}

// One stored field of every type, in ordinal order, named after the type (nullable).
inline IMemDataSet AllTypesDataSet(UnicodeStringView Name = u"All") {
  IMemDataSet DS = CreateDataSet(Name, 0);
  static const char16_t* const Names[] = {u"I", u"I64", u"A", u"U", u"S", u"D", u"C", u"B", u"G", u"W", u"Y"};
  for (int T = mftInteger; T <= mftByte; ++T)
    DS->AddField(static_cast<TMemFieldType>(T), Names[T], {mffNullable});
  return DS;
}

// A read-only stream over a copy of some bytes that hands out 1 to MaxChunk bytes per Read (random), so
// that readers refill and move their buffers often.
class TChunkStream : public TStream {
public:
  TChunkStream(std::string Data, uint32_t Seed, uint32_t MaxChunk)
      : FData(std::move(Data)), FRandom(Seed), FMaxChunk(MaxChunk) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t N = std::min<int64_t>({Count, int64_t(FData.size()) - FPos, int64_t(FRandom() % FMaxChunk + 1)});
    if (N <= 0) return 0;
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : int64_t(FData.size())) + Offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

private:
  std::string FData;
  std::mt19937 FRandom;
  uint32_t FMaxChunk;
  int64_t FPos = 0;
};
