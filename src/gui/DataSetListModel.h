// The item model under the data-set grid: one row per record that passed the data view's filter at the
// last rebuild, holding only that record's key (or, without a key, its identity). Every text, check
// state, colour, hint and comparison is asked of the data view when Qt asks for it, so a million rows
// cost a million small keys and nothing else.
#pragma once

#include "dataset/DataView.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>

#include <functional>

#include <cstdint>
#include <vector>

enum TdlCheckState : uint8_t { dlUnchecked = 0, dlChecked = 1, dlMixed = 2 };

class TDataSetListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  // The view's image number of a cell (int).
  static constexpr int ImageIndexRole = Qt::UserRole + 1;

  explicit TDataSetListModel(QObject* Parent = nullptr);
  ~TDataSetListModel() override;

  // Rebuilding. Columns name view columns by number, in grid-column order. LoadRows walks the view and
  // keeps one key per row; the check box of each row follows CheckBoxField (mixed when null).
  void SetDataView(const IMemDataView& View) { FView = View; }
  const IMemDataView& DataView() const { return FView; }
  void SetColumns(std::vector<int32_t> ViewColumns);
  const std::vector<int32_t>& Columns() const { return FColumns; }
  void Clear();
  void LoadRows(int32_t CheckBoxField);
  TMemFieldType IndexType() const { return FIndexType; }
  int32_t IndexField() const { return FIndexField; }

  // Rows and records. RecordOfRow is none for a row whose record left the source; RowOfRecord is -1 for
  // a record without a row.
  int32_t RowCount() const { return static_cast<int32_t>(FOrder.size()); }
  TMemRecord* RecordOfRow(int32_t Row) const;
  int32_t RowOfRecord(const TMemRecord* Rec);

  // Sorts by grid column Column (stable; descending reverses) and then lifts the rows of every
  // always-on-top column with a negative value to the top. Persistent indexes follow their rows.
  void SortRows(int32_t Column, bool Descending);
  void ApplyAlwaysOnTop();

  // Check boxes, by row.
  bool HasCheckBoxes() const { return FHasCheckBoxes; }
  void SetHasCheckBoxes(bool Value);
  TdlCheckState CheckStateOfRow(int32_t Row) const;
  void SetCheckStateOfRow(int32_t Row, TdlCheckState State);
  // Counts of checked and of all rows, for the header box.
  int32_t CheckedCount() const { return FCheckedCount; }

  // Images of cells by the view's image number (none: cells show no images).
  using TImageProvider = std::function<QIcon(int32_t ImageIndex)>;
  void SetImageProvider(TImageProvider Provider) { FImages = std::move(Provider); }

  void SetEditable(bool Value) { FEditable = Value; }
  void SetUseStateColors(bool Value) { FUseStateColors = Value; }
  void SetHeaderHint(const QString& Hint) { FHeaderHint = Hint; }

  // QAbstractItemModel.
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  // The view column of a grid column, -1 beyond the columns.
  int32_t ViewColumnOf(int32_t Column) const;
  // The colour of a record state, invalid for none.
  static QColor StateColor(TMemRecordState State);

signals:
  // A row's box changed (through the user or SetCheckStateOfRow).
  void CheckStateChanged(int Row);

private:
  void ClearRows();
  // Row keys. Slot numbers are positions in the key store (enumeration order); FOrder maps display rows
  // to slots.
  TMemRecord* RecordOfSlot(uint32_t Slot) const;
  void AddKey(TMemRecord* Rec);
  int32_t SlotOfRecord(const TMemRecord* Rec);
  void BuildReverseLookup();
  void SetOrder(std::vector<uint32_t> Order);

  IMemDataView FView;
  std::vector<int32_t> FColumns;
  TMemFieldType FIndexType = mftNone; // the key type rows are stored in; mftNone: record identity
  int32_t FIndexField = -1;
  std::vector<int64_t> FIntKeys;          // Integer, Word, Byte and Int64 keys; identities
  std::vector<AnsiString> FAnsiKeys;      // 8-bit text keys
  std::vector<UnicodeString> FUnicodeKeys; // text keys
  std::vector<TGUID> FGUIDKeys;
  std::vector<uint32_t> FOrder;
  std::vector<int32_t> FRowOfSlot; // inverse of FOrder; empty until needed
  IMemDataSet FReverseLookup;     // key -> slot; made on first use after a rebuild
  std::vector<uint8_t> FChecks;   // TdlCheckState by slot
  int32_t FCheckedCount = 0;
  bool FHasCheckBoxes = false;
  bool FEditable = false;
  bool FUseStateColors = true;
  QString FHeaderHint;
  TImageProvider FImages;
};
