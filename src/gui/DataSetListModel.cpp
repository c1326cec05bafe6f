// Row keys, the reverse lookup from key to row, and the answers the grid's item model gives Qt: texts,
// hints, alignments, check states and cell colours, each computed from the data view on demand.
#include "gui/DataSetListModel.h"

#include "dataset/DataViewSort.h"

#include <QBrush>

#include <algorithm>

namespace {

// This converts UTF-16 text straight into a QString, with no change of encoding.
QString ToQString(const UnicodeString& S) {
  return QString::fromStdU16String(S);
}

// Integer, Word and Byte keys are all read with GetIntFieldC and widened into the int64 key store,
// so most switches treat these three types as one case.
bool IsIntegerKey(TMemFieldType T) {
  return T == mftInteger || T == mftWord || T == mftByte;
}

// Left alignment and any other value fall back to left. Every cell is centred vertically.
Qt::Alignment AlignmentOf(TAlignment A) {
  switch (A) {
  case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
  case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
  default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// These are the field positions in the reverse lookup data set, matching the order of the two
// AddField calls in BuildReverseLookup.
constexpr int32_t LookupKeyField = 0;
constexpr int32_t LookupSlotField = 1;

} // namespace

TDataSetListModel::TDataSetListModel(QObject* Parent) : QAbstractTableModel(Parent) {}

TDataSetListModel::~TDataSetListModel() = default;

// The column count changes, so Qt needs a full reset. The stored rows are kept.
void TDataSetListModel::SetColumns(std::vector<int32_t> ViewColumns) {
  beginResetModel();
  FColumns = std::move(ViewColumns);
  endResetModel();
}

// This emits no model signals, so callers must wrap it in begin/endResetModel. Dropping
// FReverseLookup makes the next SlotOfRecord rebuild it from the new keys.
void TDataSetListModel::ClearRows() {
  FIntKeys.clear();
  FAnsiKeys.clear();
  FUnicodeKeys.clear();
  FGUIDKeys.clear();
  FOrder.clear();
  FRowOfSlot.clear();
  FChecks.clear();
  FCheckedCount = 0;
  FReverseLookup.Reset();
}

void TDataSetListModel::Clear() {
  beginResetModel();
  ClearRows();
  endResetModel();
}

// Keys are appended, so a record's slot is its position in enumeration order. With no usable key
// type, the record pointer itself is stored as an int64 identity.
void TDataSetListModel::AddKey(TMemRecord* Rec) {
  switch (FIndexType) {
  case mftInteger:
  case mftWord:
  case mftByte: FIntKeys.push_back(Rec->GetIntFieldC(FIndexField)); break;
  case mftInt64: FIntKeys.push_back(Rec->GetInt64Field(FIndexField)); break;
  case mftAnsiString: FAnsiKeys.push_back(Rec->GetAnsiStringField(FIndexField)); break;
  case mftUnicodeString: FUnicodeKeys.push_back(Rec->GetUnicodeStringField(FIndexField)); break;
  case mftGUID: FGUIDKeys.push_back(Rec->GetGUIDField(FIndexField)); break;
  default: FIntKeys.push_back(static_cast<int64_t>(reinterpret_cast<intptr_t>(Rec))); break;
  }
}

// The key type is chosen again on every load. Rows are only read when columns are set; with no
// columns the grid stays empty. The reserve uses the data set's record count, which is an upper
// guess when the view filters.
void TDataSetListModel::LoadRows(int32_t CheckBoxField) {
  beginResetModel();
  ClearRows();
  FHasCheckBoxes = CheckBoxField >= 0;
  FIndexType = mftNone;
  FIndexField = -1;
  if (FView) {
    // Keys of floating or Boolean type name no record through the view; such rows keep identities.
    const TMemFieldType T = FView->GetIndexType();
    if (IsIntegerKey(T) || T == mftInt64 || T == mftAnsiString || T == mftUnicodeString || T == mftGUID) {
      FIndexType = T;
      FIndexField = FView->GetIndexField();
    }
    if (!FColumns.empty()) {
      // The max with 0 keeps a negative count from turning into a huge size_t reserve.
      const size_t Expected = static_cast<size_t>(std::max(0, FView->GetDataSet()->GetRecordCount()));
      if (FIndexType == mftAnsiString) FAnsiKeys.reserve(Expected);
      else if (FIndexType == mftUnicodeString) FUnicodeKeys.reserve(Expected);
      else if (FIndexType == mftGUID) FGUIDKeys.reserve(Expected);
      else FIntKeys.reserve(Expected);
      FOrder.reserve(Expected);
      try {
        FView->EnumerateIDs([&](TMemRecord* Rec, bool&) {
          AddKey(Rec);
          if (FHasCheckBoxes) {
            // A null check-box field shows as mixed; otherwise the Boolean value decides between
            // checked and unchecked.
            const TdlCheckState S = Rec->GetNull(CheckBoxField) ? dlMixed
                                    : Rec->GetBoolFieldC(CheckBoxField) ? dlChecked
                                                                        : dlUnchecked;
            FChecks.push_back(S);
            FCheckedCount += S == dlChecked;
          }
          // The display order starts as the identity, so row N shows slot N until a sort or lift
          // reorders it.
          FOrder.push_back(static_cast<uint32_t>(FOrder.size()));
        });
      } catch (...) {
        // A failing filter or key leaves an empty grid, never a model stuck inside its reset.
        ClearRows();
        // endResetModel must still balance the beginResetModel above before the exception travels
        // on.
        endResetModel();
        throw;
      }
    }
  }
  endResetModel();
}

// Keyed rows are looked up in the view on every call, so a record that left the view yields
// whatever GetRecord returns for a missing key. In identity mode the stored int64 is cast back to
// the pointer.
TMemRecord* TDataSetListModel::RecordOfSlot(uint32_t Slot) const {
  switch (FIndexType) {
  case mftInteger:
  case mftWord:
  case mftByte: return FView->GetRecord(static_cast<int32_t>(FIntKeys[Slot]));
  case mftInt64: return FView->GetRecord(FIntKeys[Slot]);
  case mftAnsiString: return FView->GetRecord(AnsiStringView(FAnsiKeys[Slot]));
  case mftUnicodeString: return FView->GetRecord(UnicodeStringView(FUnicodeKeys[Slot]));
  case mftGUID: return FView->GetRecord(FGUIDKeys[Slot]);
  default: return reinterpret_cast<TMemRecord*>(static_cast<intptr_t>(FIntKeys[Slot]));
  }
}

// A row is first mapped to its slot through FOrder. Rows outside 0 to RowCount()-1, or a model
// with no view, give null.
TMemRecord* TDataSetListModel::RecordOfRow(int32_t Row) const {
  if (!FView || Row < 0 || Row >= RowCount()) return nullptr;
  return RecordOfSlot(FOrder[static_cast<size_t>(Row)]);
}

// Word and Byte keys are folded into Integer, and pointer identities are stored as Int64. The
// second field holds the slot number, not a display row. The unique unordered index is what
// ByInteger and the other By calls use as index 0.
void TDataSetListModel::BuildReverseLookup() {
  TMemFieldType T = FIndexType;
  if (IsIntegerKey(T)) T = mftInteger;
  else if (T == mftNone) T = mftInt64; // record identities
  FReverseLookup = CreateDataSet(u"ReverseLookup", 0);
  FReverseLookup->AddField(T, u"ID");
  FReverseLookup->AddField(mftInteger, u"Row");
  FReverseLookup->AddIndex(LookupKeyField, mitUnorderedUnique);
  for (uint32_t Slot = 0; Slot < FOrder.size(); ++Slot) {
    TMemRecord* R = FReverseLookup->AddRecord();
    switch (T) {
    case mftInteger: R->SetIntField(LookupKeyField, static_cast<int32_t>(FIntKeys[Slot])); break;
    case mftInt64: R->SetInt64Field(LookupKeyField, FIntKeys[Slot]); break;
    case mftAnsiString: R->SetAnsiStringField(LookupKeyField, FAnsiKeys[Slot]); break;
    case mftUnicodeString: R->SetUnicodeStringField(LookupKeyField, FUnicodeKeys[Slot]); break;
    default: R->SetGUIDField(LookupKeyField, FGUIDKeys[Slot]); break;
    }
    R->SetIntField(LookupSlotField, static_cast<int32_t>(Slot));
  }
}

// A null record or an empty model gives -1. In keyed mode, a record from another data set also
// gives -1. Identity mode skips that data set check, since only the pointer is compared. The key
// is read from the record's own field and looked up in the slot table, which is built on first
// use.
int32_t TDataSetListModel::SlotOfRecord(const TMemRecord* Rec) {
  if (!Rec || FOrder.empty()) return -1;
  if (FIndexType != mftNone && Rec->Dataset() != FView->GetDataSet().Get()) return -1;
  if (!FReverseLookup) BuildReverseLookup();
  TMemDataSet& L = *FReverseLookup;
  const TMemRecord* E = nullptr;
  switch (FIndexType) {
  case mftInteger:
  case mftWord:
  case mftByte: E = L.ByInteger(0, Rec->GetIntFieldC(FIndexField)); break;
  case mftInt64: E = L.ByInt64(0, Rec->GetInt64Field(FIndexField)); break;
  case mftAnsiString: E = L.ByAnsiString(0, Rec->GetAnsiStringField(FIndexField)); break;
  case mftUnicodeString: E = L.ByUnicodeString(0, Rec->GetUnicodeStringField(FIndexField)); break;
  case mftGUID: E = L.ByGUID(0, Rec->GetGUIDField(FIndexField)); break;
  default: E = L.ByInt64(0, static_cast<int64_t>(reinterpret_cast<intptr_t>(Rec))); break;
  }
  return E ? E->GetIntField(LookupSlotField) : -1;
}

int32_t TDataSetListModel::RowOfRecord(const TMemRecord* Rec) {
  const int32_t Slot = SlotOfRecord(Rec);
  if (Slot < 0) return -1;
  // FRowOfSlot is rebuilt whenever its size disagrees with FOrder, which is always true after a
  // load, since ClearRows empties it. For example, FOrder {2,0,1} gives FRowOfSlot {1,2,0}.
  if (FRowOfSlot.size() != FOrder.size()) {
    FRowOfSlot.assign(FOrder.size(), -1);
    for (size_t Row = 0; Row < FOrder.size(); ++Row) FRowOfSlot[FOrder[Row]] = static_cast<int32_t>(Row);
  }
  return FRowOfSlot[static_cast<size_t>(Slot)];
}

// Order must be a permutation of every slot. Each persistent index is moved by taking its old row
// to a slot through the old FOrder, then to a new row through NewRowOfSlot. That is why FOrder is
// only replaced after the list is built.
void TDataSetListModel::SetOrder(std::vector<uint32_t> Order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int32_t> NewRowOfSlot(Order.size());
  for (size_t Row = 0; Row < Order.size(); ++Row) NewRowOfSlot[Order[Row]] = static_cast<int32_t>(Row);
  const QModelIndexList Old = persistentIndexList();
  QModelIndexList New;
  New.reserve(Old.size());
  for (const QModelIndex& I : Old)
    New.append(index(NewRowOfSlot[FOrder[static_cast<size_t>(I.row())]], I.column()));
  FOrder = std::move(Order);
  FRowOfSlot = std::move(NewRowOfSlot);
  changePersistentIndexList(Old, New);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TDataSetListModel::SortRows(int32_t Column, bool Descending) {
  const int32_t ViewColumn = ViewColumnOf(Column);
  if (!FView || ViewColumn < 0 || FOrder.empty()) return;
  // The sort rows carry each slot's current display row, so the inverse map has to be current
  // here.
  if (FRowOfSlot.size() != FOrder.size()) {
    FRowOfSlot.assign(FOrder.size(), -1);
    for (size_t Row = 0; Row < FOrder.size(); ++Row) FRowOfSlot[FOrder[Row]] = static_cast<int32_t>(Row);
  }
  // Slots in key order walk the key index and the records in the order they were enumerated, which is
  // far kinder to the caches than the display order after an earlier sort.
  std::vector<TDataViewSortRow> Rows(FOrder.size());
  for (uint32_t Slot = 0; Slot < FOrder.size(); ++Slot)
    Rows[Slot] = {RecordOfSlot(Slot), static_cast<uint32_t>(FRowOfSlot[Slot])};
  const std::vector<uint32_t> Positions = SortRowsByViewColumn(*FView, ViewColumn, Descending, Rows);
  std::vector<uint32_t> Order(Positions.size());
  // Each position returned is read as a current display row and mapped through the old FOrder to
  // its slot. This keeps Order a permutation of slots.
  for (size_t Row = 0; Row < Positions.size(); ++Row) Order[Row] = FOrder[Positions[Row]];
  SetOrder(std::move(Order));
}

// Columns are handled in view order, and each later column lifts its rows above those of earlier
// ones. For example, rows a(-1), b(3), c(-2) become c, a, b. A row whose record is missing never
// counts as negative.
void TDataSetListModel::ApplyAlwaysOnTop() {
  if (!FView) return;
  for (int32_t C = 0; C < FView->GetColumnCount(); ++C) {
    TMemViewColumn* V = FView->GetColumn(C);
    if (!V->Flags.Contains(cfAlwaysOnTop) || V->GetFieldIndex() < 0) continue;
    // Each negative row in turn moves to the very top, so the lifted rows end in reverse order.
    std::vector<uint32_t> Lifted, Rest;
    for (uint32_t Slot : FOrder) {
      TMemRecord* R = RecordOfSlot(Slot);
      (R && R->GetIntField(V->GetFieldIndex()) < 0 ? Lifted : Rest).push_back(Slot);
    }
    if (Lifted.empty()) continue;
    std::reverse(Lifted.begin(), Lifted.end());
    Lifted.insert(Lifted.end(), Rest.begin(), Rest.end());
    SetOrder(std::move(Lifted));
  }
}

// When boxes are switched on and the stored states do not cover every row, every row starts
// unchecked. Only column 0 is reported changed, because that is the only column with a box.
void TDataSetListModel::SetHasCheckBoxes(bool Value) {
  if (FHasCheckBoxes == Value) return;
  FHasCheckBoxes = Value;
  if (Value && FChecks.size() != FOrder.size()) FChecks.assign(FOrder.size(), dlUnchecked);
  if (!FOrder.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::CheckStateRole});
}

// States are stored by slot, so a row's box follows its record through sorts. The state reads as
// unchecked when boxes are off or the row is out of range.
TdlCheckState TDataSetListModel::CheckStateOfRow(int32_t Row) const {
  if (!FHasCheckBoxes || Row < 0 || Row >= RowCount()) return dlUnchecked;
  return static_cast<TdlCheckState>(FChecks[FOrder[static_cast<size_t>(Row)]]);
}

void TDataSetListModel::SetCheckStateOfRow(int32_t Row, TdlCheckState State) {
  if (!FHasCheckBoxes || Row < 0 || Row >= RowCount()) return;
  uint8_t& S = FChecks[FOrder[static_cast<size_t>(Row)]];
  // The count changes by the difference of the two tests. Checked to unchecked gives 0 - 1 = -1,
  // and checked to checked gives 0.
  FCheckedCount += (State == dlChecked) - (S == dlChecked);
  S = State;
  const QModelIndex I = index(Row, 0);
  emit dataChanged(I, I, {Qt::CheckStateRole});
  emit CheckStateChanged(Row);
}

// Negative columns and columns past the end both give -1, which callers treat as "no cell".
int32_t TDataSetListModel::ViewColumnOf(int32_t Column) const {
  return Column >= 0 && static_cast<size_t>(Column) < FColumns.size() ? FColumns[static_cast<size_t>(Column)] : -1;
}

QColor TDataSetListModel::StateColor(TMemRecordState State) {
  switch (State) {
  case mrsChanged: return QColor(255, 255, 176);
  case mrsSaved: return QColor(176, 255, 176);
  case mrsConflict: return QColor(255, 128, 128);
  case mrsAdded: return QColor(176, 176, 255);
  case mrsDeleted: return QColor(255, 176, 176);
  // Any other state, including none, gives an invalid colour, and data then adds no state
  // background.
  default: return QColor();
  }
}

// The model is a flat table: any valid parent has no children.
int TDataSetListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : RowCount();
}

int TDataSetListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataSetListModel::data(const QModelIndex& Index, int Role) const {
  if (!FView || !Index.isValid()) return {};
  const int32_t ViewColumn = ViewColumnOf(Index.column());
  if (ViewColumn < 0) return {};
  try {
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      // Display and edit roles share one string, so an editor opens with the text as shown.
      return ToQString(FView->GetDisplayString(RecordOfRow(Index.row()), ViewColumn));
    case Qt::ToolTipRole: {
      const QString Hint = ToQString(FView->GetHintString(RecordOfRow(Index.row()), ViewColumn));
      // An empty hint returns a null variant, so Qt shows no tooltip at all.
      return Hint.isEmpty() ? QVariant() : QVariant(Hint);
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(AlignmentOf(FView->GetColumn(ViewColumn)->Alignment));
    case Qt::CheckStateRole:
      // Only column 0 carries a box; every other column returns nothing for this role.
      if (!FHasCheckBoxes || Index.column() != 0) return {};
      switch (CheckStateOfRow(Index.row())) {
      case dlChecked: return Qt::Checked;
      case dlMixed: return Qt::PartiallyChecked;
      default: return Qt::Unchecked;
      }
    case Qt::BackgroundRole: {
      TMemRecord* Rec = RecordOfRow(Index.row());
      TColor Color = clNone;
      if (FUseStateColors && Rec) {
        const QColor S = StateColor(FView->GetRecordState(Rec));
        if (S.isValid()) Color = RGBColor(static_cast<uint8_t>(S.red()), static_cast<uint8_t>(S.green()),
                                          static_cast<uint8_t>(S.blue()));
      }
      // The state colour, or clNone, is passed as the default, and the view may keep or replace
      // it. clNone in the end means no brush, so the stripes show through.
      Color = FView->GetCellBackground(Rec, ViewColumn, Color);
      if (Color == clNone) return {};
      return QBrush(QColor(ColorRed(Color), ColorGreen(Color), ColorBlue(Color)));
    }
    case ImageIndexRole: return FView->GetImageIndex(RecordOfRow(Index.row()), ViewColumn);
    case Qt::DecorationRole: {
      if (!FImages) return {};
      const int32_t Image = FView->GetImageIndex(RecordOfRow(Index.row()), ViewColumn);
      // Decoration needs both an image provider and an image number of 0 or more.
      return Image >= 0 ? QVariant(FImages(Image)) : QVariant();
    }
    default: return {};
    }
  } catch (const std::exception& E) {
    // Painting cannot carry an exception through Qt; the cell shows what went wrong instead.
    return Role == Qt::DisplayRole ? QVariant(QString::fromUtf8(E.what())) : QVariant();
  }
}

bool TDataSetListModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!FView || !Index.isValid()) return false;
  // Check boxes are accepted even when editing is off, since checking a row is not an edit of the
  // record.
  if (Role == Qt::CheckStateRole && FHasCheckBoxes && Index.column() == 0) {
    const auto S = static_cast<Qt::CheckState>(Value.toInt());
    SetCheckStateOfRow(Index.row(), S == Qt::Checked ? dlChecked : S == Qt::PartiallyChecked ? dlMixed : dlUnchecked);
    return true;
  }
  if (Role != Qt::EditRole || !FEditable) return false;
  TMemRecord* Rec = RecordOfRow(Index.row());
  const int32_t ViewColumn = ViewColumnOf(Index.column());
  if (!Rec || ViewColumn < 0 || !FView->GetColumn(ViewColumn)->Flags.Contains(cfEditable)) return false;
  FView->SetEditString(Rec, ViewColumn, Value.toString().toStdU16String());
  // The whole row, from column 0 to the last column, is reported changed after the edit is written
  // back through the view.
  emit dataChanged(index(Index.row(), 0), index(Index.row(), columnCount() - 1));
  return true;
}

Qt::ItemFlags TDataSetListModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  // Every valid cell can be selected and dragged. A cell becomes editable only when both the model
  // and its view column allow it.
  Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
  if (FHasCheckBoxes && Index.column() == 0) F |= Qt::ItemIsUserCheckable;
  const int32_t ViewColumn = ViewColumnOf(Index.column());
  if (FEditable && FView && ViewColumn >= 0 && FView->GetColumn(ViewColumn)->Flags.Contains(cfEditable))
    F |= Qt::ItemIsEditable;
  return F;
}

QVariant TDataSetListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  // The vertical header gets nothing, and every horizontal section shows the same hint.
  if (Orientation != Qt::Horizontal || !FView) return {};
  const int32_t ViewColumn = ViewColumnOf(Section);
  if (ViewColumn < 0) return {};
  switch (Role) {
  case Qt::DisplayRole: return ToQString(FView->GetColumn(ViewColumn)->DisplayName);
  case Qt::ToolTipRole: return FHeaderHint.isEmpty() ? QVariant() : QVariant(FHeaderHint);
  case Qt::TextAlignmentRole: return QVariant::fromValue(AlignmentOf(FView->GetColumn(ViewColumn)->Alignment));
  default: return {};
  }
}
