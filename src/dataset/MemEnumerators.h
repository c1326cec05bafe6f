// Loops over the records of a data set: All (list or index order) and Range (an ordered integer index
// between two keys). Both work with range-for and with GetEnumerator/MoveNext/Current. The successor is
// fetched before the current record is handed out, so a loop body may destroy the current record (and
// no other):
//   for (TMemRecord* R : DS->All(-1)) if (R->GetIntField(0) < 0) delete R;
//   for (TMemRecord* R : DS->Range(u"Key", 10, 20)) ...
#pragma once

#include "dataset/MemIndexKeys.h"
#include "dataset/MemRecord.h"

#include <cstring>
#include <iterator>

class TMemRecordEnumerator {
public:
  TMemRecordEnumerator() = default;
  // Positioned before First; IndexDesc null walks the list.
  TMemRecordEnumerator(TMemRecord* First, TMemIndexDescriptor* IndexDesc)
      : FNext(First), FIndexDesc(IndexDesc) {}

  bool MoveNext() {
    FCurrent = FNext;
    if (FCurrent)
      FNext = FIndexDesc ? MemIndexKeys::IndexNeighbour(*FIndexDesc, FCurrent, 1) : FCurrent->Next();
    return FCurrent != nullptr;
  }
  TMemRecord* Current() const { return FCurrent; }

  TMemRecord* operator*() const { return FCurrent; }
  TMemRecordEnumerator& operator++() {
    MoveNext();
    return *this;
  }
  bool operator==(std::default_sentinel_t) const { return FCurrent == nullptr; }

private:
  TMemRecord* FCurrent = nullptr;
  TMemRecord* FNext = nullptr;
  TMemIndexDescriptor* FIndexDesc = nullptr;
};

// What All(Index) returns. The index number is checked and read when the loop starts.
class TMemRecordEnumeratorFactory {
public:
  TMemRecordEnumeratorFactory(TMemDataSet* DataSet, int32_t Index) : FDataset(DataSet), FAllIndex(Index) {}
  TMemRecordEnumerator GetEnumerator() const;
  TMemRecordEnumerator begin() const {
    TMemRecordEnumerator E = GetEnumerator();
    E.MoveNext();
    return E;
  }
  std::default_sentinel_t end() const { return {}; }

private:
  TMemDataSet* FDataset;
  int32_t FAllIndex;
};

// Key of an integer-typed field stored at Offset of a record block.
inline int64_t MemIntegerKeyOf(const TMemRecord* Rec, TMemFieldType KeyType, int32_t Offset) {
  const auto* P = reinterpret_cast<const uint8_t*>(Rec) + Offset;
  switch (KeyType) {
  case mftInteger: {
    int32_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
  }
  case mftInt64: {
    int64_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
  }
  case mftWord: {
    uint16_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
  }
  case mftByte:
    return *P;
  default:
    return 0;
  }
}

// The walk of one Range: from a first record along the index while the key is at most HiValue.
template <class TValue> class TMemRangeEnumerator {
public:
  TMemRangeEnumerator() = default;
  TMemRangeEnumerator(TMemRecord* First, TMemIndexDescriptor* IndexDesc, int32_t Index, int32_t Field,
                      TValue HiValue, TMemFieldType KeyType, int32_t KeyOffset)
      : FNext(First), FIndexDesc(IndexDesc), FIndex(Index), FField(Field), FHiValue(HiValue),
        FKeyType(KeyType), FKeyOffset(KeyOffset) {}

  bool MoveNext() {
    FCurrent = FNext;
    if (FCurrent) {
      FNext = FIndexDesc->NextFunction(*FIndexDesc, FCurrent);
      if (FNext && MemIntegerKeyOf(FNext, FKeyType, FKeyOffset) > static_cast<int64_t>(FHiValue))
        FNext = nullptr;
    }
    return FCurrent != nullptr;
  }
  TMemRecord* Current() const { return FCurrent; }
  int32_t Index() const { return FIndex; }
  int32_t Field() const { return FField; }

  TMemRecord* operator*() const { return FCurrent; }
  TMemRangeEnumerator& operator++() {
    MoveNext();
    return *this;
  }
  bool operator==(std::default_sentinel_t) const { return FCurrent == nullptr; }

private:
  TMemRecord* FCurrent = nullptr;
  TMemRecord* FNext = nullptr;
  TMemIndexDescriptor* FIndexDesc = nullptr;
  int32_t FIndex = -1;
  int32_t FField = -1;
  TValue FHiValue = 0;
  TMemFieldType FKeyType = mftNone;
  int32_t FKeyOffset = 0;
};

// What Range returns: the first record of the range (none when empty) and the upper bound.
template <class TValue> class TMemRangeEnumeratorFactory {
public:
  TMemRangeEnumeratorFactory(TMemRecord* First, TMemIndexDescriptor* IndexDesc, int32_t Index, int32_t Field,
                             TValue HiValue, TMemFieldType KeyType, int32_t KeyOffset)
      : FFirst(First), FIndexDesc(IndexDesc), FIndex(Index), FField(Field), FHiValue(HiValue),
        FKeyType(KeyType), FKeyOffset(KeyOffset) {}

  TMemRangeEnumerator<TValue> GetEnumerator() const {
    return TMemRangeEnumerator<TValue>(FFirst, FIndexDesc, FIndex, FField, FHiValue, FKeyType, FKeyOffset);
  }
  TMemRangeEnumerator<TValue> begin() const {
    TMemRangeEnumerator<TValue> E = GetEnumerator();
    E.MoveNext();
    return E;
  }
  std::default_sentinel_t end() const { return {}; }
  TMemRecord* First() const { return FFirst; }

private:
  TMemRecord* FFirst;
  TMemIndexDescriptor* FIndexDesc;
  int32_t FIndex;
  int32_t FField;
  TValue FHiValue;
  TMemFieldType FKeyType;
  int32_t FKeyOffset;
};

using TMemRecordEnumeratorInt = TMemRangeEnumerator<int32_t>;
using TMemRecordEnumeratorInt64 = TMemRangeEnumerator<int64_t>;
using TMemRecordEnumeratorFactoryInt = TMemRangeEnumeratorFactory<int32_t>;
using TMemRecordEnumeratorFactoryInt64 = TMemRangeEnumeratorFactory<int64_t>;
