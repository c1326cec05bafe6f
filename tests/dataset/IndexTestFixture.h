// Index-level test fixture: raw zeroed record blocks with one key slot, a null byte and an index node,
// and one index descriptor filled as the data set fills it. It keeps indexes current the way the data
// set's value setters do, so index code can be tested without the data set classes.
#pragma once

#include "dataset/MemIndexes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

template <class TValue> class TRawTable {
public:
  // Block layout: 16 bytes standing in for the record object, the key, its null byte, the node.
  static constexpr int32_t KeyOffset = 16;
  static constexpr int32_t NullOffset = 32;
  static constexpr uint8_t NullMask = 0x04;
  static constexpr int32_t NodeOffset = 40;
  static constexpr size_t BlockSize = 80;
  static_assert(sizeof(TAVLNode) <= BlockSize - NodeOffset && sizeof(THashNode) <= BlockSize - NodeOffset);

  TMemIndexDescriptor Index;
  std::vector<TMemRecord*> List; // list order, as a data set's record list
  int RebuildCount = 0;

  TRawTable(TMemIndexType Kind, TMemAnyType KeyType) {
    Index.IndexType = Kind;
    Index.IndexFieldType = KeyType;
    Index.FieldIndex = 0;
    Index.IndexOffset = NodeOffset;
    Index.Record2Data = KeyOffset;
    Index.Index2Data = KeyOffset - NodeOffset;
    Index.KeyNullOffset = NullOffset;
    Index.KeyNullMask = NullMask;
    Index.Dataset = reinterpret_cast<TMemDataSet*>(this); // opaque owner for the rebuild callback
    Index.RebuildFunction = [](TMemIndexDescriptor& I) {
      reinterpret_cast<TRawTable*>(I.Dataset)->Rebuild();
    };
    InitIndexFunctions(Index);
  }
  ~TRawTable() {
    for (TMemRecord* Rec : List)
      FreeBlock(Rec);
  }
  TRawTable(const TRawTable&) = delete;
  TRawTable& operator=(const TRawTable&) = delete;

  TMemRecord* NewRecord() {
    auto* Block = static_cast<uint8_t*>(::operator new(BlockSize, std::align_val_t(16)));
    std::memset(Block, 0, BlockSize);
    auto* Rec = reinterpret_cast<TMemRecord*>(Block);
    List.push_back(Rec);
    return Rec;
  }

  bool HasValue(TMemRecord* Rec) const { return (Bytes(Rec)[NullOffset] & NullMask) != 0; }

  TValue Value(TMemRecord* Rec) const {
    if constexpr (IsString)
      return TValue(StoredView(Rec));
    else {
      TValue V;
      std::memcpy(&V, Bytes(Rec) + KeyOffset, sizeof V);
      return V;
    }
  }

  // The data set's setter: leave the indexes under the old value, enter them under the new one, and
  // restore the old state when the index refuses the new value.
  bool SetKey(TMemRecord* Rec, const TValue& V) {
    const bool Had = HasValue(Rec);
    if (Had) Index.DeleteFunction(Index, Rec);
    if (!AddUnder(Rec, V)) {
      if (Had) {
        EXPECT_TRUE(AddUnder(Rec, Value(Rec))) << "re-adding the old key failed";
      }
      return false;
    }
    Store(Rec, V);
    Bytes(Rec)[NullOffset] |= NullMask;
    return true;
  }

  void SetNull(TMemRecord* Rec) {
    if (!HasValue(Rec)) return;
    Index.DeleteFunction(Index, Rec);
    Clear(Rec);
  }

  void Destroy(TMemRecord* Rec) {
    if (HasValue(Rec)) Index.DeleteFunction(Index, Rec);
    List.erase(std::find(List.begin(), List.end(), Rec));
    FreeBlock(Rec);
  }

  // Clear as the data set does it: the records die without leaving the index, which is then reset.
  void ClearAll() {
    for (TMemRecord* Rec : List)
      FreeBlock(Rec);
    List.clear();
    ResetIndex(Index);
  }

  TMemRecord* Find(const TValue& V, TMemSearchMethod Method) {
    if constexpr (IsString) {
      const View K(V);
      return Index.FindFunction(Index, &K, Method);
    } else {
      return Index.FindFunction(Index, &V, Method);
    }
  }

  // Records in index order through First/Next, and through Last/Previous reversed.
  std::vector<TMemRecord*> Forward() {
    std::vector<TMemRecord*> R;
    for (TMemRecord* Rec = Index.FirstFunction(Index); Rec && R.size() <= List.size();
         Rec = Index.NextFunction(Index, Rec))
      R.push_back(Rec);
    return R;
  }
  std::vector<TMemRecord*> Backward() {
    std::vector<TMemRecord*> R;
    for (TMemRecord* Rec = Index.LastFunction(Index); Rec && R.size() <= List.size();
         Rec = Index.PreviousFunction(Index, Rec))
      R.push_back(Rec);
    std::reverse(R.begin(), R.end());
    return R;
  }

private:
  static constexpr bool IsString =
      std::is_same_v<TValue, AnsiString> || std::is_same_v<TValue, UnicodeString>;
  using View =
      std::conditional_t<std::is_same_v<TValue, UnicodeString>, std::u16string_view, std::string_view>;
  using TRep =
      std::conditional_t<std::is_same_v<TValue, UnicodeString>, TMemUnicodeStringRep, TMemAnsiStringRep>;

  static uint8_t* Bytes(TMemRecord* Rec) { return reinterpret_cast<uint8_t*>(Rec); }
  static const uint8_t* Bytes(const TMemRecord* Rec) { return reinterpret_cast<const uint8_t*>(Rec); }

  View StoredView(const TMemRecord* Rec) const {
    if constexpr (std::is_same_v<TValue, UnicodeString>)
      return StoredUnicodeKey(Bytes(Rec) + KeyOffset);
    else
      return StoredAnsiKey(Bytes(Rec) + KeyOffset);
  }

  bool AddUnder(TMemRecord* Rec, const TValue& V) {
    if constexpr (IsString) {
      const View K(V);
      return Index.AddFunction(Index, Rec, &K);
    } else {
      return Index.AddFunction(Index, Rec, &V);
    }
  }

  void Store(TMemRecord* Rec, const TValue& V) {
    if constexpr (IsString) {
      TRep* Old;
      std::memcpy(&Old, Bytes(Rec) + KeyOffset, sizeof Old);
      TRep* New = V.empty() ? nullptr : NewMemStringRep<TValue>(View(V));
      std::memcpy(Bytes(Rec) + KeyOffset, &New, sizeof New);
      ReleaseMemStringRep(Old);
    } else {
      std::memcpy(Bytes(Rec) + KeyOffset, &V, sizeof V);
    }
  }

  void Clear(TMemRecord* Rec) {
    if constexpr (IsString) {
      TRep* Old;
      std::memcpy(&Old, Bytes(Rec) + KeyOffset, sizeof Old);
      ReleaseMemStringRep(Old);
    }
    std::memset(Bytes(Rec) + KeyOffset, 0, 16);
    Bytes(Rec)[NullOffset] &= static_cast<uint8_t>(~NullMask);
  }

  void FreeBlock(TMemRecord* Rec) {
    Clear(Rec);
    ::operator delete(reinterpret_cast<uint8_t*>(Rec), std::align_val_t(16));
  }

  void Rebuild() {
    ++RebuildCount;
    std::vector<TMemRecord*> Records;
    for (TMemRecord* Rec : List)
      if (!Index.KeyIsNull(Rec)) Records.push_back(Rec);
    BuildStaticIndex(Index, std::move(Records));
  }
};
