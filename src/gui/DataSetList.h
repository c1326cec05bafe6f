// The data-set grid: the system's list control, a QTreeView over TDataSetListModel. It shows the rows
// of one data view in the view's columns, sorts stably by header clicks, binds a check box per row
// (with a mixed state) and optionally one in the header, colours rows by stripes and record states,
// offers a header menu to show and hide columns, reports focus changes after a delay, and edits cells
// in place with the view's text conversion.
#pragma once

#include "gui/DataSetListModel.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <vector>

class QMenu;
class TDataSetListHeader;

class TDataSetList;
using TDataSetListEvent = std::function<void(TDataSetList* Sender, TMemRecord* Rec)>;
using TColorArray = std::vector<TColor>;

// Caption lookup of the grid helpers; the identity until the program installs its translations.
using TGuiTranslateFunction = std::function<UnicodeString(UnicodeStringView Key)>;
void SetDataSetListTranslator(TGuiTranslateFunction Translate);
UnicodeString DataSetListTranslate(UnicodeStringView Key);

class TDataSetList : public QTreeView {
  Q_OBJECT

public:
  explicit TDataSetList(QWidget* Owner = nullptr);
  ~TDataSetList() override;

  // Rebuilds the rows from the view (and the columns with NewCols) and selects SelectRecord, or the
  // record focused before. Raises "Cannot update view while updating!" when called during a rebuild.
  void UpdateView(TMemRecord* SelectRecord = nullptr, bool NewCols = false);
  void UpdateView(int32_t SelectID);
  void UpdateView(int64_t SelectID);
  void UpdateView(AnsiStringView SelectID);
  void UpdateView(const TGUID& SelectID);

  const IMemDataView& DataView() const { return FDataView; }
  void SetDataView(const IMemDataView& View);

  // Rows are row numbers in display order; -1 is none.
  int32_t GetNodeByRecord(const TMemRecord* Rec);
  TMemRecord* GetRecordFromNode(int32_t Row) const { return FModel->RecordOfRow(Row); }
  TMemRecord* FocusedLine() const;
  int32_t RowCount() const { return FModel->RowCount(); }
  TDataSetListModel* Model() const { return FModel; }

  std::vector<int32_t> GetVisibleColumnIndexes() const;
  // The grid column showing view column C, -1 for none.
  int32_t GetColumnByViewColumn(int32_t C) const;

  // Records of all rows in display order, of the selected rows, of the rows whose box is checked;
  // none for a row whose record left the source.
  std::vector<TMemRecord*> AllNodes() const;
  std::vector<TMemRecord*> SelectedNodes() const;
  std::vector<TMemRecord*> CheckedNodes() const;

  bool SelectFirst();
  bool SelectNext();
  bool SelectLast();
  bool SelectPrevious();
  void ForceOnChange();

  void SetStripeColors(const TColorArray& Colors, TColor LineColor = clNone);
  TdlCheckState GetIsChecked(const TMemRecord* Rec);
  void SetIsChecked(const TMemRecord* Rec, TdlCheckState State);

  // "A" and per grid column five digits of width, three of position and "1"/"0" for visible.
  QString HeaderState() const;
  void SetHeaderState(const QString& State);

  int ChangeDelay() const { return FChangeTimer.interval(); }
  void SetChangeDelay(int Milliseconds) { FChangeTimer.setInterval(std::max(0, Milliseconds)); }
  int32_t CheckBoxField() const { return FCheckBoxFieldIndex; }
  void SetCheckBoxField(int32_t Field);
  bool CheckBoxInHeader() const { return FCheckBoxInHeader; }
  void SetCheckBoxInHeader(bool Value);
  TdlCheckState HeaderCheckState() const { return FHeaderCheckState; }
  bool ColumnToBack() const { return FColumnToBack; }
  void SetColumnToBack(bool Value) { FColumnToBack = Value; }
  // Starts the in-place editor on the focused cell; false when the cell cannot be edited.
  bool EditFocusedCell();
  bool Editable() const { return FEditable; }
  void SetEditable(bool Value);
  bool EditOnDblClick() const { return FEditOnDblClick; }
  void SetEditOnDblClick(bool Value) { FEditOnDblClick = Value; }
  bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
  void SetMultiSelect(bool Value);
  bool UseStateColors() const { return FUseStateColors; }
  void SetUseStateColors(bool Value);
  bool SelectedIntoView() const { return FSelectedIntoView; }
  void SetSelectedIntoView(bool Value) { FSelectedIntoView = Value; }
  const QString& HeaderHint() const { return FHeaderHint; }
  void SetHeaderHint(const QString& Hint);
  int HeaderHeight() const;
  void SetHeaderHeight(int Height);
  void SetRowHeight(int Height);
  int RowHeight() const { return FRowHeight; }
  bool ShowHeader() const;
  void SetShowHeader(bool Value);
  TMemRecord* PreFocusChangeRecord() const { return FPreFocusChangeRecord; }
  // The current sort: grid column (-1 none) and direction.
  int32_t SortColumn() const { return FSortColumn; }
  bool SortDescending() const { return FSortDescending; }
  // A header click on grid column Column, as the left mouse button gives it.
  void HeaderClick(int32_t Column);
  QMenu* ColumnMenu() const { return FPopupMenu; }

  TDataSetListEvent OnChange, OnClick, OnRightClick, OnDblClick, OnChecked;
  // Errors of in-place edits (a range error, a duplicate key); shows a message box unless replaced.
  std::function<void(const QString& Message)> OnEditError;

protected:
  void drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  void keyPressEvent(QKeyEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
  void selectionChanged(const QItemSelection& Selected, const QItemSelection& Deselected) override;

private:
  friend class TDataSetListDelegate;
  friend class TDataSetListHeader;

  void FocusChanged();
  void ChangeHandler();
  void SortAndLift();
  void SelectRow(int32_t Row);
  void RowCheckChanged(int Row);
  void UpdateHeaderCheckState();
  void HeaderBoxClicked();
  void ColumnMenuTriggered(QAction* Action);
  void CommitEdit(int32_t Row, int32_t Column, const QString& Text);
  bool CanEdit(const QModelIndex& Index) const;
  TMemViewColumn* ViewColumnOfGridColumn(int32_t Column) const;

  QTimer FChangeTimer;
  bool FColumnToBack = true;
  bool FChanging = false;
  bool FClickPending = false;
  bool FDblClickPending = false;
  IMemDataView FDataView;
  QMenu* FPopupMenu = nullptr;
  bool FEditable = false;
  bool FEditOnDblClick = false;
  QString FHeaderHint;
  TMemRecord* FPreFocusChangeRecord = nullptr;
  int32_t FCheckBoxFieldIndex = -1;
  TColorArray FStripeColor;
  TColor FLineColor = clNone;
  bool FUseStateColors = true;
  bool FCheckBoxInHeader = false;
  bool FSelectedIntoView = false;
  TdlCheckState FHeaderCheckState = dlUnchecked;
  int32_t FSortColumn = -1;
  bool FSortDescending = false;
  int FRowHeight = 0; // 0: the style's height
  // The first text of an editor started by a key (none: the cell's edit text).
  bool FStartedByKey = false;
  QString FFirstText;
  QPointer<QLineEdit> FKeyEditor; // the editor a key started, until its caret is placed
  std::vector<int> FColumnWidths; // by grid column, kept while a column is hidden
  TDataSetListModel* FModel;
  TDataSetListHeader* FHeader;
};

// The standard grid of a page, filling Panel: Arial 10, rows and header 26 pixels high, header font
// Arial 8, the translated right-button hint on the header, no frame, no state colours, and white and
// light grey stripes.
TDataSetList* CreateDataSetList(const IMemDataView& View, QWidget* Panel, QWidget* Owner = nullptr);

// A page showing a grid over a 100,000-row sample data set with every kind of column (check boxes,
// cents, dates, enumerations, an editable column, state colours), for the gallery.
QWidget* CreateGridDemoPage(QWidget* Parent);
