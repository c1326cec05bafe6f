// Data views: what a table shows, without any control. A view holds an ordered list of columns (which
// field, how it is formatted, captions, widths, flags and events), a row filter, the conversions of
// values into display, hint and edit texts and of edited text back into values, and a change state per
// record kept in a small "RecordStates" data set. The data-set grid of the desktop program shows a view;
// the view itself is usable (and tested) without Qt.
#pragma once

#include "base/Set.h"
#include "dataset/Locales.h"
#include "dataset/MemDataSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMemViewColumn;
class TMemDataView;
using IMemDataView = TCountedPtr<TMemDataView>;

// Colours as the grid exchanges them with pages: red in the low byte, then green, then blue.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor RGBColor(uint8_t R, uint8_t G, uint8_t B) {
  return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}
constexpr uint8_t ColorRed(TColor C) { return static_cast<uint8_t>(C & 0xFF); }
constexpr uint8_t ColorGreen(TColor C) { return static_cast<uint8_t>((C >> 8) & 0xFF); }
constexpr uint8_t ColorBlue(TColor C) { return static_cast<uint8_t>((C >> 16) & 0xFF); }

// A cell rectangle in pixels, for owner drawing.
struct TCellRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

enum TAlignment : uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

enum TMemViewColumnFlag : uint8_t {
  cfInvisible = 0,
  cfHidden = 1,
  cfUnsortable = 2,
  cfDefaultDescending = 3,
  cfLookup = 4,
  cfHideZeroValues = 5,
  cfIsDateTime = 6,
  cfIsDateTimeUTC = 7,
  cfIsIdentifier = 8,
  cfEditable = 9,
  cfFixed = 10,
  cfAlwaysOnTop = 11,
  cfDefaultSorted = 12,
  cfAutoSize = 13,
  cfIsSystemTime = 14,
  cfIsSystemTimeUTC = 15,
  cfShowDataAsHint = 16,
  cfValueInCents = 17,
  cfFormatFloat = 18,
  cfAnsiStringIsUTF8 = 19,
  cfSortOnValue = 20,
  cfNaturalCompare = 21,
};
inline constexpr int32_t MemViewColumnFlagCount = 22;
using TMemViewColumnFlags = TSet<TMemViewColumnFlag>;

// The flag's name without its "cf" prefix ("Invisible").
const char* MemViewColumnFlagName(TMemViewColumnFlag F);
// Names of the set flags in bit order joined by ", ".
UnicodeString MemViewColumnFlagsToString(TMemViewColumnFlags Flags);
// Words of letters, digits and "_" separated by spaces, "," or ";"; each word with "cf" in front must
// name a flag. Raises EDatasetException "Unknown character in set string" or "Unknown name in set [cf..]".
TMemViewColumnFlags MemViewColumnFlagsFromString(UnicodeStringView Text);

enum TMemRecordState : uint8_t {
  mrsUnknown = 0,
  mrsUnchanged = 1,
  mrsChanged = 2,
  mrsSaved = 3,
  mrsConflict = 4,
  mrsAdded = 5,
  mrsDeleted = 6,
};
using TMemRecordStates = TSet<TMemRecordState>;

enum TMemDataViewOption : uint8_t { mvoUseNoIndex = 0 };
using TMemDataViewOptions = TSet<TMemDataViewOption>;

// Column events. Canvas is whatever the drawing control passes (the Qt grid passes its QPainter*).
using TMemDisplayStringEvent = std::function<void(TMemViewColumn* Sender, TMemRecord* Rec, UnicodeString& DisplayString)>;
using TMemDisplayImageEvent = std::function<void(TMemViewColumn* Sender, TMemRecord* Rec, int32_t& ImageIndex)>;
using TMemCellBackground = std::function<void(TMemViewColumn* Sender, TMemRecord* Rec, TColor& Color)>;
using TMemCellOwnerDraw = std::function<void(TMemViewColumn* Sender, TMemRecord* Rec, void* Canvas, const TCellRect& Rect)>;
using TMemViewClickEvent = std::function<void(TMemViewColumn* Sender, TMemRecord* Rec)>;
// (Rec, in/out Continue): clearing Continue hides the record.
using TMemViewFilterEvent = std::function<void(TMemRecord* Rec, bool& Continue)>;
using TMemViewEditEvent = std::function<void(TMemRecord* Rec, int32_t Column)>;
// (Rec, in/out Continue): clearing Continue stops the walk.
using TMemDataEvent = std::function<void(TMemRecord* Rec, bool& Continue)>;

// One entry of GetEnumerationStrings: the text shown and the enumeration record behind it.
struct TMemEnumerationString {
  UnicodeString Text;
  TMemRecord* Rec = nullptr;
};
using TMemEnumerationStrings = std::vector<TMemEnumerationString>;

class TMemViewColumn {
public:
  TMemViewColumn();
  TMemViewColumn(const TMemViewColumn&) = delete;
  TMemViewColumn& operator=(const TMemViewColumn&) = delete;

  // Chainable set-up after AddColumn.
  TMemViewColumn* Initialize(UnicodeStringView DisplayName, int32_t FieldIndex, int32_t ColumnWidth,
                             TMemViewColumnFlags Flags = {}, TAlignment Alignment = taLeftJustify,
                             int32_t ImageFieldIndex = -1, int32_t ImageIndexOffset = 0,
                             int32_t ImageIndexDefault = -1, UnicodeStringView FormatString = {});
  TMemViewColumn* Initialize(UnicodeStringView DisplayName, int32_t FieldIndex, int32_t ColumnWidth,
                             UnicodeStringView FlagsAsString, TAlignment Alignment = taLeftJustify,
                             int32_t ImageFieldIndex = -1, int32_t ImageIndexOffset = 0,
                             int32_t ImageIndexDefault = -1, UnicodeStringView FormatString = {});
  TMemViewColumn* SetEnumDataset(const IMemDataSet& Values, int32_t ValuesDisplayField, int32_t ValuesIndex);

  bool IsEqual(const TMemViewColumn* Other) const;
  // False when S or EnumValues is missing; otherwise S receives the display field of each enumeration
  // record (in record order) that OnEnumFilter does not refuse.
  bool GetEnumerationStrings(TMemEnumerationStrings* S) const;
  void AddCoalesceFieldIndex(int32_t AFieldIndex) { FFieldIndexes.push_back(AFieldIndex); }
  const std::vector<int32_t>& CoalesceFieldIndexes() const { return FFieldIndexes; }

  // The conversions the view applies for this column (Rec is never none here).
  UnicodeString DisplayString(TMemRecord* Rec);
  UnicodeString HintString(TMemRecord* Rec);
  int32_t ImageIndex(TMemRecord* Rec);
  // One field of Rec by the value rules, with or without the enumeration step; empty when null.
  UnicodeString FormatValue(const TMemRecord* Rec, int32_t Field, bool UseEnum = true) const;

  // Properties.
  UnicodeString DisplayName;
  UnicodeString TableName;
  UnicodeString FieldName;
  UnicodeString FormatString;
  int32_t HintFieldIndex = -1;
  int32_t ImageFieldIndex = -1;
  int32_t ColumnWidth = 75;
  TMemViewColumnFlags Flags;
  int32_t Tag = 0;
  TAlignment Alignment = taLeftJustify;
  int32_t ImageIndexDefault = -1;
  int32_t ImageIndexOffset = 0;
  int32_t MaxLength = 0;
  TMemDisplayStringEvent OnGetDisplayString;
  TMemDisplayImageEvent OnGetImageIndex;
  TMemCellBackground OnGetCellBackground;
  TMemCellOwnerDraw OnGetCellOwnerDraw;
  TMemViewClickEvent OnCellDblClick;
  TMemDisplayStringEvent OnFixedHint;
  TMemViewFilterEvent OnEnumFilter;

  int32_t GetFieldIndex() const { return FFieldIndexes.empty() ? -1 : FFieldIndexes.front(); }
  void SetFieldIndex(int32_t Value);
  const AnsiString& GetLocale() const { return FLocale; }
  // An empty code selects the current locale; an unknown one raises ELocaleException "Unknown locale: ..".
  void SetLocale(AnsiStringView Code);
  // The locale that formats this column's values; none only when no locale list exists.
  TLocale* GetLocaleObj() const { return FLocaleObj; }
  UnicodeString GetFlagsAsString() const { return MemViewColumnFlagsToString(Flags); }
  void SetFlagsAsString(UnicodeStringView Text) { Flags = MemViewColumnFlagsFromString(Text); }
  const IMemDataSet& GetEnumValues() const { return FEnumValues; }
  int32_t GetEnumValueIDIndex() const { return FEnumIDIndex; }
  int32_t GetEnumValueDisplayField() const { return FEnumDisplayField; }

private:
  const TFormatSettings& Settings() const;
  UnicodeString ApplyFormat(const TVarRec& Value) const;
  UnicodeString FormatDateTimeValue(TDateTime Value) const;
  UnicodeString FormatIntegral(int64_t Value) const;
  UnicodeString FormatFloating(double Value, int Digits) const;
  const TMemRecord* FindEnumRecord(const TMemRecord* Rec, int32_t Field, TMemFieldType Type) const;

  AnsiString FLocale;
  TLocale* FLocaleObj = nullptr;
  std::vector<int32_t> FFieldIndexes{-1};
  IMemDataSet FEnumValues;
  int32_t FEnumIDIndex = 0;
  int32_t FEnumDisplayField = 0;
};

class TMemDataView : public TCountedObject {
public:
  // Raises "DataView: No dataset" without a source.
  TMemDataView(const IMemDataSet& ASource, TMemDataViewOptions Options = {});
  ~TMemDataView() override;

  void SetSource(const IMemDataSet& ASource, TMemDataViewOptions Options = {});
  int32_t GetIndexID() const { return FIndexID; }

  TMemViewColumn* AddColumn();
  void AddAllColumns();
  bool IsEqual(const TMemDataView* Other) const;
  bool IsEqual(const IMemDataView& Other) const { return IsEqual(Other.Get()); }
  // Takes ADataset as the source when it carries at least the source's fields with the same types,
  // flags and names; the record states are cleared. False (nothing changed) otherwise.
  bool UpdateDataset(const IMemDataSet& ADataset);

  UnicodeString GetDisplayString(TMemRecord* Rec, int32_t Index);
  UnicodeString GetHintString(TMemRecord* Rec, int32_t Index);
  int32_t GetImageIndex(TMemRecord* Rec, int32_t Index);
  TColor GetCellBackground(TMemRecord* Rec, int32_t Index, TColor Default);
  bool GetCellOwnerDraw(TMemRecord* Rec, int32_t Index, void* Canvas, const TCellRect& Rect);
  UnicodeString GetEditString(TMemRecord* Rec, int32_t Index) { return GetDisplayString(Rec, Index); }
  void SetEditString(TMemRecord* Rec, int32_t Index, UnicodeStringView Text);

  // Records by key; none for another key type or without a key. Word and Byte keys take the Integer form
  // (a value beyond their range raises ERangeError).
  TMemRecord* GetRecord(int32_t ID) const;
  TMemRecord* GetRecord(int64_t ID) const;
  TMemRecord* GetRecord(AnsiStringView ID) const;
  TMemRecord* GetRecord(UnicodeStringView ID) const;
  TMemRecord* GetRecord(const TGUID& ID) const;

  TMemRecordState GetRecordState(int32_t ID) const;
  TMemRecordState GetRecordState(int64_t ID) const;
  TMemRecordState GetRecordState(AnsiStringView ID) const;
  TMemRecordState GetRecordState(UnicodeStringView ID) const;
  TMemRecordState GetRecordState(const TGUID& ID) const;
  TMemRecordState GetRecordState(const TMemRecord* Rec) const;
  void SetRecordState(int32_t ID, TMemRecordState State);
  void SetRecordState(int64_t ID, TMemRecordState State);
  void SetRecordState(AnsiStringView ID, TMemRecordState State);
  void SetRecordState(UnicodeStringView ID, TMemRecordState State);
  void SetRecordState(const TGUID& ID, TMemRecordState State);
  void SetRecordState(const TMemRecord* Rec, TMemRecordState State);
  // The next record after Previous's entry (or from the first entry) whose state is in States.
  TMemRecord* GetRecordByState(const TMemRecord* Previous, TMemRecordStates States) const;
  void ClearRecordStates();
  // The "RecordStates" table (for inspection; entries in the order they were added).
  const IMemDataSet& GetRecordStates() const { return FRecordStates; }

  const TMemViewFilterEvent& GetFilterEvent() const { return FFilter; }
  void SetFilterEvent(TMemViewFilterEvent Event) { FFilter = std::move(Event); }
  const TMemViewEditEvent& GetEditEvent() const { return FEdit; }
  void SetEditEvent(TMemViewEditEvent Event) { FEdit = std::move(Event); }

  int32_t GetColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  const IMemDataSet& GetDataSet() const { return FSource; }
  TMemViewColumn* GetColumn(int32_t Index) const;
  int32_t GetRowCount() const { return static_cast<int32_t>(FRowCount); }
  bool GetFiltered() const;
  TMemFieldType GetIndexType() const { return FIndexFieldType; }
  int32_t GetIndexField() const { return FIndexField; }
  // Walks the source in record order, skipping what the filter hides; counts the rows handed out.
  void EnumerateIDs(const TMemDataEvent& OnEnumerate);
  // Whether the filter lets Rec through (true without a filter).
  bool PassesFilter(TMemRecord* Rec) const;

private:
  TMemViewColumn* CheckedColumn(int32_t Index) const;
  // The state table's key type for the view's key, mftNone when the key keeps no states.
  TMemFieldType StateKeyType() const;
  TMemRecord* FindState(TMemFieldType Type, const void* Key) const;
  TMemRecordState StateOf(TMemFieldType Type, const void* Key) const;
  void StoreState(TMemFieldType Type, const void* Key, TMemRecordState State);
  TMemRecord* SourceByKey(TMemFieldType Type, const void* Key) const;

  IMemDataSet FSource;
  int32_t FIndexID = -1;
  int32_t FIndexField = -1;
  TMemFieldType FIndexFieldType = mftNone;
  uint32_t FRowCount = 0;
  std::vector<std::unique_ptr<TMemViewColumn>> FColumns;
  TMemViewFilterEvent FFilter;
  TMemViewEditEvent FEdit;
  IMemDataSet FRecordStates;
};

IMemDataView CreateDataView(const IMemDataSet& ASource, TMemDataViewOptions Options = {});

// The texts the view uses.
inline constexpr const char* SDataViewNoRecordText = "*NO RECORD*";
