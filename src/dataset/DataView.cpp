// The data view: its key (the source's primary key), the column list, the filtered walk over the
// source, edited text stored back into fields, and the record states kept by key in a hashed
// "RecordStates" table so that a state survives the record being re-created under the same key.
#include "dataset/DataView.h"

#include <algorithm>

namespace {

// Marked noreturn so callers can use it as the last step of a branch that returns nothing, as the
// default case of SetRecordState(const TMemRecord*) does.
[[noreturn]] void RaiseViewError(const char* Text) {
  throw Exception(std::string_view(Text));
}

// Layout of the "RecordStates" table built in SetSource: field 0 holds the key, field 1 the state
// as an Integer, and index 0 is the unordered unique index over the key.
constexpr int32_t StateKeyField = 0;
constexpr int32_t StateValueField = 1;
constexpr int32_t StateIndex = 0;

} // namespace

IMemDataView CreateDataView(const IMemDataSet& ASource, TMemDataViewOptions Options) {
  return IMemDataView(new TMemDataView(ASource, Options));
}

TMemDataView::TMemDataView(const IMemDataSet& ASource, TMemDataViewOptions Options) {
  SetSource(ASource, Options);
}

TMemDataView::~TMemDataView() = default;

void TMemDataView::SetSource(const IMemDataSet& ASource, TMemDataViewOptions Options) {
  if (!ASource) RaiseViewError("DataView: No dataset");
  FSource = ASource;
  // With mvoUseNoIndex, FIndexFieldType stays mftNone, so every GetRecord returns none and
  // StateKeyType gives mftNone, which switches record states off.
  FIndexID = Options.Contains(mvoUseNoIndex) ? -1 : FSource->GetPrimaryKeyIndex();
  FIndexField = -1;
  FIndexFieldType = mftNone;
  if (FIndexID >= 0) {
    const TMemIndexDescriptor& I = FSource->GetIndexDescriptor(FIndexID);
    if (I.FieldIndex >= 0 && I.IndexFieldType != mftNone) {
      FIndexField = I.FieldIndex;
      FIndexFieldType = I.IndexFieldType;
    } else {
      FIndexID = -1; // an index over several fields gives no single key
    }
  }
  // A new state table is made on every call, so changing the source drops all kept states while
  // the columns stay. Without a key type the table gets no fields and no index, and the state
  // methods then give mrsUnknown or none, or raise.
  FRecordStates = CreateDataSet(u"RecordStates", 0);
  const TMemFieldType KeyType = StateKeyType();
  if (KeyType != mftNone) {
    FRecordStates->AddField(KeyType, u"ID");
    FRecordStates->AddField(mftInteger, u"State");
    // The index is added to a fresh table, so it is index 0, which StateIndex relies on.
    FRecordStates->AddIndex(StateKeyField, mitUnorderedUnique);
  }
}

TMemFieldType TMemDataView::StateKeyType() const {
  switch (FIndexFieldType) {
  case mftInteger:
  case mftWord:
  case mftByte:
    // Word and Byte keys are kept as Integers, the form in which their IDs reach the view.
    return mftInteger;
  case mftInt64:
  case mftAnsiString:
  case mftUnicodeString:
  case mftGUID:
    return FIndexFieldType;
  default:
    return mftNone;
  }
}

// Columns are owned by the view through unique_ptr, so the returned pointer stays valid as the
// vector grows, for as long as the view holds the column.
TMemViewColumn* TMemDataView::AddColumn() {
  FColumns.push_back(std::make_unique<TMemViewColumn>());
  return FColumns.back().get();
}

// Appends one column per source field after any existing columns, each with width 75 and the field
// name as its caption.
void TMemDataView::AddAllColumns() {
  for (int32_t F = 0; F < FSource->GetFieldCount(); ++F) {
    TMemViewColumn* C = AddColumn();
    C->SetFieldIndex(F);
    C->ColumnWidth = 75;
    C->DisplayName = FSource->GetFieldName(F);
  }
}

// Compares only the columns, pairwise in order; the source, key, filter and states are not
// compared.
bool TMemDataView::IsEqual(const TMemDataView* Other) const {
  if (!Other || Other->FColumns.size() != FColumns.size()) return false;
  for (size_t I = 0; I < FColumns.size(); ++I)
    if (!FColumns[I]->IsEqual(Other->FColumns[I].get())) return false;
  return true;
}

// ADataset may carry extra fields after the source's: a source of 3 fields accepts a data set of 4
// whose first 3 match. The columns and the key settings from SetSource are kept as they were.
bool TMemDataView::UpdateDataset(const IMemDataSet& ADataset) {
  if (!ADataset || ADataset->GetFieldCount() < FSource->GetFieldCount()) return false;
  for (int32_t F = 0; F < FSource->GetFieldCount(); ++F) {
    if (ADataset->GetFieldType(F) != FSource->GetFieldType(F) ||
        ADataset->GetFieldFlags(F) != FSource->GetFieldFlags(F) ||
        ADataset->GetFieldName(F) != FSource->GetFieldName(F))
      return false;
  }
  FSource = ADataset;
  ClearRecordStates();
  return true;
}

// Raises for a negative index or one at or past the column count.
TMemViewColumn* TMemDataView::CheckedColumn(int32_t Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FColumns.size()) RaiseViewError("Index out of range");
  return FColumns[static_cast<size_t>(Index)].get();
}

TMemViewColumn* TMemDataView::GetColumn(int32_t Index) const {
  return CheckedColumn(Index);
}

UnicodeString TMemDataView::GetDisplayString(TMemRecord* Rec, int32_t Index) {
  // A missing record gives the fixed text before the index is checked, so a bad index with no
  // record does not raise here, unlike the other getters.
  if (!Rec) return U(SDataViewNoRecordText);
  return CheckedColumn(Index)->DisplayString(Rec);
}

UnicodeString TMemDataView::GetHintString(TMemRecord* Rec, int32_t Index) {
  return CheckedColumn(Index)->HintString(Rec);
}

int32_t TMemDataView::GetImageIndex(TMemRecord* Rec, int32_t Index) {
  TMemViewColumn* C = CheckedColumn(Index);
  return Rec ? C->ImageIndex(Rec) : -1;
}

TColor TMemDataView::GetCellBackground(TMemRecord* Rec, int32_t Index, TColor Default) {
  TMemViewColumn* C = CheckedColumn(Index);
  if (!Rec) return Default;
  TColor Color = Default;
  // The handler receives Default in Color and may change it; without a handler Default comes back
  // unchanged.
  if (C->OnGetCellBackground) C->OnGetCellBackground(C, Rec, Color);
  return Color;
}

bool TMemDataView::GetCellOwnerDraw(TMemRecord* Rec, int32_t Index, void* Canvas, const TCellRect& Rect) {
  TMemViewColumn* C = CheckedColumn(Index);
  // True only when a drawing handler was actually called for a real record.
  if (!Rec || !C->OnGetCellOwnerDraw) return false;
  C->OnGetCellOwnerDraw(C, Rec, Canvas, Rect);
  return true;
}

void TMemDataView::SetEditString(TMemRecord* Rec, int32_t Index, UnicodeStringView Text) {
  if (!Rec) RaiseViewError("DataView: No record");
  TMemViewColumn* C = CheckedColumn(Index);
  const int32_t Field = C->GetFieldIndex();
  const TMemFieldType Type = Rec->Dataset()->GetFieldType(Field);
  bool Stored = false;
  // Empty text makes a non-string field null, while AnsiString and UnicodeString fields store the
  // empty string instead.
  if (Text.empty() && Type != mftAnsiString && Type != mftUnicodeString) {
    Rec->SetNull(Field, true);
    Stored = true;
  } else {
    switch (Type) {
    case mftInteger:
    case mftWord:
    case mftByte: {
      int32_t V;
      // Unparsable text leaves the field as it was and Stored false; the edit event still fires
      // below.
      if (!TryStrToInt(Text, V)) break;
      // The range is checked before anything is stored: "70000" for a Word field raises
      // ERangeError, leaves the field untouched and skips the edit event.
      if (Type == mftWord && (V < 0 || V > 65535)) throw ERangeError(std::string_view("Range check error"));
      if (Type == mftByte && (V < 0 || V > 255)) throw ERangeError(std::string_view("Range check error"));
      if (Type == mftInteger) Rec->SetIntField(Field, V);
      else if (Type == mftWord) Rec->SetWordField(Field, static_cast<uint16_t>(V));
      else Rec->SetByteField(Field, static_cast<uint8_t>(V));
      Stored = true;
      break;
    }
    case mftInt64: {
      int64_t V;
      if (!TryStrToInt64(Text, V)) break;
      Rec->SetInt64Field(Field, V);
      Stored = true;
      break;
    }
    case mftAnsiString:
      Rec->SetAnsiStringField(Field, UnicodeToAnsi(Text));
      Stored = true;
      break;
    case mftUnicodeString:
      Rec->SetUnicodeStringField(Field, Text);
      Stored = true;
      break;
    case mftSingle:
    case mftDouble: {
      double V;
      if (!TryStrToFloat(Text, V)) break;
      if (Type == mftSingle) Rec->SetSingleField(Field, static_cast<float>(V));
      else Rec->SetDoubleField(Field, V);
      Stored = true;
      break;
    }
    case mftCurrency: {
      Currency V;
      if (!TryStrToCurr(Text, V)) break;
      Rec->SetCurrencyField(Field, V);
      Stored = true;
      break;
    }
    default:
      // Boolean, GUID and any other types store nothing here, so Stored stays false and no state
      // is set.
      TT_ASSERT_MSG(false, "Boolean and GUID fields have no text editing");
    }
  }
  // Fires after every call that got this far, whether or not a value was stored.
  if (FEdit) FEdit(Rec, Index);
  // A record already marked mrsAdded keeps that state; otherwise a stored edit marks it
  // mrsChanged. The key is read from Rec after the store, so editing the key field marks the new
  // key.
  if (Stored && StateKeyType() != mftNone && GetRecordState(Rec) != mrsAdded) SetRecordState(Rec, mrsChanged);
}

// ---- records by key --------------------------------------------------------------------------------------

TMemRecord* TMemDataView::GetRecord(int32_t ID) const {
  // Only Integer, Word and Byte keys answer here. With a Byte key, ID 300 raises ERangeError; with
  // an Int64 key the int32 form gives none, and the caller must pass an int64_t.
  switch (FIndexFieldType) {
  case mftInteger: return FSource->ByInteger(FIndexID, ID);
  case mftWord:
    if (ID < 0 || ID > 65535) throw ERangeError(std::string_view("Range check error"));
    return FSource->ByWord(FIndexID, static_cast<uint16_t>(ID));
  case mftByte:
    if (ID < 0 || ID > 255) throw ERangeError(std::string_view("Range check error"));
    return FSource->ByByte(FIndexID, static_cast<uint8_t>(ID));
  default: return nullptr;
  }
}

TMemRecord* TMemDataView::GetRecord(int64_t ID) const {
  return FIndexFieldType == mftInt64 ? FSource->ByInt64(FIndexID, ID) : nullptr;
}

TMemRecord* TMemDataView::GetRecord(AnsiStringView ID) const {
  return FIndexFieldType == mftAnsiString ? FSource->ByAnsiString(FIndexID, ID) : nullptr;
}

TMemRecord* TMemDataView::GetRecord(UnicodeStringView ID) const {
  return FIndexFieldType == mftUnicodeString ? FSource->ByUnicodeString(FIndexID, ID) : nullptr;
}

TMemRecord* TMemDataView::GetRecord(const TGUID& ID) const {
  return FIndexFieldType == mftGUID ? FSource->ByGUID(FIndexID, ID) : nullptr;
}

// ---- record states ------------------------------------------------------------------------------------------
// Keys travel as a pointer to an int32_t, int64_t, AnsiStringView, UnicodeStringView or TGUID, by Type.

TMemRecord* TMemDataView::SourceByKey(TMemFieldType Type, const void* Key) const {
  // Type must match what Key points to; callers pass Type together with the address of a value of
  // that type.
  switch (Type) {
  case mftInteger: return GetRecord(*static_cast<const int32_t*>(Key));
  case mftInt64: return GetRecord(*static_cast<const int64_t*>(Key));
  case mftAnsiString: return GetRecord(*static_cast<const AnsiStringView*>(Key));
  case mftUnicodeString: return GetRecord(*static_cast<const UnicodeStringView*>(Key));
  case mftGUID: return GetRecord(*static_cast<const TGUID*>(Key));
  default: return nullptr;
  }
}

// Assumes the table's key field has type Type; StateOf and StoreState check Type against
// StateKeyType before calling.
TMemRecord* TMemDataView::FindState(TMemFieldType Type, const void* Key) const {
  TMemDataSet& S = *FRecordStates;
  switch (Type) {
  case mftInteger: return S.ByInteger(StateIndex, *static_cast<const int32_t*>(Key));
  case mftInt64: return S.ByInt64(StateIndex, *static_cast<const int64_t*>(Key));
  case mftAnsiString: return S.ByAnsiString(StateIndex, *static_cast<const AnsiStringView*>(Key));
  case mftUnicodeString: return S.ByUnicodeString(StateIndex, *static_cast<const UnicodeStringView*>(Key));
  case mftGUID: return S.ByGUID(StateIndex, *static_cast<const TGUID*>(Key));
  default: return nullptr;
  }
}

// An entry in the table wins; without one, a record found in the source counts as mrsUnchanged and
// anything else as mrsUnknown. A key of another type also gives mrsUnknown.
TMemRecordState TMemDataView::StateOf(TMemFieldType Type, const void* Key) const {
  const TMemFieldType KeyType = StateKeyType();
  if (KeyType == mftNone || Type != KeyType) return mrsUnknown;
  if (const TMemRecord* E = FindState(Type, Key))
    return static_cast<TMemRecordState>(E->GetIntField(StateValueField));
  // A Word or Byte ID beyond the key's range names no record.
  try {
    return SourceByKey(Type, Key) ? mrsUnchanged : mrsUnknown;
  } catch (const ERangeError&) {
    return mrsUnknown;
  }
}

void TMemDataView::StoreState(TMemFieldType Type, const void* Key, TMemRecordState State) {
  const TMemFieldType KeyType = StateKeyType();
  if (KeyType == mftNone || Type != KeyType) RaiseViewError("Wrong index type");
  if (TMemRecord* E = FindState(Type, Key)) {
    // mrsUnknown and mrsUnchanged are what StateOf derives without an entry, so an existing entry
    // is deleted instead of holding them. Setting mrsUnchanged after mrsChanged thus removes the
    // entry.
    if (State == mrsUnknown || State == mrsUnchanged) delete E;
    else E->SetIntField(StateValueField, State);
    return;
  }
  // The entry is added first and filled afterwards; if setting a field raises, the half-made entry
  // is deleted before the error goes on.
  TMemRecord* E = FRecordStates->AddRecord();
  try {
    switch (Type) {
    case mftInteger: E->SetIntField(StateKeyField, *static_cast<const int32_t*>(Key)); break;
    case mftInt64: E->SetInt64Field(StateKeyField, *static_cast<const int64_t*>(Key)); break;
    case mftAnsiString: E->SetAnsiStringField(StateKeyField, *static_cast<const AnsiStringView*>(Key)); break;
    case mftUnicodeString:
      E->SetUnicodeStringField(StateKeyField, *static_cast<const UnicodeStringView*>(Key));
      break;
    // Type equals StateKeyType here, so the only type left for the default case is mftGUID.
    default: E->SetGUIDField(StateKeyField, *static_cast<const TGUID*>(Key)); break;
    }
    E->SetIntField(StateValueField, State);
  } catch (...) {
    delete E;
    throw;
  }
}

// The key is passed as the address of the parameter, which lives only for this call.
TMemRecordState TMemDataView::GetRecordState(int32_t ID) const {
  return StateOf(mftInteger, &ID);
}
TMemRecordState TMemDataView::GetRecordState(int64_t ID) const {
  return StateOf(mftInt64, &ID);
}
TMemRecordState TMemDataView::GetRecordState(AnsiStringView ID) const {
  return StateOf(mftAnsiString, &ID);
}
TMemRecordState TMemDataView::GetRecordState(UnicodeStringView ID) const {
  return StateOf(mftUnicodeString, &ID);
}
TMemRecordState TMemDataView::GetRecordState(const TGUID& ID) const {
  return StateOf(mftGUID, &ID);
}

void TMemDataView::SetRecordState(int32_t ID, TMemRecordState State) {
  StoreState(mftInteger, &ID, State);
}
void TMemDataView::SetRecordState(int64_t ID, TMemRecordState State) {
  StoreState(mftInt64, &ID, State);
}
void TMemDataView::SetRecordState(AnsiStringView ID, TMemRecordState State) {
  StoreState(mftAnsiString, &ID, State);
}
void TMemDataView::SetRecordState(UnicodeStringView ID, TMemRecordState State) {
  StoreState(mftUnicodeString, &ID, State);
}
void TMemDataView::SetRecordState(const TGUID& ID, TMemRecordState State) {
  StoreState(mftGUID, &ID, State);
}

TMemRecordState TMemDataView::GetRecordState(const TMemRecord* Rec) const {
  if (!Rec) return mrsUnknown;
  switch (FIndexFieldType) {
  case mftInteger:
  case mftWord:
  // Word and Byte keys are read in Integer form, matching the Integer key of the state table.
  case mftByte: return GetRecordState(Rec->GetIntFieldC(FIndexField));
  case mftInt64: return GetRecordState(Rec->GetInt64Field(FIndexField));
  case mftAnsiString: return GetRecordState(AnsiStringView(Rec->GetAnsiStringField(FIndexField)));
  case mftUnicodeString: return GetRecordState(UnicodeStringView(Rec->GetUnicodeStringField(FIndexField)));
  case mftGUID: return GetRecordState(Rec->GetGUIDField(FIndexField));
  default: return mrsUnknown;
  }
}

void TMemDataView::SetRecordState(const TMemRecord* Rec, TMemRecordState State) {
  // Unlike GetRecordState, a missing record raises here, and so does a view with no usable key
  // type.
  if (!Rec) RaiseViewError("DataView: No record");
  switch (FIndexFieldType) {
  case mftInteger:
  case mftWord:
  case mftByte: return SetRecordState(Rec->GetIntFieldC(FIndexField), State);
  case mftInt64: return SetRecordState(Rec->GetInt64Field(FIndexField), State);
  case mftAnsiString: return SetRecordState(AnsiStringView(Rec->GetAnsiStringField(FIndexField)), State);
  case mftUnicodeString:
    return SetRecordState(UnicodeStringView(Rec->GetUnicodeStringField(FIndexField)), State);
  case mftGUID: return SetRecordState(Rec->GetGUIDField(FIndexField), State);
  default: RaiseViewError("Wrong index type");
  }
}

// Walks the state table in entry order. Entries K1 Changed, K2 Added, K3 Changed with States
// {mrsChanged}: Previous none gives K1's record, Previous K1's record gives K3's. If Previous has
// no entry, the result is none.
TMemRecord* TMemDataView::GetRecordByState(const TMemRecord* Previous, TMemRecordStates States) const {
  const TMemFieldType KeyType = StateKeyType();
  if (KeyType == mftNone) return nullptr;
  TMemRecord* E = FRecordStates->First();
  if (Previous) {
    E = nullptr;
    switch (KeyType) {
    case mftInteger: {
      const int32_t K = Previous->GetIntFieldC(FIndexField);
      E = FindState(KeyType, &K);
      break;
    }
    case mftInt64: {
      const int64_t K = Previous->GetInt64Field(FIndexField);
      E = FindState(KeyType, &K);
      break;
    }
    case mftAnsiString: {
      // The string is held in a local so the view built from it stays valid through the lookup.
      const AnsiString S = Previous->GetAnsiStringField(FIndexField);
      const AnsiStringView K(S);
      E = FindState(KeyType, &K);
      break;
    }
    case mftUnicodeString: {
      const UnicodeString S = Previous->GetUnicodeStringField(FIndexField);
      const UnicodeStringView K(S);
      E = FindState(KeyType, &K);
      break;
    }
    default: {
      const TGUID K = Previous->GetGUIDField(FIndexField);
      E = FindState(KeyType, &K);
      break;
    }
    }
    if (!E) return nullptr;
    E = E->Next();
  }
  for (; E; E = E->Next()) {
    // The result is the source's record for the first matching key, which is none when the source
    // has no record under that key.
    if (!States.Contains(static_cast<TMemRecordState>(E->GetIntField(StateValueField)))) continue;
    switch (KeyType) {
    case mftInteger: return GetRecord(E->GetIntField(StateKeyField));
    case mftInt64: return GetRecord(E->GetInt64Field(StateKeyField));
    case mftAnsiString: return GetRecord(AnsiStringView(E->GetAnsiStringField(StateKeyField)));
    case mftUnicodeString: return GetRecord(UnicodeStringView(E->GetUnicodeStringField(StateKeyField)));
    default: return GetRecord(E->GetGUIDField(StateKeyField));
    }
  }
  return nullptr;
}

void TMemDataView::ClearRecordStates() {
  FRecordStates->Clear();
}

// ---- rows ---------------------------------------------------------------------------------------------------

bool TMemDataView::GetFiltered() const {
  // Compares the count from the last EnumerateIDs walk with the source's size: 10 records with 3
  // hidden gives 7 < 10, so true. Before any walk the count is 0, so any non-empty source reads as
  // filtered, and a walk that was stopped early also reads as filtered.
  return static_cast<int64_t>(FRowCount) < FSource->GetRecordCount();
}

bool TMemDataView::PassesFilter(TMemRecord* Rec) const {
  if (!FFilter) return true;
  // The filter starts with Continue true and hides the record by clearing it.
  bool Continue = true;
  FFilter(Rec, Continue);
  return Continue;
}

void TMemDataView::EnumerateIDs(const TMemDataEvent& OnEnumerate) {
  // The count is reset on each walk, so GetRowCount reflects only the latest one.
  FRowCount = 0;
  for (TMemRecord* R : FSource->All(-1)) {
    if (!PassesFilter(R)) continue;
    bool Continue = true;
    if (OnEnumerate) OnEnumerate(R, Continue);
    // The record for which the callback cleared Continue is not counted.
    if (!Continue) break;
    ++FRowCount;
  }
}
