// Internal to the data-set engine: typed reading and writing of field values in record blocks, shared
// by the accessor, conversion, record and lookup code. Not for use outside src/dataset.
#pragma once

#include "dataset/MemDataSet.h"

#include <cstring>

// A field's value read for conversion: the number kinds in Int (Currency scaled) or Float, strings as
// views that point into the record's payload or into the Owned members (calculated fields).
struct TMemValue {
  TMemFieldType Type = mftNone;
  bool IsNull = true;
  int64_t Int = 0;
  double Float = 0;
  TGUID GUID;
  AnsiStringView Ansi;
  UnicodeStringView Unicode;
  AnsiString OwnedAnsi;
  UnicodeString OwnedUnicode;

  TMemValue() = default;
  TMemValue(const TMemValue&) = delete;
  TMemValue& operator=(const TMemValue&) = delete;
};

class TMemRecordAccess {
public:
  static const uint8_t* Bytes(const TMemRecord* R) { return reinterpret_cast<const uint8_t*>(R); }
  static uint8_t* Bytes(TMemRecord* R) { return reinterpret_cast<uint8_t*>(R); }
  static TMemDataSet& DataSet(const TMemRecord* R) { return *R->FDataset; }
  static void SetNext(TMemRecord* R, TMemRecord* Next) { R->FNext = Next; }
  static void SetPrevious(TMemRecord* R, TMemRecord* Previous) { R->FPrevious = Previous; }

  static const TMemFieldDescriptor& Field(const TMemRecord* R, int32_t Field) {
    return R->FDataset->CheckedField(Field);
  }
  // The field-number check and the exact-type check of the strict accessors.
  static const TMemFieldDescriptor& TypedField(const TMemRecord* R, int32_t Field, TMemFieldType T) {
    const TMemFieldDescriptor& D = R->FDataset->CheckedField(Field);
    if (D.FieldType != T) [[unlikely]]
      RaiseInvalidFieldType(R->FDataset->FName, Field, D.Name, D.FieldType, T);
    return D;
  }
  // The checks of every setter: number, exact type, not calculated.
  static const TMemFieldDescriptor& SettableField(const TMemRecord* R, int32_t Field, TMemFieldType T) {
    const TMemFieldDescriptor& D = TypedField(R, Field, T);
    if (D.FieldOffset < 0) [[unlikely]]
      RaiseCalculatedField(R, D);
    return D;
  }
  [[noreturn]] static void RaiseCalculatedField(const TMemRecord* R, const TMemFieldDescriptor& D) {
    RaiseCalculatedFieldSet(R->FDataset->FName, D.Index, D.Name);
  }
  [[noreturn]] static void RaiseWrongType(const TMemRecord* R, const TMemFieldDescriptor& D,
                                          TMemFieldType Accessed) {
    RaiseInvalidFieldType(R->FDataset->FName, D.Index, D.Name, D.FieldType, Accessed);
  }

  static bool StoredIsNull(const TMemRecord* R, const TMemFieldDescriptor& D) {
    return (Bytes(R)[D.NullOffset] & D.NullMask) == 0;
  }
  static bool IsNull(const TMemRecord* R, const TMemFieldDescriptor& D);

  // The value of a field of type FT: stored (ignoring the null bit) or from its event or lookup.
  template <TMemFieldType FT>
  static typename TMemFieldTraits<FT>::Value Get(const TMemRecord* R, const TMemFieldDescriptor& D) {
    if (D.FieldOffset < 0) [[unlikely]] {
      bool Null;
      return ReadCalc<FT>(R, D, Null);
    }
    return Load<FT>(Bytes(R) + D.FieldOffset);
  }

  template <TMemFieldType FT> static typename TMemFieldTraits<FT>::Value Load(const uint8_t* Slot) {
    return LoadMemField<FT>(Slot);
  }

  // Calculated and lookup fields: the value and its null state.
  template <TMemFieldType FT>
  static typename TMemFieldTraits<FT>::Value ReadCalc(const TMemRecord* R, const TMemFieldDescriptor& D,
                                                      bool& Null) {
    typename TMemFieldTraits<FT>::Value Result{};
    if (D.LookupIndexID >= 0) {
      const TMemRecord* Found = FindLookupRecord(R, D);
      Null = true;
      if (Found) {
        const TMemFieldDescriptor& LD = TypedField(Found, D.LookupLookupID, FT);
        Result = Get<FT>(Found, LD);
        Null = IsNull(Found, LD);
      }
      return Result;
    }
    Null = false;
    const auto& Event = TMemFieldTraits<FT>::Event(D);
    Event(const_cast<TMemRecord*>(R), D.Index, Null, Result);
    return Result;
  }
  // The record of a lookup field's data set that R's source value leads to, or none.
  static const TMemRecord* FindLookupRecord(const TMemRecord* R, const TMemFieldDescriptor& D);

  // Stores a value through the strict setter's path (checks done by the caller).
  template <TMemFieldType FT>
  static void Store(TMemRecord* R, const TMemFieldDescriptor& D, typename TMemFieldTraits<FT>::Param Value) {
    if constexpr (FT == mftAnsiString || FT == mftUnicodeString) {
      using TString = typename TMemFieldTraits<FT>::Value;
      TMemStringRep<TString>* Rep = Value.empty() ? nullptr : NewMemStringRep<TString>(Value);
      R->FDataset->WriteField(R, D, &Rep);
    } else if constexpr (FT == mftBoolean) {
      const uint8_t B = Value ? 1 : 0;
      R->FDataset->WriteField(R, D, &B);
    } else if constexpr (FT == mftCurrency) {
      R->FDataset->WriteField(R, D, &Value.Scaled);
    } else {
      R->FDataset->WriteField(R, D, &Value);
    }
  }
  template <TMemFieldType FT>
  static void Set(TMemRecord* R, int32_t Field, typename TMemFieldTraits<FT>::Param Value) {
    Store<FT>(R, SettableField(R, Field, FT), Value);
  }
  static void WriteRaw(TMemRecord* R, const TMemFieldDescriptor& D, const void* NewBytes) {
    R->FDataset->WriteField(R, D, NewBytes);
  }

  // SetFields for one value: the converting setter chosen by the value's kind.
  static void SetFromVarRec(TMemRecord* R, int32_t Field, const TVarRec& Value);

  // Takes or drops one reference of the string payload a stored slot (or a copy of one) refers to.
  static void AddRefSlot(TMemFieldType FieldType, const uint8_t* Slot) {
    void* Rep;
    std::memcpy(&Rep, Slot, sizeof Rep);
    if (FieldType == mftAnsiString)
      AddRefMemStringRep(static_cast<TMemAnsiStringRep*>(Rep));
    else if (FieldType == mftUnicodeString)
      AddRefMemStringRep(static_cast<TMemUnicodeStringRep*>(Rep));
  }
  static void ReleaseSlotRef(TMemFieldType FieldType, const uint8_t* Slot) {
    void* Rep;
    std::memcpy(&Rep, Slot, sizeof Rep);
    if (FieldType == mftAnsiString)
      ReleaseMemStringRep(static_cast<TMemAnsiStringRep*>(Rep));
    else if (FieldType == mftUnicodeString)
      ReleaseMemStringRep(static_cast<TMemUnicodeStringRep*>(Rep));
  }

  // Reads any field for conversion.
  static void Read(const TMemRecord* R, const TMemFieldDescriptor& D, TMemValue& V);
  // The converting string getter's text of a value ("" for null).
  static UnicodeString ToText(const TMemValue& V);

  // Field number of a name for the N forms (the field-not-found error when unknown).
  static int32_t FieldByName(const TMemRecord* R, UnicodeStringView FieldName) {
    return R->FDataset->GetFieldIndexRaise(FieldName);
  }
};
