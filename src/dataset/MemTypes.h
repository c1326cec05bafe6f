// Types shared by the data-set engine: field and index kinds, flags, the field and index descriptors,
// the index nodes embedded in record blocks, and the representation of stored values.
//
// A record is one heap block: the record object's members first, then field values, null bytes and
// index nodes at offsets the descriptors record. Index and sort code works on blocks through these
// offsets only, so it never needs the record class itself.
#pragma once

#include "base/Counted.h"
#include "base/Currency.h"
#include "base/GUID.h"
#include "base/Set.h"
#include "base/Text.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

class TMemRecord;
class TMemDataSet;
using IMemDataSet = TCountedPtr<TMemDataSet>;

// Field types; the ordinals are written to data-set streams.
enum TMemAnyType : uint8_t {
  mftInteger = 0,
  mftInt64 = 1,
  mftAnsiString = 2,
  mftUnicodeString = 3,
  mftSingle = 4,
  mftDouble = 5,
  mftCurrency = 6,
  mftBoolean = 7,
  mftGUID = 8,
  mftWord = 9,
  mftByte = 10,
  mftNone = 11,
};
using TMemFieldType = TMemAnyType;

// The integer field type that holds a pointer on this platform (the "ptr" schema word).
inline constexpr TMemFieldType mftPointer = sizeof(void*) == 8 ? mftInt64 : mftInteger;

enum TMemFieldFlag : uint8_t { mffNullable = 0, mffCalculated = 1, mffPrimaryKey = 2, mffCollateNatural = 3 };
using TMemFieldFlags = TSet<TMemFieldFlag>;

// Index kinds; the ordinals are written to data-set streams.
enum TMemIndexType : uint8_t {
  mitNone = 0,
  mitUnorderedUnique = 1,
  mitOrderedUnique = 2,
  mitOrderedNonUnique = 3,
  mitOrderedUniqueStatic = 4,
  mitOrderedNonUniqueStatic = 5,
};

enum TMemSearchMethod : uint8_t { msfPointQuery = 0, msfNearestNext = 1, msfNearestPrevious = 2 };

enum TMemCloneFlag : uint8_t { mcfCopyData = 0 };
using TMemCloneFlags = TSet<TMemCloneFlag>;
enum TMemCopyFlag : uint8_t { mcfNoMetaDataCheck = 0 };
using TMemCopyFlags = TSet<TMemCopyFlag>;
enum TAppendStringOption : uint8_t { asoNoDuplicates = 0 };
using TAppendStringOptions = TSet<TAppendStringOption>;
enum TDataSetAsArrayFlag : uint8_t { dsaafSkipNulls = 0, dsaafReverseOrder = 1 };
using TDataSetAsArrayFlags = TSet<TDataSetAsArrayFlag>;

// Enumeration names as the engine's messages and the command line print them ("mftInteger", ...).
const char* MemFieldTypeName(TMemAnyType T);
const char* MemFieldFlagName(TMemFieldFlag F);
const char* MemIndexTypeName(TMemIndexType T);

// Shared, immutable string payload of an AnsiString or UnicodeString field. The record slot holds a
// pointer to it; a null pointer is the empty string. Equal strings may share one payload.
template <class TString> struct TMemStringRep {
  std::atomic<int32_t> RefCount;
  TString Value;
};
using TMemAnsiStringRep = TMemStringRep<AnsiString>;
using TMemUnicodeStringRep = TMemStringRep<UnicodeString>;

template <class TString>
TMemStringRep<TString>* NewMemStringRep(std::basic_string_view<typename TString::value_type> S) {
  return new TMemStringRep<TString>{{1}, TString(S)};
}
template <class TString> inline void AddRefMemStringRep(TMemStringRep<TString>* Rep) {
  if (Rep) Rep->RefCount.fetch_add(1, std::memory_order_relaxed);
}
template <class TString> inline void ReleaseMemStringRep(TMemStringRep<TString>* Rep) {
  if (Rep && Rep->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete Rep;
}

// Storage of each field type in the record block:
//   mftInteger int32_t, mftInt64 int64_t, mftAnsiString TMemAnsiStringRep*, mftUnicodeString
//   TMemUnicodeStringRep*, mftSingle float, mftDouble double, mftCurrency int64_t (value x 10000),
//   mftBoolean uint8_t, mftGUID TGUID, mftWord uint16_t, mftByte uint8_t.
int32_t MemFieldStorageSize(TMemFieldType T);

// Key values handed to index operations (Add, Find) point to the same representation as the storage,
// except for strings: a key of an AnsiString index is a std::string_view, a key of a UnicodeString index
// a std::u16string_view. Stored keys are read from the record block at Record2Data.
inline std::string_view StoredAnsiKey(const void* Slot) {
  auto* Rep = *static_cast<TMemAnsiStringRep* const*>(Slot);
  return Rep ? std::string_view(Rep->Value) : std::string_view();
}
inline std::u16string_view StoredUnicodeKey(const void* Slot) {
  auto* Rep = *static_cast<TMemUnicodeStringRep* const*>(Slot);
  return Rep ? std::u16string_view(Rep->Value) : std::u16string_view();
}

// Compares two stored values of one field type (pointers into record blocks): -1, 0 or +1.
using TMemCompareFunction = int (*)(const void* Left, const void* Right);
// True when Item1 sorts before Item2 or equal to it.
using TComparator = std::function<bool(TMemRecord* Item1, TMemRecord* Item2)>;

// Calculation events: (record, field number, out IsNull, out Value).
template <class T>
using TMemCalcFieldEvent = std::function<void(TMemRecord* Sender, int32_t Field, bool& IsNull, T& Value)>;
using TMemCalcIntegerFieldEvent = TMemCalcFieldEvent<int32_t>;
using TMemCalcInt64FieldEvent = TMemCalcFieldEvent<int64_t>;
using TMemCalcAnsiStringFieldEvent = TMemCalcFieldEvent<AnsiString>;
using TMemCalcUnicodeStringFieldEvent = TMemCalcFieldEvent<UnicodeString>;
using TMemCalcStringFieldEvent = TMemCalcUnicodeStringFieldEvent;
using TMemCalcSingleFieldEvent = TMemCalcFieldEvent<float>;
using TMemCalcDoubleFieldEvent = TMemCalcFieldEvent<double>;
using TMemCalcCurrencyFieldEvent = TMemCalcFieldEvent<Currency>;
using TMemCalcBooleanFieldEvent = TMemCalcFieldEvent<bool>;
using TMemCalcGUIDFieldEvent = TMemCalcFieldEvent<TGUID>;
using TMemCalcWordFieldEvent = TMemCalcFieldEvent<uint16_t>;
using TMemCalcByteFieldEvent = TMemCalcFieldEvent<uint8_t>;

// (Rec, in/out Continue): in CopyRecords, whether Rec is copied.
using TMemFilterEvent = std::function<void(TMemRecord* Rec, bool& Continue)>;

struct TMemFieldDescriptor {
  TMemFieldType FieldType = mftNone;
  TMemFieldFlags FieldFlags;
  uint8_t NullMask = 0; // the field's bit in its null byte; 0 for calculated fields
  TMemIndexType IndexType = mitNone;
  int32_t FieldOffset = -1; // value offset in the record block; -1 for calculated fields
  int32_t NullOffset = 0;
  int32_t Index = 0; // the field's own number
  // The calculation event of a calculated field; exactly one member is set, by the field's type.
  struct {
    TMemCalcIntegerFieldEvent Integer;
    TMemCalcInt64FieldEvent Int64;
    TMemCalcAnsiStringFieldEvent AnsiString;
    TMemCalcUnicodeStringFieldEvent UnicodeString;
    TMemCalcSingleFieldEvent Single;
    TMemCalcDoubleFieldEvent Double;
    TMemCalcCurrencyFieldEvent Currency;
    TMemCalcBooleanFieldEvent Boolean;
    TMemCalcGUIDFieldEvent GUID;
    TMemCalcWordFieldEvent Word;
    TMemCalcByteFieldEvent Byte;
  } Calculation;
  IMemDataSet LookupDataSet;
  int32_t LookupLookupID = -1; // field of LookupDataSet whose value the lookup field shows
  int32_t LookupSourceID = -1; // field of this data set that holds the key
  int32_t LookupIndexID = -1;  // index of LookupDataSet searched with the key
  int32_t Tag = 0;
  std::vector<int32_t> IndexDependecies; // indexes containing this field
  TMemCompareFunction Comparator = nullptr;
  UnicodeString Name;
  int32_t NameNextIndex = 0; // chain link of the field-name table, 1-based, 0 = end
};

// What each field type stores and how its calculation event is found.
template <TMemFieldType FT> struct TMemFieldTraits;

#define TT_MEM_FIELD_TRAITS(FT, ValueType, ParamType, EventMember)                                           \
  template <> struct TMemFieldTraits<FT> {                                                                   \
    using Value = ValueType;                                                                                 \
    using Param = ParamType;                                                                                 \
    static const auto& Event(const TMemFieldDescriptor& D) { return D.Calculation.EventMember; }             \
  }

TT_MEM_FIELD_TRAITS(mftInteger, int32_t, int32_t, Integer);
TT_MEM_FIELD_TRAITS(mftInt64, int64_t, int64_t, Int64);
TT_MEM_FIELD_TRAITS(mftAnsiString, AnsiString, AnsiStringView, AnsiString);
TT_MEM_FIELD_TRAITS(mftUnicodeString, UnicodeString, UnicodeStringView, UnicodeString);
TT_MEM_FIELD_TRAITS(mftSingle, float, float, Single);
TT_MEM_FIELD_TRAITS(mftDouble, double, double, Double);
TT_MEM_FIELD_TRAITS(mftCurrency, Currency, Currency, Currency);
TT_MEM_FIELD_TRAITS(mftBoolean, bool, bool, Boolean);
TT_MEM_FIELD_TRAITS(mftGUID, TGUID, const TGUID&, GUID);
TT_MEM_FIELD_TRAITS(mftWord, uint16_t, uint16_t, Word);
TT_MEM_FIELD_TRAITS(mftByte, uint8_t, uint8_t, Byte);
#undef TT_MEM_FIELD_TRAITS

// A stored value of a field of type FT from its slot in a record block.
template <TMemFieldType FT> inline typename TMemFieldTraits<FT>::Value LoadMemField(const uint8_t* Slot) {
  using V = typename TMemFieldTraits<FT>::Value;
  if constexpr (FT == mftAnsiString) {
    return AnsiString(StoredAnsiKey(Slot));
  } else if constexpr (FT == mftUnicodeString) {
    return UnicodeString(StoredUnicodeKey(Slot));
  } else if constexpr (FT == mftBoolean) {
    return *Slot != 0;
  } else if constexpr (FT == mftCurrency) {
    Currency C;
    std::memcpy(&C.Scaled, Slot, sizeof C.Scaled);
    return C;
  } else {
    V Result;
    std::memcpy(&Result, Slot, sizeof Result);
    return Result;
  }
}

enum TAVLBalance : uint8_t { abNeg2 = 0, abNeg = 1, abEq = 2, abPos = 3, abPos2 = 4 };

struct THashNode {
  THashNode* Next;
  uint32_t Hash;
};

struct TAVLNode {
  TAVLNode* Child[2]; // [0] smaller keys, [1] larger keys
  TAVLNode* Parent;
  TAVLBalance Balance;
};

struct TMemIndexDescriptor;
// Adds Rec under Key; false when a unique index already holds an equal key (nothing changed then).
// Increments RecordCount on success.
using TMemIndexAddFunction = bool (*)(TMemIndexDescriptor& Index, TMemRecord* Rec, const void* Key);
using TMemIndexFindFunction = TMemRecord* (*)(TMemIndexDescriptor& Index, const void* Key,
                                              TMemSearchMethod Method);
using TMemIndexFindBufFunction = TMemRecord* (*)(TMemIndexDescriptor& Index, const uint8_t* Buffer,
                                                 int32_t Length, TMemSearchMethod Method);
// Removes Rec (a record that is not in the index is left alone); decrements RecordCount.
using TMemIndexDeleteFunction = void (*)(TMemIndexDescriptor& Index, TMemRecord* Rec);
using TMemIndexFirstFunction = TMemRecord* (*)(TMemIndexDescriptor& Index);
using TMemIndexNextFunction = TMemRecord* (*)(TMemIndexDescriptor& Index, TMemRecord* Rec);
// Rebuilds a static index from the data set's records (installed by the data set).
using TMemIndexRebuildFunction = void (*)(TMemIndexDescriptor& Index);

struct TMemIndexDescriptor {
  int32_t IndexOffset = 0; // node offset in the record block
  int32_t Index2Data = 0;  // key offset minus node offset
  int32_t Record2Data = 0; // key offset in the record block
  TMemIndexType IndexType = mitNone;
  TMemAnyType IndexFieldType = mftNone; // mftNone for a multi-field index
  std::vector<int32_t> FieldIndexes;    // multi-field indexes only
  int32_t FieldIndex = -1;              // the key field; -1 for multi-field
  int32_t IndexIndex = 0;               // own index number
  int32_t KeyNullOffset = 0;            // the key field's null byte and bit, for static rebuilds
  uint8_t KeyNullMask = 0;

  TMemIndexAddFunction AddFunction = nullptr;
  TMemIndexFindFunction FindFunction = nullptr;
  TMemIndexFindBufFunction FindBufFunction = nullptr;
  TMemIndexDeleteFunction DeleteFunction = nullptr;
  TMemIndexFirstFunction FirstFunction = nullptr;
  TMemIndexFirstFunction LastFunction = nullptr;
  TMemIndexNextFunction NextFunction = nullptr;
  TMemIndexNextFunction PreviousFunction = nullptr;
  TMemIndexRebuildFunction RebuildFunction = nullptr;

  UnicodeString Name;
  TMemDataSet* Dataset = nullptr;
  int32_t RecordCount = 0;

  std::vector<THashNode*> HashTable;
  std::vector<TMemRecord*> StaticIndexArray;

  TAVLNode* Root = nullptr; // trees
  int32_t HashAndMask = 0;  // hash indexes
  int32_t GrowSize = 0;
  int32_t ShrinkSize = 0;
  int32_t MinimumSize = 0;
  int32_t StaticIndexCount = -1; // static indexes; -1 = must be rebuilt
  int32_t StaticLastIndex = -1;

  // Block arithmetic shared by the index implementations.
  uint8_t* NodeOf(TMemRecord* Rec) const { return reinterpret_cast<uint8_t*>(Rec) + IndexOffset; }
  TMemRecord* RecordOfNode(const void* Node) const {
    return reinterpret_cast<TMemRecord*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(Node)) -
                                         IndexOffset);
  }
  const void* KeyOf(const TMemRecord* Rec) const {
    return reinterpret_cast<const uint8_t*>(Rec) + Record2Data;
  }
  const void* KeyOfNode(const void* Node) const { return static_cast<const uint8_t*>(Node) + Index2Data; }
  bool KeyIsNull(const TMemRecord* Rec) const {
    return (reinterpret_cast<const uint8_t*>(Rec)[KeyNullOffset] & KeyNullMask) == 0;
  }
};
