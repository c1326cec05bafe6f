// A sample page for the gallery: a grid over a 100,000-row data set that shows every kind of column the
// data views offer (row check boxes with a header box, enumerations, cents, dates, hidden-by-default
// and editable columns, state colours, stripes), so the grid can be looked at and timed by hand.
#include "gui/DataSetList.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

enum : int32_t { fldID, fldActive, fldName, fldKind, fldAmount, fldCreated, fldWeight, fldNote };

IMemDataSet SampleDataSet(int32_t Count) {
  // The field list follows the order of the enum above, so each enum value doubles as that field's
  // index in every record.
  IMemDataSet DS = CreateDataSet(u"GridSample",
                                 u"ID:int#Active:bool;Name:str;Kind:int;Amount:int;Created:int;Weight:dbl;Note:astr;",
                                 nullptr);
  uint32_t Seed = 12345;
  // A fixed seed makes the same 100,000 rows on every run. Each call steps the linear congruential
  // state and returns 24 bits of it, so the remainders taken below are never negative.
  auto Next = [&Seed] { return Seed = Seed * 1103515245u + 12345u, (Seed >> 8) & 0xFFFFFF; };
  static const char16_t* const Words[] = {u"Euro", u"Dollar", u"Pound", u"Franc", u"Krone", u"Zloty", u"Yen", u"Real"};
  for (int32_t I = 1; I <= Count; ++I) {
    TMemRecord* R = DS->AddRecord();
    R->SetIntField(fldID, I);
    if (I % 17) R->SetBoolField(fldActive, Next() % 2 == 0); // every 17th row is mixed
    // A name is one of the eight words plus a number from 0 to 999, for example "Pound 417", so
    // many names repeat and natural comparison has digits to order.
    R->SetUnicodeStringField(fldName, UnicodeString(Words[Next() % 8]) + u" " + IntToStr(Next() % 1000));
    // Kind is 0, 1 or 2, the three IDs of the Kinds data set built in CreateGridDemoPage.
    R->SetIntField(fldKind, static_cast<int32_t>(Next() % 3));
    // Amount ranges from -1000 to 998999, so some rows are negative and a few are zero, which
    // cfHideZeroValues leaves blank.
    R->SetIntField(fldAmount, static_cast<int32_t>(Next() % 1000000) - 1000);
    // Created ranges from 1600000000 to 1699999999.
    R->SetIntField(fldCreated, 1600000000 + static_cast<int32_t>(Next() % 100000000));
    // Weight ranges from 0.00 to 999.99 in steps of 0.01.
    R->SetDoubleField(fldWeight, static_cast<double>(Next() % 100000) / 100.0);
    // Only rows whose number is a multiple of 5 get a note; every other row keeps an empty string.
    R->SetAnsiStringField(fldNote, I % 5 ? AnsiString() : AnsiString("checked by hand"));
  }
  return DS;
}

} // namespace

QWidget* CreateGridDemoPage(QWidget* Parent) {
  auto* Page = new QWidget(Parent);
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(8, 8, 8, 8);
  Layout->addWidget(new QLabel(QStringLiteral("Data-set grid: 100,000 rows"), Page));
  auto* Panel = new QWidget(Page);
  Layout->addWidget(Panel, 1);

  // The sample data set is built with no view or widget attached; the grid only sees it through
  // View below.
  IMemDataSet DS = SampleDataSet(100000);
  // Kinds gives names to the Kind values 0 to 2, and the Kind column shows these names in place of
  // the numbers.
  IMemDataSet Kinds = CreateDataSet(u"Kinds", u"ID:int#Name:str;", nullptr);
  Kinds->AddRecord({0, u"Coin"});
  Kinds->AddRecord({1, u"Note"});
  Kinds->AddRecord({2, u"Roll"});

  IMemDataView View = CreateDataView(DS);
  View->AddColumn()->Initialize(u"Active", fldID, 60, {cfFixed, cfUnsortable}, taLeftJustify, -1, 0, -1, u" ");
  View->AddColumn()->Initialize(u"Name", fldName, 160, {cfDefaultSorted, cfNaturalCompare, cfEditable});
  View->AddColumn()->Initialize(u"Kind", fldKind, 80, {cfEditable})->SetEnumDataset(Kinds, 1, 0);
  View->AddColumn()->Initialize(u"Amount", fldAmount, 110, {cfValueInCents, cfHideZeroValues}, taRightJustify);
  View->AddColumn()->Initialize(u"Created", fldCreated, 150, {cfIsDateTime, cfDefaultDescending});
  View->AddColumn()->Initialize(u"Weight", fldWeight, 90, {cfEditable}, taRightJustify, -1, 0, -1, u"%.2f");
  View->AddColumn()->Initialize(u"Note", fldNote, 120, {cfInvisible, cfShowDataAsHint, cfAutoSize});
  // Starting at ID 3 and stepping by 7, every seventh record gets a state. The value is 2 + ID %
  // 5, so it cycles through 2 to 6; for example ID 3 gets 5 and ID 10 gets 2.
  for (int32_t ID = 3; ID <= 100000; ID += 7) View->SetRecordState(ID, static_cast<TMemRecordState>(2 + ID % 5));

  TDataSetList* Grid = CreateDataSetList(nullptr, Panel, Page);
  Grid->SetUseStateColors(true);
  Grid->SetCheckBoxField(fldActive);
  Grid->SetCheckBoxInHeader(true);
  Grid->SetEditable(true);
  Grid->SetEditOnDblClick(true);
  Grid->SetMultiSelect(true);
  Grid->SetDataView(View);
  // This comes after SetDataView, so the grid has a view to select its first row from.
  Grid->SelectFirst();
  return Page;
}
