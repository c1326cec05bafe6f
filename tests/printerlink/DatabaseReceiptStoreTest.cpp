// The count database as the link's store: the stored form of a receipt (time in seconds since 1970
// UTC, total from the rows, texts from the machines' code page, rows as DETAILS), a count with its
// serial numbers in one row, serial numbers printed after it under the same identifier.
#include "ReceiptTestSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include "printerlink/DatabaseReceiptStore.h"

#include <gtest/gtest.h>

namespace {

TReceipt Sample() {
  TReceipt R;
  R.Source = "630-T";
  R.Currency = "\xA3UK";
  R.Lines = {{500, 10, 5000}, {1000, 2, 2000}};
  R.Total = 7000;
  R.TotalOk = true;
  R.Serials = {{"EUR", 5000, "AB1234567*"}};
  return R;
}

TEST(DatabaseReceiptStore, StoredFormOfACount) {
  const TStoredCount S =
      TDatabaseReceiptStore::StoredCountOf(Sample(), UTCToLocal(EncodeDateTime(2024, 5, 1, 12, 30, 0, 0)));
  EXPECT_EQ(S.When, 1714566600); // 2024-05-01T12:30:00Z
  EXPECT_EQ(S.Total, 7000);
  EXPECT_EQ(S.Currency, u"\u00A3UK");
  EXPECT_EQ(S.Source, u"630-T");
  EXPECT_EQ(S.Details, u"[{\"denom\":500,\"count\":10,\"value\":5000},{\"denom\":1000,\"count\":2,\"value\":2000}]");
  ASSERT_EQ(S.Serials.size(), 1u);
  EXPECT_EQ(S.Serials[0].Currency, u"EUR");
  EXPECT_EQ(S.Serials[0].DenomValueInCents, 5000);
  EXPECT_EQ(S.Serials[0].Serial, u"AB1234567*");
}

TEST(DatabaseReceiptStore, ATotalBeyond32BitsIsRefused) {
  TReceipt R = Sample();
  R.Lines = {{200000000, 10, 2000000000}, {100000000, 20, 2000000000}};
  EXPECT_THROW(TDatabaseReceiptStore::StoredCountOf(R, Now()), ERangeError);
}

TEST(DatabaseReceiptStore, ACountAndTheSerialsPrintedAfterItShareTheIdentifier) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Firebird's embedded engine is not instrumented: the thread sanitizer reports its own locks";
#endif
  TTempFolder Folder{"tt-printerlink-db"};
  TScopedEnv DataHome{"XDG_DATA_HOME", Folder.File("data")};
  TDatabaseConfig Config;
  Config.Name = UTF8ToUnicode(Folder.File("counts.fdb"));
  TMSDatabase7391 Database(Config);
  TDatabaseReceiptStore Store(Database);
  const int32_t ID = Store.StoreCount(Sample(), Now());
  Store.StoreSerials(ID, {{"EUR", 1000, "CD7654321"}, {"EUR", 2000, "EF1111111"}});
  const IMemDataSet Counts = Database.CountList();
  ASSERT_EQ(Counts->GetRecordCount(), 1);
  EXPECT_EQ(Counts->First()->GetIntFieldN(u"ID"), ID);
  EXPECT_EQ(Counts->First()->GetIntFieldN(u"TOTAL"), 7000);
  EXPECT_EQ(Database.SerialList(ID)->GetRecordCount(), 3);
  EXPECT_EQ(Database.CountIDs(u"EF1*")->GetRecordCount(), 1);
}

} // namespace
