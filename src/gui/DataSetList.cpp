// The data-set grid: rebuilding rows from the data view, header sorting and the always-on-top rule,
// check boxes with the header box, the column menu and layout string, the delayed change report with
// pending clicks, stripes and grid lines, keys that start editing, and the in-place editors.
#include "gui/DataSetList.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Holds the translate function in a function-local static. It stays empty until
// SetDataSetListTranslator is called.
TGuiTranslateFunction& Translator() {
  static TGuiTranslateFunction F;
  return F;
}

QColor ToQColor(TColor C) {
  return QColor(ColorRed(C), ColorGreen(C), ColorBlue(C));
}

// Clears the grid's changing mark and resumes painting however a rebuild ends.
struct TChangingMark {
  // Refers to the grid's FChanging. While it is true, UpdateView throws, and FocusChanged,
  // currentChanged and HeaderBoxClicked do nothing.
  bool& Flag;
  QWidget* Widget;
  TChangingMark(bool& F, QWidget* W) : Flag(F), Widget(W) {
    Flag = true;
    Widget->setUpdatesEnabled(false);
  }
  // Painting is re-enabled before the flag clears, and both also happen when the rebuild throws.
  ~TChangingMark() {
    Widget->setUpdatesEnabled(true);
    Flag = false;
  }
};

} // namespace

void SetDataSetListTranslator(TGuiTranslateFunction Translate) {
  Translator() = std::move(Translate);
}

UnicodeString DataSetListTranslate(UnicodeStringView Key) {
  // With no translator set, the key itself is returned as the text.
  return Translator() ? Translator()(Key) : UnicodeString(Key);
}

// ---- header with the optional check box --------------------------------------------------------------

class TDataSetListHeader : public QHeaderView {
public:
  explicit TDataSetListHeader(TDataSetList* Grid) : QHeaderView(Qt::Horizontal, Grid), FGrid(Grid) {}

  // The header box is a square of the style's indicator width, 4 px in from the section's left
  // edge in viewport coordinates and centred vertically. Example: header 26 px and indicator 13 px
  // gives y = 6.
  QRect BoxRect(int Logical) const {
    const int Size = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int X = sectionViewportPosition(Logical) + 4;
    return QRect(X, (height() - Size) / 2, Size, Size);
  }

protected:
  // Draws the box over the normal section, only in logical section 0 and only when
  // FCheckBoxInHeader is set. A mixed state is drawn as NoChange.
  void paintSection(QPainter* Painter, const QRect& Rect, int Logical) const override {
    QHeaderView::paintSection(Painter, Rect, Logical);
    if (!FGrid->FCheckBoxInHeader || Logical != 0) return;
    Painter->save();
    QStyleOptionButton Box;
    Box.rect = BoxRect(Logical);
    Box.state = QStyle::State_Enabled;
    Box.state |= FGrid->FHeaderCheckState == dlChecked ? QStyle::State_On
                 : FGrid->FHeaderCheckState == dlMixed ? QStyle::State_NoChange
                                                       : QStyle::State_Off;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &Box, Painter, this);
    Painter->restore();
  }

  // A left click inside the box toggles all rows and is not passed on, so it does not also count
  // as a sort click. Any other press is handled normally.
  void mousePressEvent(QMouseEvent* Event) override {
    if (FGrid->FCheckBoxInHeader && Event->button() == Qt::LeftButton &&
        logicalIndexAt(Event->position().toPoint()) == 0 && BoxRect(0).contains(Event->position().toPoint())) {
      FGrid->HeaderBoxClicked();
      return;
    }
    QHeaderView::mousePressEvent(Event);
  }

private:
  TDataSetList* FGrid;
};

// ---- in-place editors -------------------------------------------------------------------------------------

class TDataSetListDelegate : public QStyledItemDelegate {
public:
  explicit TDataSetListDelegate(TDataSetList* Grid) : QStyledItemDelegate(Grid), FGrid(Grid) {}

  // A positive FRowHeight overrides the style's height for every row; SetRowHeight relies on this.
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize S = QStyledItemDelegate::sizeHint(Option, Index);
    if (FGrid->FRowHeight > 0) S.setHeight(FGrid->FRowHeight);
    return S;
  }

  // The view's owner drawing runs over the painted cell, with the painter as its canvas.
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::paint(Painter, Option, Index);
    TMemViewColumn* V = FGrid->ViewColumnOfGridColumn(Index.column());
    if (!V || !V->OnGetCellOwnerDraw) return;
    TMemRecord* Rec = FGrid->FModel->RecordOfRow(Index.row());
    const QRect& R = Option.rect;
    Painter->save();
    // QRect's right() and bottom() are inclusive, so one is added to pass the rectangle with
    // exclusive right and bottom edges.
    FGrid->FDataView->GetCellOwnerDraw(Rec, FGrid->FModel->ViewColumnOf(Index.column()), Painter,
                                       {R.left(), R.top(), R.right() + 1, R.bottom() + 1});
    Painter->restore();
  }

  // Columns with enumeration values get a fixed-choice combo whose items carry their enumeration
  // record. Other columns get a frameless line edit, limited to MaxLength when that is positive.
  // Both get the arrow key filter below.
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& Index) const override {
    TMemViewColumn* V = FGrid->ViewColumnOfGridColumn(Index.column());
    if (!V) return nullptr;
    if (V->GetEnumValues()) {
      auto* Combo = new QComboBox(Parent);
      Combo->setEditable(false);
      Combo->setFrame(false);
      Combo->installEventFilter(const_cast<TDataSetListDelegate*>(this));
      TMemEnumerationStrings Entries;
      V->GetEnumerationStrings(&Entries);
      for (const TMemEnumerationString& E : Entries)
        Combo->addItem(QString::fromStdU16String(E.Text), QVariant::fromValue(static_cast<void*>(E.Rec)));
      return Combo;
    }
    auto* Edit = new QLineEdit(Parent);
    Edit->setFrame(false);
    if (V->MaxLength > 0) Edit->setMaxLength(V->MaxLength);
    Edit->installEventFilter(const_cast<TDataSetListDelegate*>(this));
    return Edit;
  }

  // A combo selects the item whose text exactly matches the cell's edit string, or none (-1). A
  // line edit started by a key gets the typed character instead of the cell text.
  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    TMemRecord* Rec = FGrid->FModel->RecordOfRow(Index.row());
    const int32_t ViewColumn = FGrid->FModel->ViewColumnOf(Index.column());
    const QString Text = QString::fromStdU16String(FGrid->FDataView->GetEditString(Rec, ViewColumn));
    if (auto* Combo = qobject_cast<QComboBox*>(Editor)) {
      Combo->setCurrentIndex(Combo->findText(Text, Qt::MatchExactly));
      return;
    }
    auto* Edit = static_cast<QLineEdit*>(Editor);
    if (FGrid->FStartedByKey) {
      FGrid->FStartedByKey = false;
      Edit->setText(FGrid->FFirstText);
      // Marked modified so the typed character is committed even if nothing else is typed.
      // FKeyEditor lets keyPressEvent move the caret afterwards.
      Edit->setModified(true);
      FGrid->FKeyEditor = Edit;
    } else {
      Edit->setText(Text);
      Edit->selectAll();
    }
  }

  // A combo with no choice commits nothing. Otherwise it commits field 0 of the chosen enumeration
  // record.
  void setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex& Index) const override {
    if (auto* Combo = qobject_cast<QComboBox*>(Editor)) {
      if (Combo->currentIndex() < 0) return;
      auto* E = static_cast<TMemRecord*>(Combo->currentData().value<void*>());
      if (E) FGrid->CommitEdit(Index.row(), Index.column(), QString::fromStdU16String(E->GetUnicodeStringFieldC(0)));
      return;
    }
    auto* Edit = static_cast<QLineEdit*>(Editor);
    // An unmodified line edit writes nothing back, so opening and leaving a cell leaves the data
    // untouched.
    if (Edit->isModified()) FGrid->CommitEdit(Index.row(), Index.column(), Edit->text());
  }

  // Editors are at least 30 px wide; right-aligned columns grow to the left. Example: a cell at x
  // 100 to 119 that is right-aligned gets x 90 to 119. The result is then clipped to the viewport.
  void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QRect R = Option.rect;
    if (R.width() < 30) {
      const TMemViewColumn* V = FGrid->ViewColumnOfGridColumn(Index.column());
      if (V && V->Alignment == taRightJustify) R.setLeft(R.right() - 29);
      else R.setWidth(30);
    }
    const int ClientWidth = FGrid->viewport()->width();
    if (R.right() >= ClientWidth) R.setRight(ClientWidth - 1);
    if (R.left() < 0) R.setLeft(0);
    Editor->setGeometry(R);
  }

protected:
  // Up and Down, and Left at the start or Right at the end of the text, end the edit and then act in
  // the grid, as Tab does.
  bool eventFilter(QObject* Object, QEvent* Event) override {
    auto* Editor = qobject_cast<QWidget*>(Object);
    if (Editor && Event->type() == QEvent::KeyPress) {
      auto* Key = static_cast<QKeyEvent*>(Event);
      bool Leave = false;
      if (auto* Edit = qobject_cast<QLineEdit*>(Object)) {
        Leave = Key->key() == Qt::Key_Up || Key->key() == Qt::Key_Down ||
                (Key->key() == Qt::Key_Left && Edit->cursorPosition() == 0 && !Edit->hasSelectedText()) ||
                (Key->key() == Qt::Key_Right && Edit->cursorPosition() == Edit->text().size() && !Edit->hasSelectedText());
      } else if (qobject_cast<QComboBox*>(Object)) {
        // A list without free text has its caret at both ends.
        Leave = Key->key() == Qt::Key_Left || Key->key() == Qt::Key_Right;
      }
      if (Leave) {
        // Commits and closes first, then reposts the key to the grid, so the grid moves the
        // current cell as if no editor had been open.
        emit commitData(Editor);
        emit closeEditor(Editor, NoHint);
        QCoreApplication::postEvent(FGrid, new QKeyEvent(QEvent::KeyPress, Key->key(), Key->modifiers()));
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(Object, Event);
  }

private:
  TDataSetList* FGrid;
};

// ---- the grid ----------------------------------------------------------------------------------------------

TDataSetList::TDataSetList(QWidget* Owner) : QTreeView(Owner), FModel(new TDataSetListModel(this)) {
  // The custom header is installed before the model is set, so it receives the model's sections.
  FHeader = new TDataSetListHeader(this);
  setHeader(FHeader);
  setModel(FModel);
  setItemDelegate(new TDataSetListDelegate(this));
  FHeader->setSectionsClickable(true);
  FHeader->setSectionsMovable(true);
  FHeader->setSortIndicatorShown(true);
  FHeader->setSortIndicator(-1, Qt::AscendingOrder);
  FHeader->setHighlightSections(false);
  FHeader->setStretchLastSection(false);
  FHeader->setContextMenuPolicy(Qt::CustomContextMenu);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own sorting stays off. Header clicks sort through HeaderClick and the model's SortRows.
  setSortingEnabled(false);
  // Editing starts only from code: typed keys, double click and EditFocusedCell.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setMouseTracking(true);

  // One shot with a 200 ms default. Each focus change restarts it, so quick moves are reported
  // once.
  FChangeTimer.setSingleShot(true);
  FChangeTimer.setInterval(200);
  connect(&FChangeTimer, &QTimer::timeout, this, &TDataSetList::ChangeHandler);
  FPopupMenu = new QMenu(this);
  connect(FPopupMenu, &QMenu::triggered, this, &TDataSetList::ColumnMenuTriggered);
  connect(FHeader, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& P) { FPopupMenu->popup(FHeader->mapToGlobal(P)); });
  connect(FHeader, &QHeaderView::sectionClicked, this, [this](int Logical) { HeaderClick(Logical); });
  // Records only positive widths, so hiding a section (size 0) keeps its last width for
  // ColumnMenuTriggered and HeaderState.
  connect(FHeader, &QHeaderView::sectionResized, this, [this](int Logical, int, int NewSize) {
    if (NewSize > 0 && Logical >= 0 && static_cast<size_t>(Logical) < FColumnWidths.size())
      FColumnWidths[static_cast<size_t>(Logical)] = NewSize;
  });
  connect(FModel, &TDataSetListModel::CheckStateChanged, this, &TDataSetList::RowCheckChanged);
  OnEditError = [this](const QString& Message) { QMessageBox::critical(this, QApplication::applicationName(), Message); };
}

TDataSetList::~TDataSetList() {
  // Stopped first so no ChangeHandler can fire while the grid is being destroyed.
  FChangeTimer.stop();
}

// Maps a grid column to its view column. It returns nullptr when there is no view or the index is
// out of range.
TMemViewColumn* TDataSetList::ViewColumnOfGridColumn(int32_t Column) const {
  const int32_t V = FModel->ViewColumnOf(Column);
  return FDataView && V >= 0 && V < FDataView->GetColumnCount() ? FDataView->GetColumn(V) : nullptr;
}

// Columns are rebuilt unless the new view IsEqual to the old one. An equal view keeps widths,
// order, hidden sections and sort.
void TDataSetList::SetDataView(const IMemDataView& View) {
  const bool Same = FDataView && View && FDataView->IsEqual(View);
  FDataView = View;
  UpdateView(nullptr, !Same);
}

void TDataSetList::UpdateView(TMemRecord* SelectRecord, bool NewCols) {
  // Rebuilding from a handler called during a rebuild is refused, because the model is half-filled
  // at that point.
  if (FChanging) throw Exception(std::string_view("Cannot update view while updating!"));
  FChangeTimer.stop();
  // Due decides whether ChangeHandler runs at the end.
  bool Due = true;
  {
    TMemRecord* const Focused = FocusedLine();
    const bool HadFocus = currentIndex().isValid();
    // Without a record to select, the focused record is kept.
    if (!SelectRecord) SelectRecord = Focused;
    const int HOffset = horizontalScrollBar()->value();
    const int VOffset = verticalScrollBar()->value();
    // The old row count and scroll offsets are taken before the model is cleared, so the scroll
    // position can be restored.
    const int32_t OldCount = RowCount();
    TChangingMark Mark(FChanging, this);
    FModel->Clear();
    // A model without columns always gets its columns built.
    if (FModel->columnCount() == 0) NewCols = true;
    if (NewCols) {
      FModel->SetColumns({});
      FPopupMenu->clear();
      FColumnWidths.clear();
      FSortColumn = -1;
      FHeader->setSortIndicator(-1, Qt::AscendingOrder);
    }
    FModel->SetDataView(FDataView);
    if (FDataView) {
      FModel->SetEditable(FEditable);
      FModel->SetUseStateColors(FUseStateColors);
      FModel->SetHeaderHint(FHeaderHint);
      if (NewCols) {
        std::vector<int32_t> Columns;
        // cfHidden view columns never become grid columns. cfInvisible ones become hidden sections
        // that the menu can show again.
        for (int32_t I = 0; I < FDataView->GetColumnCount(); ++I)
          if (!FDataView->GetColumn(I)->Flags.Contains(cfHidden)) Columns.push_back(I);
        FModel->SetColumns(Columns);
        FColumnWidths.assign(Columns.size(), 0);
        for (size_t G = 0; G < Columns.size(); ++G) {
          const TMemViewColumn* V = FDataView->GetColumn(Columns[G]);
          const int Logical = static_cast<int>(G);
          FColumnWidths[G] = V->ColumnWidth;
          FHeader->resizeSection(Logical, V->ColumnWidth);
          FHeader->setSectionResizeMode(Logical, V->Flags.Contains(cfAutoSize) ? QHeaderView::Stretch
                                                                                : QHeaderView::Interactive);
          FHeader->setSectionHidden(Logical, V->Flags.Contains(cfInvisible));
          QAction* A = FPopupMenu->addAction(QString::fromStdU16String(V->DisplayName));
          A->setCheckable(true);
          A->setChecked(!V->Flags.Contains(cfInvisible));
          // The action stores the view column index. ColumnMenuTriggered and SetHeaderState map it
          // back with GetColumnByViewColumn.
          A->setData(Columns[G]);
        }
      }
      FModel->LoadRows(FCheckBoxFieldIndex);

      int32_t Row = -1;
      if (SelectRecord) {
        Row = GetNodeByRecord(SelectRecord);
        if (Row >= 0) {
          SelectRow(Row);
          // Reselecting the record that was already focused reports no change. A different record
          // remembers the previous one in FPreFocusChangeRecord. A record that is not shown leaves
          // Due true.
          Due = SelectRecord != Focused;
          if (Due) FPreFocusChangeRecord = Focused;
        }
      } else {
        // With nothing to select, a change is reported only when a row had focus, which is now
        // lost.
        Due = HadFocus;
      }

      if (NewCols) {
        for (int32_t G = 0; G < FModel->columnCount(); ++G) {
          const TMemViewColumn* V = ViewColumnOfGridColumn(G);
          // The first column flagged cfDefaultSorted sets the initial sort and its direction.
          if (V->Flags.Contains(cfDefaultSorted)) {
            FSortColumn = G;
            FSortDescending = V->Flags.Contains(cfDefaultDescending);
            break;
          }
        }
      }
      SortAndLift();

      // Otherwise the vertical offset is restored only when the row count is unchanged.
      if (FSelectedIntoView && currentIndex().isValid()) scrollTo(currentIndex());
      else if (RowCount() == OldCount) verticalScrollBar()->setValue(VOffset);
      // Rebuilt columns start at the left. Kept columns keep their horizontal offset.
      if (!NewCols) horizontalScrollBar()->setValue(HOffset);
    }
  }
  // Runs after the block, so the changing mark has ended. Handlers called from ChangeHandler may
  // rebuild this grid without triggering the throw.
  UpdateHeaderCheckState();
  if (Due) ChangeHandler();
}

void TDataSetList::UpdateView(int32_t SelectID) {
  // Looks the record up by ID in the view. An unknown ID keeps the focused record, and the columns
  // are kept.
  UpdateView(FDataView ? FDataView->GetRecord(SelectID) : nullptr, false);
}
void TDataSetList::UpdateView(int64_t SelectID) {
  UpdateView(FDataView ? FDataView->GetRecord(SelectID) : nullptr, false);
}
void TDataSetList::UpdateView(AnsiStringView SelectID) {
  UpdateView(FDataView ? FDataView->GetRecord(SelectID) : nullptr, false);
}
void TDataSetList::UpdateView(const TGUID& SelectID) {
  UpdateView(FDataView ? FDataView->GetRecord(SelectID) : nullptr, false);
}

// ApplyAlwaysOnTop runs after SortRows, so sorting cannot undo it. Without a sort column only the
// lifting happens.
void TDataSetList::SortAndLift() {
  if (FSortColumn >= 0) FModel->SortRows(FSortColumn, FSortDescending);
  FModel->ApplyAlwaysOnTop();
  if (FSortColumn >= 0) FHeader->setSortIndicator(FSortColumn, FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TDataSetList::HeaderClick(int32_t Column) {
  const TMemViewColumn* V = ViewColumnOfGridColumn(Column);
  if (!V || V->Flags.Contains(cfUnsortable)) {
    // Keep the indicator on the column the rows are sorted by.
    FHeader->setSortIndicator(FSortColumn, FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    return;
  }
  // Clicking the sort column again reverses it. A new column starts in its default direction
  // (cfDefaultDescending).
  if (Column == FSortColumn) {
    FSortDescending = !FSortDescending;
  } else {
    FSortColumn = Column;
    FSortDescending = V->Flags.Contains(cfDefaultDescending);
  }
  SortAndLift();
  // Keeps the focused row visible after it moves.
  if (currentIndex().isValid()) scrollTo(currentIndex());
}

int32_t TDataSetList::GetNodeByRecord(const TMemRecord* Rec) {
  return FModel->RowOfRecord(Rec);
}

TMemRecord* TDataSetList::FocusedLine() const {
  const QModelIndex I = currentIndex();
  return I.isValid() ? FModel->RecordOfRow(I.row()) : nullptr;
}

// One entry per visual position: the logical column at that position, or 0 when that section is
// hidden.
std::vector<int32_t> TDataSetList::GetVisibleColumnIndexes() const {
  std::vector<int32_t> Result(static_cast<size_t>(FHeader->count()), 0);
  for (int Visual = 0; Visual < FHeader->count(); ++Visual) {
    const int Logical = FHeader->logicalIndex(Visual);
    Result[static_cast<size_t>(Visual)] = FHeader->isSectionHidden(Logical) ? 0 : Logical;
  }
  return Result;
}

int32_t TDataSetList::GetColumnByViewColumn(int32_t C) const {
  const std::vector<int32_t>& Columns = FModel->Columns();
  const auto It = std::find(Columns.begin(), Columns.end(), C);
  // Returns -1 for a view column that is not a grid column.
  return It == Columns.end() ? -1 : static_cast<int32_t>(It - Columns.begin());
}

std::vector<TMemRecord*> TDataSetList::AllNodes() const {
  std::vector<TMemRecord*> R;
  R.reserve(static_cast<size_t>(RowCount()));
  for (int32_t Row = 0; Row < RowCount(); ++Row) R.push_back(FModel->RecordOfRow(Row));
  return R;
}

// Ordered by row, not by the order in which the rows were selected.
std::vector<TMemRecord*> TDataSetList::SelectedNodes() const {
  std::vector<int> Rows;
  for (const QModelIndex& I : selectionModel()->selectedRows()) Rows.push_back(I.row());
  std::sort(Rows.begin(), Rows.end());
  std::vector<TMemRecord*> R;
  for (int Row : Rows) R.push_back(FModel->RecordOfRow(Row));
  return R;
}

std::vector<TMemRecord*> TDataSetList::CheckedNodes() const {
  std::vector<TMemRecord*> R;
  // A grid without check boxes reports no checked rows.
  if (!FModel->HasCheckBoxes()) return R;
  for (int32_t Row = 0; Row < RowCount(); ++Row)
    if (FModel->CheckStateOfRow(Row) == dlChecked) R.push_back(FModel->RecordOfRow(Row));
  return R;
}

// Keeps the current column and makes this row the only selected one.
void TDataSetList::SelectRow(int32_t Row) {
  const int Column = currentIndex().isValid() ? currentIndex().column() : 0;
  setCurrentIndex(FModel->index(Row, Column));
  selectionModel()->select(FModel->index(Row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Reports the change at once rather than after the delay.
bool TDataSetList::SelectFirst() {
  if (RowCount() == 0) return false;
  SelectRow(0);
  ChangeHandler();
  return true;
}

bool TDataSetList::SelectLast() {
  if (RowCount() == 0) return false;
  SelectRow(RowCount() - 1);
  ChangeHandler();
  return true;
}

// Deselects the lowest selected row and makes the next one current. Example: with rows 0 to 4 and
// rows 2 and 3 selected, row 3 becomes the only one. From the last row the focus is cleared and
// the call returns false.
bool TDataSetList::SelectNext() {
  const QModelIndexList Selected = selectionModel()->selectedRows();
  if (RowCount() == 0 || Selected.isEmpty()) return false;
  int First = Selected.front().row();
  for (const QModelIndex& I : Selected) First = std::min(First, I.row());
  selectionModel()->select(FModel->index(First, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  const bool Reached = First + 1 < RowCount();
  if (Reached) {
    SelectRow(First + 1);
  } else {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  ChangeHandler();
  return Reached;
}

// Mirror of SelectNext: from the first row, focus is cleared and the call returns false.
bool TDataSetList::SelectPrevious() {
  const QModelIndexList Selected = selectionModel()->selectedRows();
  if (RowCount() == 0 || Selected.isEmpty()) return false;
  int First = Selected.front().row();
  for (const QModelIndex& I : Selected) First = std::min(First, I.row());
  selectionModel()->select(FModel->index(First, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  const bool Reached = First > 0;
  if (Reached) {
    SelectRow(First - 1);
  } else {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  ChangeHandler();
  return Reached;
}

// Reports now and cancels the timer. Unlike ChangeHandler, it leaves a pending click or double
// click waiting.
void TDataSetList::ForceOnChange() {
  FChangeTimer.stop();
  if (OnChange) OnChange(this, FocusedLine());
}

// The change is reported before any held click, so OnClick and OnDblClick see the record that
// OnChange has just handled.
void TDataSetList::ChangeHandler() {
  FChangeTimer.stop();
  if (OnChange) OnChange(this, FocusedLine());
  if (FClickPending) {
    FClickPending = false;
    if (OnClick) OnClick(this, FocusedLine());
  }
  if (FDblClickPending) {
    FDblClickPending = false;
    if (OnDblClick) OnDblClick(this, FocusedLine());
  }
}

// Ignored during rebuilds. With a zero interval the change is reported at once; otherwise the
// timer restarts.
void TDataSetList::FocusChanged() {
  if (FChanging) return;
  if (FChangeTimer.interval() == 0) ChangeHandler();
  else FChangeTimer.start();
}

void TDataSetList::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTreeView::currentChanged(Current, Previous);
  // Moving between columns of the same row is not a focus change.
  if (!FChanging && (Current.row() != Previous.row() || Current.isValid() != Previous.isValid())) {
    FPreFocusChangeRecord = Previous.isValid() ? FModel->RecordOfRow(Previous.row()) : nullptr;
    FocusChanged();
  }
}

// Selection changes also go through the delay and join any pending focus report.
void TDataSetList::selectionChanged(const QItemSelection& Selected, const QItemSelection& Deselected) {
  QTreeView::selectionChanged(Selected, Deselected);
  FocusChanged();
}

void TDataSetList::mouseReleaseEvent(QMouseEvent* Event) {
  QTreeView::mouseReleaseEvent(Event);
  if (Event->button() != Qt::LeftButton || !indexAt(Event->position().toPoint()).isValid()) return;
  // A click while a change is pending waits for ChangeHandler, so the click handler sees the new
  // focus.
  if (FChangeTimer.isActive()) FClickPending = true;
  else if (OnClick) OnClick(this, FocusedLine());
}

void TDataSetList::mousePressEvent(QMouseEvent* Event) {
  QTreeView::mousePressEvent(Event);
  if (Event->button() != Qt::RightButton) return;
  const QModelIndex Clicked = indexAt(Event->position().toPoint());
  // The record is passed only when the click hit the current row; otherwise nullptr.
  if (OnRightClick)
    OnRightClick(this, Clicked.isValid() && Clicked.row() == currentIndex().row() ? FocusedLine() : nullptr);
}

void TDataSetList::mouseDoubleClickEvent(QMouseEvent* Event) {
  QTreeView::mouseDoubleClickEvent(Event);
  const QModelIndex Index = indexAt(Event->position().toPoint());
  if (Event->button() != Qt::LeftButton || !Index.isValid()) return;
  // Order: the column's cell handler first, then editing if allowed, then OnDblClick, which is
  // held like a click while a change is pending.
  if (TMemViewColumn* V = ViewColumnOfGridColumn(Index.column()); V && V->OnCellDblClick)
    V->OnCellDblClick(V, FocusedLine());
  if (FEditable && FEditOnDblClick && CanEdit(Index)) QTreeView::edit(Index);
  if (FChangeTimer.isActive()) FDblClickPending = true;
  else if (OnDblClick) OnDblClick(this, FocusedLine());
}

bool TDataSetList::CanEdit(const QModelIndex& Index) const {
  if (!FEditable || !Index.isValid() || !FModel->RecordOfRow(Index.row())) return false;
  const TMemViewColumn* V = ViewColumnOfGridColumn(Index.column());
  return V && V->Flags.Contains(cfEditable);
}

bool TDataSetList::EditFocusedCell() {
  const QModelIndex I = currentIndex();
  if (!CanEdit(I)) return false;
  // AllEditTriggers lets the edit start even though the view's triggers are NoEditTriggers.
  return QTreeView::edit(I, QAbstractItemView::AllEditTriggers, nullptr);
}

void TDataSetList::keyPressEvent(QKeyEvent* Event) {
  // Shift and keypad are ignored here, so Shift+letter and keypad digits still start editing,
  // while Ctrl or Alt keys do not.
  const Qt::KeyboardModifiers Mods = Event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  const int Key = Event->key();
  const bool Letter = Key >= Qt::Key_A && Key <= Qt::Key_Z;
  const bool Digit = Key >= Qt::Key_0 && Key <= Qt::Key_9;
  const bool Starts = Letter || Digit || Key == Qt::Key_Backspace || Key == Qt::Key_Space || Key == Qt::Key_Delete;
  if (Mods == Qt::NoModifier && Starts && currentIndex().isValid() && state() != EditingState) {
    if (Letter) {
      // Qt's letter key codes are uppercase ASCII. Without Shift the lowercase letter is used: B
      // gives "b" and Shift+B gives "B". Backspace and Delete start with empty text.
      const char16_t C = static_cast<char16_t>(u'a' + (Key - Qt::Key_A));
      FFirstText = QString(QChar(Event->modifiers() & Qt::ShiftModifier ? C - u'a' + u'A' : C));
    } else if (Digit) {
      FFirstText = QString(QChar(static_cast<char16_t>(u'0' + (Key - Qt::Key_0))));
    } else if (Key == Qt::Key_Space) {
      FFirstText = QStringLiteral(" ");
    } else {
      FFirstText.clear();
    }
    // Read by the delegate's setEditorData, and cleared again once the edit has started or failed.
    FStartedByKey = true;
    // The view selects a new line editor's text after setting it up; the typed character must not
    // be overwritten by the next one, so the caret goes behind it afterwards.
    if (EditFocusedCell() && FKeyEditor) FKeyEditor->setCursorPosition(static_cast<int>(FKeyEditor->text().size()));
    FStartedByKey = false;
    FKeyEditor = nullptr;
    Event->accept(); // a key that cannot start editing is dropped
    return;
  }
  QTreeView::keyPressEvent(Event);
  // After the view moves the current row with these keys, it is scrolled fully into view.
  switch (Key) {
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
  case Qt::Key_End:
  case Qt::Key_Home:
  case Qt::Key_Up:
  case Qt::Key_Down:
    if (currentIndex().isValid()) scrollTo(currentIndex());
    break;
  default:
    break;
  }
}

void TDataSetList::CommitEdit(int32_t Row, int32_t Column, const QString& Text) {
  // A failing setData is reported through OnEditError, or silently dropped when OnEditError is
  // empty.
  try {
    FModel->setData(FModel->index(Row, Column), Text, Qt::EditRole);
  } catch (const std::exception& E) {
    if (OnEditError) OnEditError(QString::fromUtf8(E.what()));
  }
}

void TDataSetList::drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  // Stripes repeat by row index: with two colours, row 0 gets the first, row 1 the second, row 2
  // the first. The current row keeps the view's own highlight.
  if (!FStripeColor.empty() && Index.row() != currentIndex().row())
    Painter->fillRect(Option.rect, ToQColor(FStripeColor[static_cast<size_t>(Index.row()) % FStripeColor.size()]));
  QTreeView::drawRow(Painter, Option, Index);
  // The grid line is drawn after the row itself, so cell painting cannot cover it.
  if (FLineColor != clNone) {
    Painter->save();
    Painter->setPen(ToQColor(FLineColor));
    Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
    Painter->restore();
  }
}

void TDataSetList::SetStripeColors(const TColorArray& Colors, TColor LineColor) {
  FStripeColor = Colors;
  FLineColor = LineColor;
  viewport()->update();
}

TdlCheckState TDataSetList::GetIsChecked(const TMemRecord* Rec) {
  const int32_t Row = GetNodeByRecord(Rec);
  // A record that is not shown reads as unchecked.
  return Row < 0 ? dlUnchecked : FModel->CheckStateOfRow(Row);
}

void TDataSetList::SetIsChecked(const TMemRecord* Rec, TdlCheckState State) {
  const int32_t Row = GetNodeByRecord(Rec);
  // A record that is not shown is left unchanged without notice.
  if (Row >= 0) FModel->SetCheckStateOfRow(Row, State);
}

void TDataSetList::RowCheckChanged(int Row) {
  // The header box is updated before OnChecked, so handlers see the new header state.
  UpdateHeaderCheckState();
  if (OnChecked) OnChecked(this, FModel->RecordOfRow(Row));
}

void TDataSetList::UpdateHeaderCheckState() {
  if (!FCheckBoxInHeader) return;
  const int32_t Checked = FModel->CheckedCount();
  // No checked rows gives unchecked, including an empty grid; all rows checked gives checked;
  // anything else gives mixed. Example: 3 of 5 gives mixed.
  FHeaderCheckState = Checked == 0 ? dlUnchecked : Checked == RowCount() ? dlChecked : dlMixed;
  FHeader->viewport()->update();
}

void TDataSetList::HeaderBoxClicked() {
  if (FChanging) return;
  // A checked header unchecks every row. An unchecked or mixed header checks every row. Only rows
  // that differ are set.
  const TdlCheckState State = FHeaderCheckState == dlChecked ? dlUnchecked : dlChecked;
  FHeaderCheckState = State;
  for (int32_t Row = 0; Row < RowCount(); ++Row)
    if (FModel->CheckStateOfRow(Row) != State) FModel->SetCheckStateOfRow(Row, State);
  UpdateHeaderCheckState();
}

void TDataSetList::SetCheckBoxField(int32_t Field) {
  // Any negative field means no check boxes.
  FCheckBoxFieldIndex = Field < 0 ? -1 : Field;
  FModel->SetHasCheckBoxes(FCheckBoxFieldIndex >= 0);
}

void TDataSetList::SetCheckBoxInHeader(bool Value) {
  FCheckBoxInHeader = Value;
  UpdateHeaderCheckState();
  FHeader->viewport()->update();
}

void TDataSetList::SetEditable(bool Value) {
  FEditable = Value;
  FModel->SetEditable(Value);
  // Editable grids select single cells, so the current cell can move across columns.
  setSelectionBehavior(Value ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
}

void TDataSetList::SetMultiSelect(bool Value) {
  setSelectionMode(Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TDataSetList::SetUseStateColors(bool Value) {
  FUseStateColors = Value;
  FModel->SetUseStateColors(Value);
  viewport()->update();
}

void TDataSetList::SetHeaderHint(const QString& Hint) {
  FHeaderHint = Hint;
  FModel->SetHeaderHint(Hint);
}

int TDataSetList::HeaderHeight() const {
  return FHeader->height();
}

void TDataSetList::SetHeaderHeight(int Height) {
  FHeader->setFixedHeight(Height);
}

void TDataSetList::SetRowHeight(int Height) {
  FRowHeight = Height;
  // Uniform row heights are measured once; a new delegate hint needs a new layout.
  doItemsLayout();
}

bool TDataSetList::ShowHeader() const {
  return !FHeader->isHidden();
}

void TDataSetList::SetShowHeader(bool Value) {
  setHeaderHidden(!Value);
}

void TDataSetList::ColumnMenuTriggered(QAction* Action) {
  // Maps the action's view column back to a grid column. Actions for columns that are not grid
  // columns are ignored.
  const int32_t Column = GetColumnByViewColumn(Action->data().toInt());
  if (Column < 0) return;
  if (!Action->isChecked()) {
    FHeader->setSectionHidden(Column, true);
  } else {
    FHeader->setSectionHidden(Column, false);
    // A re-shown section gets its remembered width back. With FColumnToBack it moves to the last
    // visual position.
    if (FColumnWidths[static_cast<size_t>(Column)] > 0) FHeader->resizeSection(Column, FColumnWidths[static_cast<size_t>(Column)]);
    if (FColumnToBack) FHeader->moveSection(FHeader->visualIndex(Column), FHeader->count() - 1);
  }
  UpdateView(nullptr, false);
}

// Writes "A" and then 9 digits per logical column: width in 5 digits, visual position in 3 digits,
// and 1 for visible or 0 for hidden. Example: width 80 at position 2, visible, gives "000800021".
// Hidden sections report their remembered width.
QString TDataSetList::HeaderState() const {
  QString S = QStringLiteral("A");
  for (int Logical = 0; Logical < FHeader->count(); ++Logical) {
    const bool Hidden = FHeader->isSectionHidden(Logical);
    const int Width = Hidden ? FColumnWidths[static_cast<size_t>(Logical)] : FHeader->sectionSize(Logical);
    S += QStringLiteral("%1%2%3")
             .arg(Width, 5, 10, QLatin1Char('0'))
             .arg(FHeader->visualIndex(Logical), 3, 10, QLatin1Char('0'))
             .arg(Hidden ? 0 : 1);
  }
  return S;
}

void TDataSetList::SetHeaderState(const QString& State) {
  const int Count = FHeader->count();
  // Only a string for the current column count is applied. Example: 4 columns need 37 characters.
  // Anything else is ignored entirely.
  if (!State.startsWith(QLatin1Char('A')) || State.size() != 9 * Count + 1) return;
  std::vector<std::pair<int, int>> Positions; // (position, column)
  for (int Logical = 0; Logical < Count; ++Logical) {
    const QString Group = State.mid(1 + 9 * Logical, 9);
    bool Ok = false;
    const int Width = Group.left(5).toInt(&Ok);
    if (Ok) {
      FColumnWidths[static_cast<size_t>(Logical)] = Width;
      FHeader->resizeSection(Logical, Width);
    }
    const int Position = Group.mid(5, 3).toInt(&Ok);
    // An unreadable position keeps the column's current place. Menu checks follow the restored
    // visibility.
    Positions.emplace_back(Ok ? Position : FHeader->visualIndex(Logical), Logical);
    const bool Visible = Group.at(8) == QLatin1Char('1');
    FHeader->setSectionHidden(Logical, !Visible);
    for (QAction* A : FPopupMenu->actions())
      if (GetColumnByViewColumn(A->data().toInt()) == Logical) A->setChecked(Visible);
  }
  // Moving in ascending target order leaves the columns already placed at lower positions where
  // they are. The stable sort keeps logical order for equal positions, and out-of-range positions
  // are skipped.
  std::stable_sort(Positions.begin(), Positions.end());
  for (const auto& [Position, Logical] : Positions)
    if (Position >= 0 && Position < Count) FHeader->moveSection(FHeader->visualIndex(Logical), Position);
}

// ---- the standard grid of a page ----------------------------------------------------------------------

TDataSetList* CreateDataSetList(const IMemDataView& View, QWidget* Panel, QWidget* Owner) {
  auto* Grid = new TDataSetList(Panel ? Panel : Owner);
  if (Panel) {
    // Uses the panel's existing box layout, or gives the panel a margin-free vertical layout.
    auto* Layout = qobject_cast<QBoxLayout*>(Panel->layout());
    if (!Layout) {
      Layout = new QVBoxLayout(Panel);
      Layout->setContentsMargins(0, 0, 0, 0);
    }
    Layout->addWidget(Grid);
  }
  QFont Font(QStringLiteral("Arial"));
  Font.setPointSize(10);
  Grid->setFont(Font);
  Grid->SetRowHeight(26);
  Grid->SetHeaderHeight(26);
  QFont HeaderFont(QStringLiteral("Arial"));
  HeaderFont.setPointSize(8);
  Grid->header()->setFont(HeaderFont);
  Grid->SetHeaderHint(QString::fromStdU16String(DataSetListTranslate(u"ExplainRightMouseButtonHint")));
  Grid->setFrameShape(QFrame::NoFrame);
  // The view is set last, so the first column build already sees the header hint, stripes and
  // heights.
  Grid->SetUseStateColors(false);
  Grid->SetStripeColors({RGBColor(255, 255, 255), RGBColor(238, 238, 238)});
  Grid->SetDataView(View);
  return Grid;
}
