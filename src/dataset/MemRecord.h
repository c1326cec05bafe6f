// The record of a data set and the registration of record classes. A record is one zero-filled heap
// block: the record object (TMemRecord or an application class derived from it) at its start, then
// the field values, null bytes and index nodes at the offsets the data set's descriptors hold.
#pragma once

#include "base/Format.h"
#include "dataset/MemTypes.h"

#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

// Run-time description of a record class: its name, parent, instance size and how to construct an
// instance at the start of a record block. TMemRecordClass points to the one description of a class.
struct TMemRecordClassInfo {
  const char* ClassName;
  const TMemRecordClassInfo* Parent;
  int32_t InstanceSize;
  TMemRecord* (*Construct)(void* Block);

  bool InheritsFrom(const TMemRecordClassInfo* Other) const;
};
using TMemRecordClass = const TMemRecordClassInfo*;

// Declares a record class's registration; write it first in the class body of every class derived
// (directly or not) from TMemRecord, with the class and its parent. Leaves the access public. The class
// needs a default constructor; instances are made only by data sets (AddRecord) and freed with delete:
//   class TDenom7391 : public TMemRecord {
//     TT_MEM_RECORD_CLASS(TDenom7391, TMemRecord)
//     bool Validate() const override;
//   };
//   IMemDataSet DS = CreateDataSet(u"Denominations", Schema, TDenom7391::StaticClass(), Now());
#define TT_MEM_RECORD_CLASS(Class, ParentClass)                                                              \
public:                                                                                                      \
  static TMemRecordClass StaticClass() {                                                                     \
    static_assert(std::is_base_of_v<ParentClass, Class> && std::is_base_of_v<TMemRecord, Class>);            \
    static const TMemRecordClassInfo Info{#Class, ParentClass::StaticClass(),                                \
                                          static_cast<int32_t>(sizeof(Class)),                               \
                                          [](void* Block) -> TMemRecord* { return ::new (Block) Class(); }}; \
    return &Info;                                                                                            \
  }                                                                                                          \
  TMemRecordClass ClassType() const override {                                                               \
    return StaticClass();                                                                                    \
  }

using TMemRecordArray = std::vector<TMemRecord*>;

class TMemRecord {
public:
  static TMemRecordClass StaticClass();
  virtual TMemRecordClass ClassType() const;

  TMemRecord(const TMemRecord&) = delete;
  TMemRecord& operator=(const TMemRecord&) = delete;
  // Removes the record from its data set's indexes and list and releases its strings. May pass on an
  // exception of a derived class's destructor (a Clear from inside one raises "Error.").
  virtual ~TMemRecord() noexcept(false);
  // Records live in blocks of their data set; "delete Rec" frees one.
  static void* operator new(size_t) = delete;
  static void operator delete(void* Block) noexcept;

  // The owning data set.
  TMemDataSet* Dataset() const { return FDataset; }

  // Navigation. A negative index number means list order.
  TMemRecord* Next() const { return FNext; }
  TMemRecord* Previous() const { return FPrevious; }
  inline TMemRecord* Next(int32_t Index) const;
  inline TMemRecord* Previous(int32_t Index) const;
  // Return the neighbour, then destroy this record.
  TMemRecord* NextAndFree();
  TMemRecord* PreviousAndFree();
  TMemRecord* NextAndFree(int32_t Index);
  TMemRecord* PreviousAndFree(int32_t Index);

  // List order; indexes are not affected.
  void MoveToFront();
  void MoveToBack();
  void MoveToPrevious();
  void MoveToNext();
  void MoveBefore(TMemRecord* Other);
  void MoveAfter(TMemRecord* Other);

  // Null state: true when the field has no value.
  bool GetNull(int32_t Field) const;
  void SetNull(int32_t Field, bool Value);
  bool GetNullN(UnicodeStringView FieldName) const;
  void SetNullN(UnicodeStringView FieldName, bool Value);

  // Value accessors. Per type: strict Get/Set (exact type), C converting, D default, N by name (strict),
  // NC by name converting, ND by name with default.
  inline int32_t GetIntField(int32_t Field) const;
  void SetIntField(int32_t Field, int32_t Value);
  int32_t GetIntFieldC(int32_t Field) const;
  void SetIntFieldC(int32_t Field, int32_t Value);
  int32_t GetIntFieldD(int32_t Field, int32_t Default) const;
  int32_t GetIntFieldN(UnicodeStringView FieldName) const;
  void SetIntFieldN(UnicodeStringView FieldName, int32_t Value);
  int32_t GetIntFieldNC(UnicodeStringView FieldName) const;
  void SetIntFieldNC(UnicodeStringView FieldName, int32_t Value);
  int32_t GetIntFieldND(UnicodeStringView FieldName, int32_t Default) const;

  inline int64_t GetInt64Field(int32_t Field) const;
  void SetInt64Field(int32_t Field, int64_t Value);
  int64_t GetInt64FieldC(int32_t Field) const;
  void SetInt64FieldC(int32_t Field, int64_t Value);
  int64_t GetInt64FieldD(int32_t Field, int64_t Default) const;
  int64_t GetInt64FieldN(UnicodeStringView FieldName) const;
  void SetInt64FieldN(UnicodeStringView FieldName, int64_t Value);
  int64_t GetInt64FieldNC(UnicodeStringView FieldName) const;
  void SetInt64FieldNC(UnicodeStringView FieldName, int64_t Value);
  int64_t GetInt64FieldND(UnicodeStringView FieldName, int64_t Default) const;

  UnicodeString GetUnicodeStringField(int32_t Field) const;
  void SetUnicodeStringField(int32_t Field, UnicodeStringView Value);
  UnicodeString GetUnicodeStringFieldC(int32_t Field) const;
  void SetUnicodeStringFieldC(int32_t Field, UnicodeStringView Value);
  UnicodeString GetUnicodeStringFieldD(int32_t Field, UnicodeStringView Default) const;
  UnicodeString GetUnicodeStringFieldN(UnicodeStringView FieldName) const;
  void SetUnicodeStringFieldN(UnicodeStringView FieldName, UnicodeStringView Value);
  UnicodeString GetUnicodeStringFieldNC(UnicodeStringView FieldName) const;
  void SetUnicodeStringFieldNC(UnicodeStringView FieldName, UnicodeStringView Value);
  UnicodeString GetUnicodeStringFieldND(UnicodeStringView FieldName, UnicodeStringView Default) const;

  AnsiString GetAnsiStringField(int32_t Field) const;
  void SetAnsiStringField(int32_t Field, AnsiStringView Value);
  AnsiString GetAnsiStringFieldC(int32_t Field) const;
  void SetAnsiStringFieldC(int32_t Field, AnsiStringView Value);
  AnsiString GetAnsiStringFieldD(int32_t Field, AnsiStringView Default) const;
  AnsiString GetAnsiStringFieldN(UnicodeStringView FieldName) const;
  void SetAnsiStringFieldN(UnicodeStringView FieldName, AnsiStringView Value);
  AnsiString GetAnsiStringFieldNC(UnicodeStringView FieldName) const;
  void SetAnsiStringFieldNC(UnicodeStringView FieldName, AnsiStringView Value);
  AnsiString GetAnsiStringFieldND(UnicodeStringView FieldName, AnsiStringView Default) const;
  // Stores a shared payload (one more reference is taken; nullptr = empty) into an AnsiString field,
  // as the stream reader does when it shares equal strings among records.
  void SetAnsiStringFieldRep(int32_t Field, TMemAnsiStringRep* Rep);

  inline float GetSingleField(int32_t Field) const;
  void SetSingleField(int32_t Field, float Value);
  float GetSingleFieldC(int32_t Field) const;
  void SetSingleFieldC(int32_t Field, float Value);
  float GetSingleFieldD(int32_t Field, float Default) const;
  float GetSingleFieldN(UnicodeStringView FieldName) const;
  void SetSingleFieldN(UnicodeStringView FieldName, float Value);
  float GetSingleFieldNC(UnicodeStringView FieldName) const;
  void SetSingleFieldNC(UnicodeStringView FieldName, float Value);
  float GetSingleFieldND(UnicodeStringView FieldName, float Default) const;

  inline double GetDoubleField(int32_t Field) const;
  void SetDoubleField(int32_t Field, double Value);
  double GetDoubleFieldC(int32_t Field) const;
  void SetDoubleFieldC(int32_t Field, double Value);
  double GetDoubleFieldD(int32_t Field, double Default) const;
  double GetDoubleFieldN(UnicodeStringView FieldName) const;
  void SetDoubleFieldN(UnicodeStringView FieldName, double Value);
  double GetDoubleFieldNC(UnicodeStringView FieldName) const;
  void SetDoubleFieldNC(UnicodeStringView FieldName, double Value);
  double GetDoubleFieldND(UnicodeStringView FieldName, double Default) const;

  inline Currency GetCurrencyField(int32_t Field) const;
  void SetCurrencyField(int32_t Field, Currency Value);
  Currency GetCurrencyFieldC(int32_t Field) const;
  void SetCurrencyFieldC(int32_t Field, Currency Value);
  Currency GetCurrencyFieldD(int32_t Field, Currency Default) const;
  Currency GetCurrencyFieldN(UnicodeStringView FieldName) const;
  void SetCurrencyFieldN(UnicodeStringView FieldName, Currency Value);
  Currency GetCurrencyFieldNC(UnicodeStringView FieldName) const;
  void SetCurrencyFieldNC(UnicodeStringView FieldName, Currency Value);
  Currency GetCurrencyFieldND(UnicodeStringView FieldName, Currency Default) const;

  inline bool GetBoolField(int32_t Field) const;
  void SetBoolField(int32_t Field, bool Value);
  bool GetBoolFieldC(int32_t Field) const;
  void SetBoolFieldC(int32_t Field, bool Value);
  bool GetBoolFieldD(int32_t Field, bool Default) const;
  bool GetBoolFieldN(UnicodeStringView FieldName) const;
  void SetBoolFieldN(UnicodeStringView FieldName, bool Value);
  bool GetBoolFieldNC(UnicodeStringView FieldName) const;
  void SetBoolFieldNC(UnicodeStringView FieldName, bool Value);
  bool GetBoolFieldND(UnicodeStringView FieldName, bool Default) const;

  inline TGUID GetGUIDField(int32_t Field) const;
  void SetGUIDField(int32_t Field, const TGUID& Value);
  TGUID GetGUIDFieldC(int32_t Field) const;
  void SetGUIDFieldC(int32_t Field, const TGUID& Value);
  TGUID GetGUIDFieldD(int32_t Field, const TGUID& Default) const;
  TGUID GetGUIDFieldN(UnicodeStringView FieldName) const;
  void SetGUIDFieldN(UnicodeStringView FieldName, const TGUID& Value);
  TGUID GetGUIDFieldNC(UnicodeStringView FieldName) const;
  void SetGUIDFieldNC(UnicodeStringView FieldName, const TGUID& Value);
  TGUID GetGUIDFieldND(UnicodeStringView FieldName, const TGUID& Default) const;

  inline uint16_t GetWordField(int32_t Field) const;
  void SetWordField(int32_t Field, uint16_t Value);
  uint16_t GetWordFieldC(int32_t Field) const;
  void SetWordFieldC(int32_t Field, uint16_t Value);
  uint16_t GetWordFieldD(int32_t Field, uint16_t Default) const;
  uint16_t GetWordFieldN(UnicodeStringView FieldName) const;
  void SetWordFieldN(UnicodeStringView FieldName, uint16_t Value);
  uint16_t GetWordFieldNC(UnicodeStringView FieldName) const;
  void SetWordFieldNC(UnicodeStringView FieldName, uint16_t Value);
  uint16_t GetWordFieldND(UnicodeStringView FieldName, uint16_t Default) const;

  inline uint8_t GetByteField(int32_t Field) const;
  void SetByteField(int32_t Field, uint8_t Value);
  uint8_t GetByteFieldC(int32_t Field) const;
  void SetByteFieldC(int32_t Field, uint8_t Value);
  uint8_t GetByteFieldD(int32_t Field, uint8_t Default) const;
  uint8_t GetByteFieldN(UnicodeStringView FieldName) const;
  void SetByteFieldN(UnicodeStringView FieldName, uint8_t Value);
  uint8_t GetByteFieldNC(UnicodeStringView FieldName) const;
  void SetByteFieldNC(UnicodeStringView FieldName, uint8_t Value);
  uint8_t GetByteFieldND(UnicodeStringView FieldName, uint8_t Default) const;

  // The pointer-sized integer forms (fields of type mftPointer).
  void* GetPointerField(int32_t Field) const;
  void SetPointerField(int32_t Field, const void* Value);
  void* GetPointerFieldN(UnicodeStringView FieldName) const;
  void SetPointerFieldN(UnicodeStringView FieldName, const void* Value);

  // One field as text: Name=value, Name="text" for strings, Name=NULL when null.
  UnicodeString GetTextField(int32_t Field) const;
  UnicodeString GetTextFieldN(UnicodeStringView FieldName) const;
  // One field as a JSON member: "Name":value.
  UnicodeString GetJSONField(int32_t Field) const;
  UnicodeString GetJSONFieldN(UnicodeStringView FieldName) const;

  // Assigns Values[i] to field StartFieldIndex + i with the converting setters chosen by the value's
  // kind; a null pointer sets the field null.
  void SetFields(std::initializer_list<TVarRec> Values, int32_t StartFieldIndex = 0);
  void SetFields(std::span<const TVarRec> Values, int32_t StartFieldIndex = 0);

  // Adds Value (x 10000 for Currency) to a numeric field; a null field counts as 0 and gains a value.
  void IncValue(int32_t Field, int32_t Value);
  void DecValue(int32_t Field, int32_t Value);
  void IncValueByName(UnicodeStringView FieldName, int32_t Value);
  void DecValueByName(UnicodeStringView FieldName, int32_t Value);

  // Appends Separator and Value to a string field (Value alone when the field is null or empty); with
  // asoNoDuplicates nothing changes when Value already occurs in the text.
  void AppendAnsiString(int32_t Field, AnsiStringView Value, AnsiStringView Separator,
                        TAppendStringOptions Options = {});
  void AppendUnicodeString(int32_t Field, UnicodeStringView Value, UnicodeStringView Separator,
                           TAppendStringOptions Options = {});
  void AppendString(int32_t Field, UnicodeStringView Value, UnicodeStringView Separator,
                    TAppendStringOptions Options = {});
  void AppendAnsiStringByName(UnicodeStringView FieldName, AnsiStringView Value, AnsiStringView Separator,
                              TAppendStringOptions Options = {});
  void AppendUnicodeStringByName(UnicodeStringView FieldName, UnicodeStringView Value,
                                 UnicodeStringView Separator, TAppendStringOptions Options = {});
  void AppendStringByName(UnicodeStringView FieldName, UnicodeStringView Value, UnicodeStringView Separator,
                          TAppendStringOptions Options = {});

  // Gives a GUID field a new random GUID.
  void AutoIncrement(int32_t Field);

  // -1 when this record's value is null, +1 when Other is absent or null, otherwise the field's order.
  int Compare(const TMemRecord* Other, int32_t Field) const;
  // The same with an optional left record (absent sorts first).
  static int Compare(const TMemRecord* Left, const TMemRecord* Right, int32_t Field);

  // False when a required (not nullable) field is null.
  virtual bool Validate() const;

  // Format with "{*}" (all fields' GetTextField joined by Separator), "{n}" (field n's text) and
  // "{Name}" (the named field's text) replaced.
  UnicodeString Print(UnicodeStringView Format, UnicodeStringView Separator) const;
  UnicodeString Text() const;
  UnicodeString JSON() const;

protected:
  TMemRecord() = default;

private:
  friend class TMemDataSet;
  friend class TMemRecordAccess;

  // The strict getters of fixed-size types read a stored field inline (MemDataSet.h holds the bodies,
  // which need the data set's layout); range and type errors and calculated fields go out of line.
  template <TMemFieldType FT> typename TMemFieldTraits<FT>::Value GetStoredField(int32_t Field) const;
  template <TMemFieldType FT> typename TMemFieldTraits<FT>::Value GetFieldChecked(int32_t Field) const;
  inline TMemRecord* Neighbour(int32_t Index, int Dir) const;

  TMemDataSet* FDataset = nullptr;
  TMemRecord* FNext = nullptr;
  TMemRecord* FPrevious = nullptr;
};
