// The in-memory data set: typed fields declared by schema strings or AddField, records in a doubly
// linked list, null bits, calculated and lookup fields, single-field indexes, typed lookups, loops and
// sorting. Used through IMemDataSet, a counted reference; the last reference clears and frees it.
#pragma once

#include "base/DateTime.h"
#include "base/Format.h"
#include "dataset/DataSetErrors.h"
#include "dataset/MemEnumerators.h"
#include "dataset/MemIndexKeys.h"
#include "dataset/MemRecord.h"
#include "dataset/MemRecordPool.h"
#include "dataset/MemTypes.h"

#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

class TMemDataSet : public TCountedObject {
public:
  TMemDataSet();
  ~TMemDataSet() override;

  // Definition. Fields, stored layout, non-static indexes and the record class change only while the
  // data set has no records; calculated and lookup fields may be added at any time.
  void SetRecordClass(TMemRecordClass AClass);
  int32_t AddField(TMemFieldType FieldType, UnicodeStringView FieldName, TMemFieldFlags Flags = {});
  int32_t AddCalcIntegerField(UnicodeStringView FieldName, TMemCalcIntegerFieldEvent Event);
  int32_t AddCalcInt64Field(UnicodeStringView FieldName, TMemCalcInt64FieldEvent Event);
  int32_t AddCalcAnsiStringField(UnicodeStringView FieldName, TMemCalcAnsiStringFieldEvent Event);
  int32_t AddCalcUnicodeStringField(UnicodeStringView FieldName, TMemCalcUnicodeStringFieldEvent Event);
  int32_t AddCalcStringField(UnicodeStringView FieldName, TMemCalcStringFieldEvent Event);
  int32_t AddCalcSingleField(UnicodeStringView FieldName, TMemCalcSingleFieldEvent Event);
  int32_t AddCalcDoubleField(UnicodeStringView FieldName, TMemCalcDoubleFieldEvent Event);
  int32_t AddCalcCurrencyField(UnicodeStringView FieldName, TMemCalcCurrencyFieldEvent Event);
  int32_t AddCalcBooleanField(UnicodeStringView FieldName, TMemCalcBooleanFieldEvent Event);
  int32_t AddCalcGUIDField(UnicodeStringView FieldName, TMemCalcGUIDFieldEvent Event);
  int32_t AddCalcWordField(UnicodeStringView FieldName, TMemCalcWordFieldEvent Event);
  int32_t AddCalcByteField(UnicodeStringView FieldName, TMemCalcByteFieldEvent Event);
  // A calculated field showing LookupField of the Lookup record found through LookupIndex with the
  // value of this data set's SourceField.
  int32_t AddLookupField(UnicodeStringView FieldName, const IMemDataSet& Lookup, int32_t SourceField,
                         int32_t LookupIndex, int32_t LookupField);

  // Records. A new record is zero-filled (every field null) and linked before Before, or at the end.
  TMemRecord* AddRecord(TMemRecord* Before = nullptr);
  TMemRecord* AddRecord(std::initializer_list<TVarRec> Values, TMemRecord* Before = nullptr);
  TMemRecord* AddRecord(std::span<const TVarRec> Values, TMemRecord* Before = nullptr);
  void Clear();
  // An empty data set with the same metadata.
  IMemDataSet Clone(TMemCloneFlags Flags = {});
  TMemRecord* CopyRecord(TMemRecord* Rec, TMemCopyFlags Flags = {});
  TMemRecord* CopyRecord(TMemRecord* Rec, TMemRecord* Before, TMemCopyFlags Flags = {});
  // Copies the records of DataSet that Filter (preset to true) keeps; returns the number copied.
  int32_t CopyRecords(const IMemDataSet& DataSet, const TMemFilterEvent& Filter = nullptr);

  // Sorting of the record list (indexes are not affected); stable.
  void Sort(const TComparator& LessOrEqual);
  void Sort(int32_t Field);
  void Sort(UnicodeStringView FieldName);
  // Field numbers or names; with several fields, records compare field by field with nulls first.
  void Sort(std::initializer_list<TVarRec> Fields);
  void Sort(std::span<const TVarRec> Fields);

  // Indexes.
  int32_t AddIndex(UnicodeStringView IndexName, int32_t Field, TMemIndexType IndexType);
  int32_t AddIndex(int32_t Field, TMemIndexType IndexType);
  int32_t AddIndex(UnicodeStringView IndexName, UnicodeStringView FieldName, TMemIndexType IndexType);
  int32_t AddIndex(UnicodeStringView FieldName, TMemIndexType IndexType);
  int32_t AddIndex(std::initializer_list<TVarRec> Fields, TMemIndexType IndexType);
  int32_t AddIndex(UnicodeStringView IndexName, std::initializer_list<TVarRec> Fields,
                   TMemIndexType IndexType);
  int32_t AddIndex(UnicodeStringView IndexName, std::span<const TVarRec> Fields, TMemIndexType IndexType);
  int32_t GetPrimaryKeyIndex() const;
  void RebuildIndexes();
  void RebuildIndex(int32_t Index);

  // Traversal. A negative index number means list order.
  TMemRecord* First() const { return FFirst; }
  TMemRecord* Last() const { return FLast; }
  TMemRecord* First(int32_t Index);
  TMemRecord* Last(int32_t Index);
  TMemRecordEnumeratorFactory All(int32_t Index = -1) { return TMemRecordEnumeratorFactory(this, Index); }
  // Records of Field's ordered or static index with LoVal <= key <= HiVal, in index order.
  TMemRecordEnumeratorFactoryInt Range(int32_t Field, int32_t LoVal, int32_t HiVal);
  TMemRecordEnumeratorFactoryInt64 Range(int32_t Field, int64_t LoVal, int64_t HiVal);
  TMemRecordEnumeratorFactoryInt Range(UnicodeStringView FieldName, int32_t LoVal, int32_t HiVal);
  TMemRecordEnumeratorFactoryInt64 Range(UnicodeStringView FieldName, int64_t LoVal, int64_t HiVal);

  // Typed lookups through an index; none when nothing matches.
  [[gnu::always_inline]] TMemRecord* ByInteger(int32_t Index, int32_t Value,
                                               TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TIntegerKey>(Index, mftInteger, Value, Search);
  }
  TMemRecord* ByInt64(int32_t Index, int64_t Value, TMemSearchMethod Search = msfPointQuery);
  TMemRecord* ByAnsiString(int32_t Index, AnsiStringView Value, TMemSearchMethod Search = msfPointQuery) {
    TMemIndexDescriptor& I = LookupIndex(Index, mftAnsiString);
    return I.FindFunction(I, &Value, Search);
  }
  TMemRecord* ByUnicodeString(int32_t Index, UnicodeStringView Value,
                              TMemSearchMethod Search = msfPointQuery) {
    TMemIndexDescriptor& I = LookupIndex(Index, mftUnicodeString);
    return I.FindFunction(I, &Value, Search);
  }
  TMemRecord* ByString(int32_t Index, UnicodeStringView Value, TMemSearchMethod Search = msfPointQuery) {
    return ByUnicodeString(Index, Value, Search);
  }
  [[gnu::always_inline]] TMemRecord* BySingle(int32_t Index, float Value,
                                              TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TSingleKey>(Index, mftSingle, Value, Search);
  }
  [[gnu::always_inline]] TMemRecord* ByDouble(int32_t Index, double Value,
                                              TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TDoubleKey>(Index, mftDouble, Value, Search);
  }
  [[gnu::always_inline]] TMemRecord* ByCurrency(int32_t Index, Currency Value,
                                                TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TCurrencyKey>(Index, mftCurrency, Value.Scaled, Search);
  }
  [[gnu::always_inline]] TMemRecord* ByGUID(int32_t Index, const TGUID& Value,
                                            TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TGUIDKey>(Index, mftGUID, Value, Search);
  }
  [[gnu::always_inline]] TMemRecord* ByWord(int32_t Index, uint16_t Value,
                                            TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TWordKey>(Index, mftWord, Value, Search);
  }
  [[gnu::always_inline]] TMemRecord* ByByte(int32_t Index, uint8_t Value,
                                            TMemSearchMethod Search = msfPointQuery) {
    return FindByKey<MemIndexKeys::TByteKey>(Index, mftByte, Value, Search);
  }
  TMemRecord* ByPointer(int32_t Index, const void* Value, TMemSearchMethod Search = msfPointQuery);
  TMemRecord* ByAnsiBuffer(int32_t Index, const uint8_t* Value, int32_t Length,
                           TMemSearchMethod Search = msfPointQuery);
  // One value per field of the index, converted to the field's type.
  TMemRecord* ByMany(int32_t Index, std::initializer_list<TVarRec> Values,
                     TMemSearchMethod Search = msfPointQuery);
  TMemRecord* ByMany(int32_t Index, std::span<const TVarRec> Values, TMemSearchMethod Search = msfPointQuery);

  // Metadata.
  TMemRecordClass GetRecordClass() const { return FRecordClass; }
  int32_t GetRecordCount() const { return FRecordCount; }
  int32_t GetFieldCount() const { return static_cast<int32_t>(FFieldCount); }
  TMemFieldType GetFieldType(int32_t Field) const { return CheckedField(Field).FieldType; }
  TMemFieldFlags GetFieldFlags(int32_t Field) const { return CheckedField(Field).FieldFlags; }
  const UnicodeString& GetFieldName(int32_t Field) const { return CheckedField(Field).Name; }
  int32_t GetFieldTag(int32_t Field) const { return CheckedField(Field).Tag; }
  void SetFieldTag(int32_t Field, int32_t Value);
  const UnicodeString& GetName() const { return FName; }
  void SetName(UnicodeStringView Value) { FName = UnicodeString(Value); }
  TDateTime GetTimestamp() const { return FTimestamp; }
  void SetTimestamp(TDateTime Value) { FTimestamp = Value; }
  int32_t GetTag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  // -1 for an unknown or empty name.
  int32_t GetFieldIndex(UnicodeStringView FieldName) const;
  int32_t GetFieldIndexRaise(UnicodeStringView FieldName) const;
  int32_t GetIndexCount() const { return static_cast<int32_t>(FIndexCount); }
  TMemIndexType GetIndexType(int32_t Index) const { return CheckedIndex(Index).IndexType; }
  TMemAnyType GetIndexFieldType(int32_t Index) const { return CheckedIndex(Index).IndexFieldType; }
  int32_t GetIndexField(int32_t Index) const { return CheckedIndex(Index).FieldIndex; }
  const UnicodeString& GetIndexName(int32_t Index) const { return CheckedIndex(Index).Name; }
  int32_t GetIndexOfIndexName(UnicodeStringView IndexName) const;
  int32_t GetIndexByField(int32_t Field) const;
  int32_t GetIndexByFieldName(UnicodeStringView FieldName) const;
  bool IsMetaDataEqual(const TMemDataSet* ADataset) const;
  bool IsMetaDataEqual(const IMemDataSet& ADataset) const { return IsMetaDataEqual(ADataset.Get()); }
  // Read-only views of the descriptors, for the stream, view and grid code.
  const TMemFieldDescriptor& GetFieldDescriptor(int32_t Field) const { return CheckedField(Field); }
  const TMemIndexDescriptor& GetIndexDescriptor(int32_t Index) const { return CheckedIndex(Index); }
  // Size in bytes of one record block.
  int32_t GetDataSize() const { return FDataSize; }

  // Column arrays, walking from First (Index) (or back from Last (Index) with dsaafReverseOrder).
  std::vector<int32_t> AsIntegerArray(int32_t Field, int32_t Index = -1, TDataSetAsArrayFlags Flags = {});
  std::vector<UnicodeString> AsStringArray(int32_t Field, int32_t Index = -1,
                                           TDataSetAsArrayFlags Flags = {});
  TMemRecordArray AsRecordArray(int32_t Field = -1, int32_t Index = -1, TDataSetAsArrayFlags Flags = {});

  // Checked access to descriptors (the field-number and index-number errors).
  const TMemFieldDescriptor& CheckedField(int32_t Field) const {
    if (static_cast<uint32_t>(Field) >= FFieldCount) [[unlikely]]
      RaiseFieldIndexOutOfRange(FName, Field);
    return FFieldDescriptors[Field];
  }
  const TMemIndexDescriptor& CheckedIndex(int32_t Index) const {
    if (static_cast<uint32_t>(Index) >= FIndexCount) [[unlikely]]
      RaiseIndexIndexOutOfRange(FName, Index);
    return FIndexes[Index];
  }
  TMemIndexDescriptor& CheckedIndex(int32_t Index) {
    if (static_cast<uint32_t>(Index) >= FIndexCount) [[unlikely]]
      RaiseIndexIndexOutOfRange(FName, Index);
    return FIndexes[Index];
  }

private:
  friend class TMemRecord;
  friend class TMemRecordAccess;

  // An index usable for a typed lookup of KeyType ("Invalid field/index type." otherwise).
  TMemIndexDescriptor& LookupIndex(int32_t Index, TMemAnyType KeyType) {
    TMemIndexDescriptor& I = CheckedIndex(Index);
    if (I.IndexFieldType != KeyType) [[unlikely]]
      RaiseDatasetError(SInvalidFieldIndexType);
    return I;
  }
  // Hash and unique-tree searches run inline; other kinds through the index's find function.
  template <class K>
  [[gnu::always_inline]] TMemRecord* FindByKey(int32_t Index, TMemAnyType KeyType, typename K::TView Value,
                                               TMemSearchMethod Search) {
    TMemIndexDescriptor& I = LookupIndex(Index, KeyType);
    if constexpr (!std::is_same_v<K, MemIndexKeys::TByteKey>) // byte keys index a direct table
      if (I.IndexType == mitUnorderedUnique) return MemIndexKeys::HashFindKey<K>(I, Value);
    if (I.IndexType == mitOrderedUnique) {
      TAVLNode* N = MemIndexKeys::TreeFindUnique<K>(I, Value, Search);
      return N ? I.RecordOfNode(N) : nullptr;
    }
    return I.FindFunction(I, &Value, Search);
  }

  // Record layout.
  int32_t AllocateStorage(int32_t Size);
  int32_t AddFieldDescriptor(TMemFieldDescriptor&& D);
  void CheckNewFieldName(UnicodeStringView FieldName) const;
  void EnterFieldName(int32_t Field);
  // The descriptor of a new calculated field, after the event and name checks.
  TMemFieldDescriptor NewCalcField(TMemFieldType FieldType, UnicodeStringView FieldName, bool HasEvent) const;
  void InitIndex(TMemIndexDescriptor& Index);
  int32_t AddSingleFieldIndex(UnicodeStringView IndexName, int32_t Field, TMemIndexType IndexType);
  int32_t AddMultiFieldIndex(UnicodeStringView IndexName, const std::vector<int32_t>& Fields,
                             TMemIndexType IndexType);
  int32_t FieldOfListElement(const TVarRec& Element) const;

  // Index maintenance.
  static bool EnterIndex(TMemIndexDescriptor& Index, TMemRecord* Rec);
  static void LeaveIndex(TMemIndexDescriptor& Index, TMemRecord* Rec);
  // Stores the storage representation at NewBytes into stored field D of Rec and sets its null bit,
  // keeping the field's indexes current; a string field takes over the payload reference NewBytes
  // holds (and releases it on failure). On a refused or failing index the record is restored.
  void WriteField(TMemRecord* Rec, const TMemFieldDescriptor& D, const void* NewBytes);
  void ClearField(TMemRecord* Rec, const TMemFieldDescriptor& D);
  void UndoWriteField(TMemRecord* Rec, const TMemFieldDescriptor& D, size_t EnteredCount,
                      const uint8_t* OldBytes, bool HadValue);

  // Record list.
  void LinkRecord(TMemRecord* Rec, TMemRecord* Before);
  void UnlinkRecord(TMemRecord* Rec) noexcept;
  TMemRecord* CopyRecordUnchecked(TMemRecord* Rec, TMemRecord* Before);

  TMemRecord* FFirst = nullptr;
  TMemRecord* FLast = nullptr;
  int32_t FRecordCount = 0;
  uint32_t FFieldCount = 0;
  uint32_t FIndexCount = 0;
  std::vector<int32_t> FNames;
  int32_t FNamesAndMask = 0;
  int32_t FNamesCount = 0;
  int32_t FDataSize = 0;
  std::vector<TMemFieldDescriptor> FFieldDescriptors;
  std::vector<int32_t> FFreeAsAnsiStringOffsets;
  std::vector<int32_t> FFreeAsUnicodeStringOffsets;
  int32_t FNullOffset = 0;
  uint8_t FNullBitMask = 0;
  bool FClearing = false;
  std::vector<int32_t> FNullCheckOffset;
  std::vector<uint8_t> FNullCheckMask;
  std::vector<TMemIndexDescriptor> FIndexes;
  TMemRecordClass FRecordClass;
  TMemRecordPool FRecordPool; // the record blocks; destroyed after Clear has freed them all
  UnicodeString FName;
  TDateTime FTimestamp = 0;
  int32_t FTag = 0;
  int32_t FFreeByte = 0;
  int32_t FFreeWord = 0;
  int32_t FFreeLong = 0;
};

// ---- inline record paths ----------------------------------------------------------------------------

template <TMemFieldType FT>
inline typename TMemFieldTraits<FT>::Value TMemRecord::GetStoredField(int32_t Field) const {
  const TMemDataSet& DS = *FDataset;
  if (static_cast<uint32_t>(Field) < DS.FFieldCount) [[likely]] {
    const TMemFieldDescriptor& D = DS.FFieldDescriptors[static_cast<size_t>(Field)];
    if (D.FieldType == FT && D.FieldOffset >= 0) [[likely]] {
      return LoadMemField<FT>(reinterpret_cast<const uint8_t*>(this) + D.FieldOffset);
    }
  }
  return GetFieldChecked<FT>(Field);
}

inline int32_t TMemRecord::GetIntField(int32_t Field) const {
  return GetStoredField<mftInteger>(Field);
}
inline int64_t TMemRecord::GetInt64Field(int32_t Field) const {
  return GetStoredField<mftInt64>(Field);
}
inline float TMemRecord::GetSingleField(int32_t Field) const {
  return GetStoredField<mftSingle>(Field);
}
inline double TMemRecord::GetDoubleField(int32_t Field) const {
  return GetStoredField<mftDouble>(Field);
}
inline Currency TMemRecord::GetCurrencyField(int32_t Field) const {
  return GetStoredField<mftCurrency>(Field);
}
inline bool TMemRecord::GetBoolField(int32_t Field) const {
  return GetStoredField<mftBoolean>(Field);
}
inline TGUID TMemRecord::GetGUIDField(int32_t Field) const {
  return GetStoredField<mftGUID>(Field);
}
inline uint16_t TMemRecord::GetWordField(int32_t Field) const {
  return GetStoredField<mftWord>(Field);
}
inline uint8_t TMemRecord::GetByteField(int32_t Field) const {
  return GetStoredField<mftByte>(Field);
}

inline TMemRecord* TMemRecord::Neighbour(int32_t Index, int Dir) const {
  if (Index < 0) return Dir ? FNext : FPrevious;
  return MemIndexKeys::IndexNeighbour(FDataset->CheckedIndex(Index), const_cast<TMemRecord*>(this), Dir);
}
inline TMemRecord* TMemRecord::Next(int32_t Index) const {
  return Neighbour(Index, 1);
}
inline TMemRecord* TMemRecord::Previous(int32_t Index) const {
  return Neighbour(Index, 0);
}

// Factories: an empty data set; with a name and time stamp; and with the fields and indexes of a
// schema string, after installing RecordClass when one is given.
IMemDataSet CreateDataSet();
IMemDataSet CreateDataSet(UnicodeStringView Name, TDateTime Timestamp);
IMemDataSet CreateDataSet(UnicodeStringView Name, UnicodeStringView Schema,
                          TMemRecordClass RecordClass = nullptr, TDateTime Timestamp = 0);
// Adds the fields and indexes of Schema to DataSet.
void AddSchemaToDataSet(TMemDataSet& DataSet, UnicodeStringView Schema);
// The hash by which a schema's type word selects its field type.
uint32_t MemSchemaTypeWordHash(UnicodeStringView Word);
