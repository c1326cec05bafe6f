// The data-set grid against its data view, on the offscreen platform: texts and record lookup, stable
// header sorting with the always-on-top rule, check boxes with the header box, filter changes with the
// selection kept, in-place editing through the view's conversion, the delayed change report, the column
// menu and layout string, and stripes on screen.
#include "gui/DataSetList.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <functional>

// Fontconfig keeps its caches for the life of the process; the leak checker of sanitizer builds is
// told so rather than failing every test that lays out text.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

// Makes the process's one QApplication on first use, on the offscreen platform unless
// QT_QPA_PLATFORM already names one. Argc and Argv are static because QApplication keeps referring
// to them for its whole life.
QApplication& App() {
  static int Argc = 1;
  static char Name[] = "gui_tests";
  static char* Argv[] = {Name, nullptr};
  if (!qApp) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: destroying it among the static objects at exit crashes.
    static QApplication* Instance = new QApplication(Argc, Argv);
    (void)Instance;
  }
  // The instance comes from Qt rather than from the local static, so a QApplication made elsewhere
  // first is returned as well.
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

// Processes events until Condition holds, for at most TimeoutMs.
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs = 10000) {
  QElapsedTimer T;
  T.start();
  while (!Condition()) {
    if (T.elapsed() > TimeoutMs) return false;
    // Each pass handles pending events for at most 20 ms, so timers such as the grid's delayed
    // change report can fire while the test waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Display texts are compared as std::string so that gtest prints them on failure.
std::string Text(const QVariant& V) {
  return V.toString().toStdString();
}

// ID:int#, Name:str, Value:int, Active:bool, Top:int
class DataSetListTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    // Field indices follow this layout: 0 ID, 1 Name, 2 Value, 3 Active, 4 Top. The records below
    // fill only the first three fields, so Active and Top stay null.
    DS = CreateDataSet(u"Rows", u"ID:int#Name:str;Value:int;Active:bool;Top:int;", nullptr);
    const struct {
      const char16_t* Name;
      int32_t Value;
    } Rows[] = {{u"Item 9", 5}, {u"item 10", 3}, {u"Apple", 5}, {u"banana", 1}, {u"Cherry", 3}};
    int32_t ID = 1;
    // IDs run from 1 to 5 in this order. The values 5, 3, 5, 1, 3 give the ties that the
    // stable-sort checks need.
    for (const auto& R : Rows) DS->AddRecord({ID++, R.Name, R.Value});
    View = CreateDataView(DS);
    // View columns 0, 1 and 2 show fields 1, 2 and 0: Name; Value, right-aligned and descending on
    // its first header click; and ID, which cannot be sorted.
    View->AddColumn()->Initialize(u"Name", 1, 100);
    View->AddColumn()->Initialize(u"Value", 2, 60, {cfDefaultDescending}, taRightJustify);
    View->AddColumn()->Initialize(u"ID", 0, 40, {cfUnsortable});
    Grid = std::make_unique<TDataSetList>();
    Grid->resize(400, 300);
  }
  void TearDown() override { Grid.reset(); }

  // Looks a record up by its integer key in field 0.
  TMemRecord* Rec(int32_t ID) { return DS->ByInteger(0, ID); }
  // Returns the IDs of the rows in display order, with -1 for a row whose record is gone.
  std::vector<int32_t> RowIDs() {
    std::vector<int32_t> IDs;
    for (TMemRecord* R : Grid->AllNodes()) IDs.push_back(R ? R->GetIntField(0) : -1);
    return IDs;
  }
  QModelIndex Cell(int Row, int Column) { return Grid->Model()->index(Row, Column); }
  // Sends only the key press; T is the text that an editor would insert.
  void SendKey(QWidget* W, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier, const QString& T = {}) {
    QKeyEvent Press(QEvent::KeyPress, Key, Mods, T);
    QCoreApplication::sendEvent(W, &Press);
  }
  // Sends a press and then a release at the cell's centre to the viewport, which is where the view
  // handles mouse input.
  void Click(const QModelIndex& I, Qt::MouseButton Button = Qt::LeftButton) {
    const QPoint P = Grid->visualRect(I).center();
    QMouseEvent Press(QEvent::MouseButtonPress, P, Grid->viewport()->mapToGlobal(P), Button, Button, Qt::NoModifier);
    QCoreApplication::sendEvent(Grid->viewport(), &Press);
    QMouseEvent Release(QEvent::MouseButtonRelease, P, Grid->viewport()->mapToGlobal(P), Button, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(Grid->viewport(), &Release);
  }

  IMemDataSet DS;
  IMemDataView View;
  std::unique_ptr<TDataSetList> Grid;
};

TEST_F(DataSetListTest, RowsShowTheViewTextsOnDemand) {
  // Record 4 is filtered out, so the rows are records 1, 2, 3 and 5, and record 5 sits at row 3.
  View->SetFilterEvent([](TMemRecord* R, bool& Continue) { Continue = R->GetIntField(0) != 4; });
  Grid->SetDataView(View);
  ASSERT_EQ(Grid->RowCount(), 4);
  // Three view columns make three grid columns. Row 2 is record 3: Apple, with value 5.
  ASSERT_EQ(Grid->Model()->columnCount(), 3);
  EXPECT_EQ(RowIDs(), (std::vector<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(Text(Cell(2, 0).data()), "Apple");
  EXPECT_EQ(Text(Cell(2, 1).data()), "5");
  EXPECT_EQ(Cell(2, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight, Qt::AlignRight);
  EXPECT_EQ(Text(Grid->Model()->headerData(1, Qt::Horizontal, Qt::DisplayRole)), "Value");
  EXPECT_EQ(Grid->GetNodeByRecord(Rec(5)), 3);
  EXPECT_EQ(Grid->GetNodeByRecord(Rec(4)), -1);
  EXPECT_EQ(Grid->GetRecordFromNode(0), Rec(1));

  // Texts are asked when needed: a changed value shows at once, a deleted record as no record.
  Rec(3)->SetUnicodeStringField(1, u"Apricot");
  EXPECT_EQ(Text(Cell(2, 0).data()), "Apricot");
  delete Rec(3);
  EXPECT_EQ(Grid->GetRecordFromNode(2), nullptr);
  EXPECT_EQ(Text(Cell(2, 0).data()), "*NO RECORD*");
}

TEST_F(DataSetListTest, HeaderClicksSortStably) {
  Grid->SetDataView(View);
  Grid->HeaderClick(1); // cfDefaultDescending: first click descending, equal values keep their order
  // Descending by value gives the 5s (records 1 and 3), then the 3s (2 and 5), then the 1 (record
  // 4), with ties in their original order.
  EXPECT_EQ(RowIDs(), (std::vector<int32_t>{1, 3, 2, 5, 4}));
  EXPECT_TRUE(Grid->SortDescending());
  Grid->HeaderClick(1);
  // The second click turns the sort to ascending: the 1, then the 3s, then the 5s, with ties still
  // in record order.
  EXPECT_EQ(RowIDs(), (std::vector<int32_t>{4, 2, 5, 1, 3}));
  Grid->HeaderClick(2); // unsortable: nothing happens
  EXPECT_EQ(RowIDs(), (std::vector<int32_t>{4, 2, 5, 1, 3}));
  EXPECT_EQ(Grid->SortColumn(), 1);

  // With natural compare and case ignored, the names run Apple, banana, Cherry, Item 9, item 10,
  // which is records 3, 4, 5, 1, 2.
  View->GetColumn(0)->Flags.Include(cfNaturalCompare);
  Grid->HeaderClick(0);
  EXPECT_EQ(RowIDs(), (std::vector<int32_t>{3, 4, 5, 1, 2})); // Item 9 before item 10

  // A rebuild sorts again by the same column and direction.
  DS->AddRecord({6, u"Aardvark", 0});
  Grid->UpdateView();
  EXPECT_EQ(RowIDs().front(), 6);
}

TEST_F(DataSetListTest, AlwaysOnTopLiftsNegativeRowsInReverseOrder) {
  // Sorted by name: A(-1), B(5), C(-2) end as C, A, B.
  IMemDataSet T = CreateDataSet(u"Top", u"ID:int#Name:str;Top:int;", nullptr);
  T->AddRecord({1, u"B", 5});
  T->AddRecord({2, u"C", -2});
  T->AddRecord({3, u"A", -1});
  IMemDataView V = CreateDataView(T);
  // Name is the default sort column. Top lifts the rows that have negative values above the rest.
  V->AddColumn()->Initialize(u"Name", 1, 80, {cfDefaultSorted});
  V->AddColumn()->Initialize(u"Top", 2, 80, {cfAlwaysOnTop});
  Grid->SetDataView(V);
  std::vector<UnicodeString> Names;
  for (TMemRecord* R : Grid->AllNodes()) Names.push_back(R->GetUnicodeStringField(1));
  EXPECT_EQ(Names, (std::vector<UnicodeString>{u"C", u"A", u"B"}));
  EXPECT_EQ(Grid->SortColumn(), 0);
}

TEST_F(DataSetListTest, CheckBoxesFollowTheBooleanFieldAndTheHeaderBox) {
  // Field 3 (Active) drives the boxes: record 1 is true, record 2 false, and the rest null.
  Rec(1)->SetBoolField(3, true);
  Rec(2)->SetBoolField(3, false);
  // 3, 4 and 5 are null: mixed.
  Grid->SetCheckBoxField(3);
  Grid->SetCheckBoxInHeader(true);
  std::vector<TMemRecord*> Checked;
  Grid->OnChecked = [&](TDataSetList*, TMemRecord* R) { Checked.push_back(R); };
  Grid->SetDataView(View);
  EXPECT_EQ(Grid->GetIsChecked(Rec(1)), dlChecked);
  EXPECT_EQ(Grid->GetIsChecked(Rec(2)), dlUnchecked);
  EXPECT_EQ(Grid->GetIsChecked(Rec(3)), dlMixed);
  // Only the first grid column carries the box. Record 3 at row 2 is partly checked, and the Value
  // column has no check state.
  EXPECT_EQ(Cell(2, 0).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_FALSE(Cell(2, 1).data(Qt::CheckStateRole).isValid());
  EXPECT_EQ(Grid->HeaderCheckState(), dlMixed);
  EXPECT_TRUE(Checked.empty()); // loading the boxes is no change

  // The user's click reaches the model as a check-state change.
  ASSERT_TRUE(Grid->Model()->flags(Cell(1, 0)) & Qt::ItemIsUserCheckable);
  // A setData call with a check state is what a click on the box produces, and it reports record 2
  // through OnChecked.
  Grid->Model()->setData(Cell(1, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(Checked, (std::vector<TMemRecord*>{Rec(2)}));
  EXPECT_FALSE(Rec(2)->GetBoolField(3)); // the grid never writes the field

  // Record 2 was checked by the setData above, so setting records 3 to 5 leaves all five checked,
  // and the header box follows.
  for (int32_t ID : {3, 4, 5}) Grid->SetIsChecked(Rec(ID), dlChecked);
  EXPECT_EQ(Grid->HeaderCheckState(), dlChecked);
  EXPECT_EQ(Grid->CheckedNodes().size(), 5u);
  Grid->SetIsChecked(Rec(1), dlUnchecked);
  EXPECT_EQ(Grid->HeaderCheckState(), dlMixed);

  // The header box sets every row.
  Checked.clear();
  auto* Header = Grid->header();
  Grid->show();
  // The press lands 8 pixels into section 0, where the header box is. Only record 1 changes,
  // because it was the only unchecked row.
  const QPoint P(Header->sectionViewportPosition(0) + 8, Header->height() / 2);
  QMouseEvent Press(QEvent::MouseButtonPress, P, Header->mapToGlobal(P), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Header->viewport(), &Press);
  EXPECT_EQ(Grid->HeaderCheckState(), dlChecked);
  EXPECT_EQ(Checked, (std::vector<TMemRecord*>{Rec(1)}));
  EXPECT_EQ(Grid->SortColumn(), -1); // the box is no sort click
  EXPECT_EQ(Grid->GetIsChecked(nullptr), dlUnchecked);
}

TEST_F(DataSetListTest, RebuildKeepsTheFocusedRecordAndReportsOnlyRealChanges) {
  // A delay of 0 reports focus changes at once, so the checks below need no waiting.
  Grid->SetChangeDelay(0);
  std::vector<TMemRecord*> Changes;
  Grid->OnChange = [&](TDataSetList*, TMemRecord* R) { Changes.push_back(R); };
  Grid->SetDataView(View);
  EXPECT_TRUE(Changes.empty()) << "no row had the focus";
  // A rebuild asked to focus record 3 moves the focus there and reports it once.
  Grid->UpdateView(Rec(3), false);
  EXPECT_EQ(Grid->FocusedLine(), Rec(3));
  EXPECT_EQ(Changes, (std::vector<TMemRecord*>{Rec(3)}));

  Changes.clear();
  // The filter keeps records 3, 4 and 5. The focused record survives the rebuild, so no change is
  // reported.
  View->SetFilterEvent([](TMemRecord* R, bool& Continue) { Continue = R->GetIntField(0) >= 3; });
  Grid->UpdateView();
  EXPECT_EQ(Grid->RowCount(), 3);
  EXPECT_EQ(Grid->FocusedLine(), Rec(3));
  EXPECT_TRUE(Changes.empty()) << "the same record keeps the focus";

  // Focuses by integer key rather than by record pointer.
  Grid->UpdateView(int32_t{5});
  EXPECT_EQ(Grid->FocusedLine(), Rec(5));
  EXPECT_EQ(Changes, (std::vector<TMemRecord*>{Rec(5)}));

  // A rebuild from inside a rebuild is refused.
  View->SetFilterEvent([this](TMemRecord*, bool&) { Grid->UpdateView(); });
  try {
    Grid->UpdateView();
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Cannot update view while updating!");
  }
  EXPECT_EQ(Grid->RowCount(), 0);
  EXPECT_TRUE(Grid->updatesEnabled());
  View->SetFilterEvent(nullptr);
  Grid->UpdateView(); // the grid is usable again
  EXPECT_EQ(Grid->RowCount(), 5);
}

TEST_F(DataSetListTest, FocusChangesAreReportedOnceAfterTheDelay) {
  // 150 ms leaves room for the two focus moves and the click below to happen before any report.
  Grid->SetChangeDelay(150);
  std::vector<std::string> Events;
  Grid->OnChange = [&](TDataSetList*, TMemRecord* R) { Events.push_back("change " + std::to_string(R->GetIntField(0))); };
  Grid->OnClick = [&](TDataSetList*, TMemRecord* R) { Events.push_back("click " + std::to_string(R->GetIntField(0))); };
  Grid->SetDataView(View);
  Grid->show();
  Grid->setCurrentIndex(Cell(0, 0));
  Grid->setCurrentIndex(Cell(1, 0));
  Click(Cell(2, 0)); // a click while the report is pending waits for it
  EXPECT_TRUE(Events.empty());
  ASSERT_TRUE(WaitFor([&] { return Events.size() >= 2; }));
  // Only the last focus, record 3, is reported, and the held-back click follows its change.
  EXPECT_EQ(Events, (std::vector<std::string>{"change 3", "click 3"}));
  // The record focused before the last move, record 2 at row 1, is kept.
  EXPECT_EQ(Grid->PreFocusChangeRecord(), Rec(2));

  Events.clear();
  Click(Cell(2, 0)); // no focus change: the click comes at once
  EXPECT_EQ(Events, (std::vector<std::string>{"click 3"}));
  Grid->ForceOnChange();
  EXPECT_EQ(Events.back(), "change 3");
}

TEST_F(DataSetListTest, SelectFirstNextLastPrevious) {
  Grid->SetChangeDelay(0);
  int Changes = 0;
  Grid->OnChange = [&](TDataSetList*, TMemRecord*) { ++Changes; };
  Grid->SetDataView(View);
  // Next fails when no row is focused; after the last row it fails and clears the focus.
  EXPECT_FALSE(Grid->SelectNext()); // no selection yet
  EXPECT_TRUE(Grid->SelectFirst());
  EXPECT_EQ(Grid->FocusedLine(), Rec(1));
  EXPECT_TRUE(Grid->SelectNext());
  EXPECT_EQ(Grid->SelectedNodes(), (std::vector<TMemRecord*>{Rec(2)}));
  EXPECT_TRUE(Grid->SelectLast());
  EXPECT_FALSE(Grid->SelectNext());
  EXPECT_EQ(Grid->FocusedLine(), nullptr);
  EXPECT_TRUE(Grid->SelectLast());
  // From the last row, record 5, Previous moves to record 4.
  EXPECT_TRUE(Grid->SelectPrevious());
  EXPECT_EQ(Grid->FocusedLine(), Rec(4));
  // Each successful move reports a change, and clearing the focus may report one too, so only a
  // lower bound is checked.
  EXPECT_GE(Changes, 6);
}

TEST_F(DataSetListTest, EditingGoesThroughTheViewConversion) {
  // View column 1 is Value, field 2. The grid also needs SetEditable before any of its cells can
  // be edited.
  View->GetColumn(1)->Flags.Include(cfEditable);
  Grid->SetDataView(View);
  Grid->SetUseStateColors(true);
  EXPECT_FALSE(Grid->Model()->flags(Cell(0, 1)) & Qt::ItemIsEditable); // grid not editable yet
  Grid->SetEditable(true);
  EXPECT_TRUE(Grid->Model()->flags(Cell(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(Grid->Model()->flags(Cell(0, 0)) & Qt::ItemIsEditable);
  Grid->show();

  // A digit on an editable cell starts the editor with that digit; Enter commits.
  Grid->setCurrentIndex(Cell(0, 1));
  // A typed digit opens the editor with that digit already in it, so the keystroke is not lost.
  SendKey(Grid.get(), Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
  auto* Editor = Grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(Editor, nullptr);
  EXPECT_EQ(Editor->text().toStdString(), "4");
  SendKey(Editor, Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
  EXPECT_EQ(Editor->text().toStdString(), "42");
  EXPECT_TRUE(Editor->isModified());
  SendKey(Editor, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return Rec(1)->GetIntField(2) == 42; }, 2000));
  // Committing marks the record as changed in the view, and with state colours on, its row takes
  // the changed colour.
  EXPECT_EQ(View->GetRecordState(Rec(1)), mrsChanged);
  EXPECT_EQ(Cell(0, 1).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 176));

  // Text that does not parse changes nothing; a range error reaches the error hook.
  QString Error;
  Grid->OnEditError = [&](const QString& M) { Error = M; };
  // Text that cannot be converted is dropped, so record 2's value stays at 3.
  Grid->Model()->setData(Cell(1, 1), QStringLiteral("x"), Qt::EditRole);
  EXPECT_EQ(Rec(2)->GetIntField(2), 3);
  // ID becomes editable too. Record 2's ID of 2 is replaced by 1, which record 1 already has, and
  // the key clash reaches OnEditError.
  View->GetColumn(2)->Flags.Include(cfEditable);
  Grid->setCurrentIndex(Cell(1, 2));
  // Deleting the closed editor first makes findChild find only the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor goes
  ASSERT_TRUE(Grid->EditFocusedCell());
  Editor = Grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(Editor, nullptr);
  EXPECT_EQ(Editor->text().toStdString(), "2");
  EXPECT_EQ(Editor->selectedText().toStdString(), "2");
  Editor->selectAll();
  SendKey(Editor, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
  SendKey(Editor, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !Error.isEmpty(); }));
  EXPECT_NE(Error.indexOf(QStringLiteral("Duplicate")), -1) << Error.toStdString();

  // A key on a column that cannot be edited is dropped.
  Grid->setCurrentIndex(Cell(0, 0));
  Grid->clearSelection();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  SendKey(Grid.get(), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  // No editor opens, and the current cell stays on the Name column.
  EXPECT_EQ(Grid->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly).size(), 0);
  EXPECT_EQ(Grid->currentIndex(), Cell(0, 0));
}

TEST_F(DataSetListTest, DropDownEditorCommitsTheEnumerationKey) {
  IMemDataSet Sizes = CreateDataSet(u"Sizes", u"ID:int#Name:str;", nullptr);
  Sizes->AddRecord({1, u"one"});
  Sizes->AddRecord({3, u"three"});
  Sizes->AddRecord({5, u"five"});
  View->GetColumn(1)->Flags.Include(cfEditable);
  // Value shows the Name of the Sizes record whose ID matches, and it commits that ID: record 1's
  // value 5 shows as five.
  View->GetColumn(1)->SetEnumDataset(Sizes, 1, 0);
  Grid->SetEditable(true);
  Grid->SetDataView(View);
  Grid->show();
  EXPECT_EQ(Text(Cell(0, 1).data()), "five");
  Grid->setCurrentIndex(Cell(0, 1));
  ASSERT_TRUE(Grid->EditFocusedCell());
  auto* Combo = Grid->viewport()->findChild<QComboBox*>();
  ASSERT_NE(Combo, nullptr);
  ASSERT_EQ(Combo->count(), 3);
  EXPECT_EQ(Combo->currentText().toStdString(), "five"); // the cell's entry is preselected
  // Entry 1 is three, so Enter writes key 3 into record 1's Value.
  Combo->setCurrentIndex(1);
  SendKey(Combo, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return Rec(1)->GetIntField(2) == 3; }, 5000));
  EXPECT_EQ(Text(Cell(0, 1).data()), "three");
}

TEST_F(DataSetListTest, HeaderStateAndColumnMenu) {
  View->GetColumn(1)->ColumnWidth = 120;
  // Value stays in the grid but hidden, while ID is left out of the grid. The model therefore has
  // two columns, and view column 2 maps to no grid column.
  View->GetColumn(1)->Flags.Include(cfInvisible);
  View->GetColumn(2)->Flags = {cfHidden}; // no grid column at all
  Grid->SetDataView(View);
  ASSERT_EQ(Grid->Model()->columnCount(), 2);
  Grid->header()->resizeSection(0, 75);
  // The widths set above, 75 and 120, appear as the five-digit groups 00075 and 00120.
  EXPECT_EQ(Grid->HeaderState().toStdString(), "A000750001001200010");
  EXPECT_EQ(Grid->GetVisibleColumnIndexes(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(Grid->GetColumnByViewColumn(1), 1);
  EXPECT_EQ(Grid->GetColumnByViewColumn(2), -1);

  // This string is one character shorter than the 19 that the two-column layout produces, so it is
  // ignored and Value stays hidden.
  Grid->SetHeaderState(QStringLiteral("A00075000100120001")); // wrong length: ignored
  EXPECT_TRUE(Grid->header()->isSectionHidden(1));
  Grid->SetHeaderState(QStringLiteral("A000900011001300001"));
  EXPECT_EQ(Grid->HeaderState().toStdString(), "A000900011001300001");
  EXPECT_EQ(Grid->GetVisibleColumnIndexes(), (std::vector<int32_t>{1, 0}));
  const QList<QAction*> Entries = Grid->ColumnMenu()->actions();
  ASSERT_EQ(Entries.size(), 2);
  EXPECT_TRUE(Entries[1]->isChecked());

  // The menu hides a column, and shows it again at the back.
  Entries[1]->trigger();
  EXPECT_TRUE(Grid->header()->isSectionHidden(1));
  Entries[1]->trigger();
  EXPECT_FALSE(Grid->header()->isSectionHidden(1));
  EXPECT_EQ(Grid->header()->visualIndex(1), 1);
  // The column that is shown again keeps the width of 130 from the loaded layout.
  EXPECT_EQ(Grid->header()->sectionSize(1), 130);

  // A rebuild without new columns keeps widths, positions and hidden columns.
  Grid->SetHeaderState(QStringLiteral("A000500010004000000"));
  Grid->UpdateView();
  EXPECT_EQ(Grid->HeaderState().toStdString(), "A000500010004000000");
}

TEST_F(DataSetListTest, StripesPaintRowsExceptTheFocusedOne) {
  Grid->SetDataView(View);
  // The two stripe colours alternate from row 0. The focused row 3 is painted differently, and the
  // selection is cleared so it does not paint any row.
  Grid->SetStripeColors({RGBColor(255, 255, 255), RGBColor(128, 128, 128)});
  Grid->setCurrentIndex(Cell(3, 0));
  Grid->clearSelection();
  Grid->show();
  const QImage Image = Grid->viewport()->grab().toImage();
  auto RowColor = [&](int Row) {
    // Pixels are sampled 2 pixels inside the right edge of the ID column.
    const QRect R = Grid->visualRect(Cell(Row, 2));
    return QColor(Image.pixel(R.right() - 2, R.center().y()));
  };
  EXPECT_EQ(RowColor(0), QColor(255, 255, 255));
  EXPECT_EQ(RowColor(1), QColor(128, 128, 128));
  EXPECT_EQ(RowColor(2), QColor(255, 255, 255));
  EXPECT_NE(RowColor(3), QColor(128, 128, 128)); // focused
  EXPECT_EQ(RowColor(4), QColor(255, 255, 255));
}

TEST_F(DataSetListTest, CellColoursAndOwnerDrawing) {
  // Column 2 paints record 2 blue, and owner drawing fills column 0 of record 5 green.
  View->GetColumn(2)->OnGetCellBackground = [](TMemViewColumn*, TMemRecord* R, TColor& C) {
    if (R->GetIntField(0) == 2) C = RGBColor(0, 0, 255);
  };
  View->GetColumn(0)->OnGetCellOwnerDraw = [](TMemViewColumn*, TMemRecord* R, void* Canvas, const TCellRect& Rect) {
    if (R->GetIntField(0) == 5)
      static_cast<QPainter*>(Canvas)->fillRect(QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top),
                                               QColor(0, 200, 0));
  };
  Grid->SetDataView(View);
  // Record 1 is in conflict and record 2 is added; their rows take the state colours wherever no
  // column colour is set.
  View->SetRecordState(Rec(1), mrsConflict);
  View->SetRecordState(Rec(2), mrsAdded);
  Grid->show();
  const QImage Image = Grid->viewport()->grab().toImage();
  auto Pixel = [&](int Row, int Column) {
    const QRect R = Grid->visualRect(Cell(Row, Column));
    return QColor(Image.pixel(R.left() + 3, R.center().y()));
  };
  EXPECT_EQ(Pixel(0, 2), QColor(255, 128, 128)); // state colour
  EXPECT_EQ(Pixel(1, 0), QColor(176, 176, 255));
  EXPECT_EQ(Pixel(1, 2), QColor(0, 0, 255)); // the view's colour wins
  EXPECT_EQ(Pixel(4, 0), QColor(0, 200, 0));
  Grid->SetUseStateColors(false);
  // With state colours off, the model gives no background role.
  EXPECT_FALSE(Cell(0, 2).data(Qt::BackgroundRole).isValid());
}

TEST(DataSetListKeys, TextKeysAndRecordsWithoutKey) {
  App();
  IMemDataSet DS = CreateDataSet(u"Codes", u"Code:astr#Name:str;", nullptr);
  DS->AddRecord({"B", u"Bravo"});
  DS->AddRecord({"A", u"Alpha"});
  // The same checks run with default options and with mvoUseNoIndex; focusing by a text key is
  // tried only with default options.
  for (TMemDataViewOptions Options : {TMemDataViewOptions{}, TMemDataViewOptions{mvoUseNoIndex}}) {
    IMemDataView V = CreateDataView(DS, Options);
    V->AddColumn()->Initialize(u"Name", 1, 80, {cfDefaultSorted});
    TDataSetList Grid;
    Grid.SetDataView(V);
    ASSERT_EQ(Grid.RowCount(), 2);
    // Sorted by name, Alpha ("A") is row 0 even though it was added second.
    EXPECT_EQ(Grid.GetRecordFromNode(0)->GetAnsiStringField(0), "A");
    EXPECT_EQ(Grid.GetNodeByRecord(DS->ByAnsiString(0, "B")), 1);
    if (Options.Empty()) {
      Grid.UpdateView(AnsiStringView("B"));
      EXPECT_EQ(Grid.FocusedLine(), DS->ByAnsiString(0, "B"));
    }
  }
}

TEST(DataSetListHelpers, StandardGridOfAPage) {
  App();
  // The translator wraps each key in angle brackets, so the texts below show which key was
  // translated. It is removed again before the checks, and DataSetListTranslate then returns the
  // key unchanged.
  SetDataSetListTranslator([](UnicodeStringView Key) { return u"<" + UnicodeString(Key) + u">"; });
  IMemDataSet DS = CreateDataSet(u"One", u"ID:int#", nullptr);
  DS->AddRecord({1});
  IMemDataView V = CreateDataView(DS);
  V->AddAllColumns();
  QWidget Panel;
  TDataSetList* Grid = CreateDataSetList(V, &Panel);
  SetDataSetListTranslator(nullptr);
  EXPECT_EQ(Grid->parent(), &Panel);
  EXPECT_EQ(Grid->HeaderHint().toStdString(), "<ExplainRightMouseButtonHint>");
  // CreateDataSetList gives the header and the rows a height of 26 and turns state colours off.
  EXPECT_EQ(Grid->HeaderHeight(), 26);
  EXPECT_EQ(Grid->sizeHintForRow(0), 26);
  EXPECT_FALSE(Grid->UseStateColors());
  EXPECT_EQ(Grid->RowCount(), 1);
  EXPECT_EQ(Text(Grid->Model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole)), "<ExplainRightMouseButtonHint>");
  EXPECT_EQ(DataSetListTranslate(u"Key"), u"Key");
}

} // namespace

namespace {

TEST(DataSetListHelpers, GridDemoPageShowsAHundredThousandRows) {
  App();
  // The demo page owns its grid, which is found here by type among its children.
  std::unique_ptr<QWidget> Page(CreateGridDemoPage(nullptr));
  auto* Grid = Page->findChild<TDataSetList*>();
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(Grid->RowCount(), 100000);
  EXPECT_EQ(Grid->SortColumn(), 1); // the default-sorted name column
  EXPECT_NE(Grid->FocusedLine(), nullptr);
  // Column 6 is hidden rather than left out, so it can be shown again from the column menu.
  EXPECT_TRUE(Grid->header()->isSectionHidden(6)); // the note column waits in the column menu
}

TEST(DataSetListImages, CellsShowTheImagesOfTheViewNumbers) {
  App();
  IMemDataSet DS = CreateDataSet(u"Pics", u"ID:int#Pic:int;", nullptr);
  DS->AddRecord({1, 0});
  DS->AddRecord({2, -1});
  IMemDataView V = CreateDataView(DS);
  // With the column set up this way, record 1 (Pic 0) comes out as image number 10, which the
  // provider is asked for, and record 2 (Pic -1) gets no image.
  V->AddColumn()->Initialize(u"ID", 0, 80, TMemViewColumnFlags{}, taLeftJustify, 1, 10);
  TDataSetList Grid;
  int Asked = -1;
  Grid.Model()->SetImageProvider([&](int32_t I) {
    Asked = I;
    QPixmap P(8, 8);
    P.fill(Qt::red);
    return QIcon(P);
  });
  Grid.SetDataView(V);
  EXPECT_EQ(Grid.Model()->index(0, 0).data(TDataSetListModel::ImageIndexRole).toInt(), 10);
  EXPECT_FALSE(Grid.Model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_EQ(Asked, 10);
  EXPECT_FALSE(Grid.Model()->index(1, 0).data(Qt::DecorationRole).isValid());
}

} // namespace
