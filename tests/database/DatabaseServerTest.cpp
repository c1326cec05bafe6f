// The count database through a Firebird server that the test starts on 127.0.0.1: stations storing
// counts at the same time, a refused login, a server that is not there and one that goes away.
#include "DatabaseTestSupport.h"
#include "ScopedEnv.h"
#include "database/MS7391Database.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

class DatabaseServerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = new TFirebirdTestServer(); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  TDatabaseConfig ConfigFor(const std::string& File, const std::string& Password) {
    TDatabaseConfig C;
    C.Name = UTF8ToUnicode(Server->DatabaseName(File));
    C.Password = UTF8ToUnicode(Password);
    return C;
  }

  // The login comes from the settings values here; the environment's must not interfere.
  TScopedEnv NoUser{"ISC_USER", nullptr};
  TScopedEnv NoPassword{"ISC_PASSWORD", nullptr};
  static TFirebirdTestServer* Server;
};

TFirebirdTestServer* DatabaseServerTest::Server = nullptr;

TEST_F(DatabaseServerTest, TwoStationsStoreCountsAtOnceAndBothSeeAllRows) {
  TMSDatabase7391 D(ConfigFor("shared.fdb", Server->Password()));
  EXPECT_TRUE(D.IsServer());
  EXPECT_EQ(D.GetCountNew(), 0); // creates the database on the server
  EXPECT_TRUE(D.GetCreated());

  const std::map<std::string, std::string> Login{{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", Server->Password()}};
  const std::string Name = Server->DatabaseName("shared.fdb");
  TRunningProgram First({TT_DATABASE_HELPER_PATH, "store", Name, "25", "P1"}, Login);
  TRunningProgram Second({TT_DATABASE_HELPER_PATH, "store", Name, "25", "P2"}, Login);
  TProgramResult R1 = First.Wait(), R2 = Second.Wait();
  ASSERT_EQ(R1.ExitCode, 0) << R1.Err;
  ASSERT_EQ(R2.ExitCode, 0) << R2.Err;

  // Every count got its own ID.
  std::set<int> IDs;
  std::istringstream Out(R1.Out + R2.Out);
  for (int ID; Out >> ID;) IDs.insert(ID);
  EXPECT_EQ(IDs.size(), 50u);

  EXPECT_EQ(D.CountList()->GetRecordCount(), 50);
  EXPECT_EQ(D.CountIDs(u"P1-*")->GetRecordCount(), 25);
  EXPECT_EQ(D.CountIDs(u"P2-*-B")->GetRecordCount(), 25);
  for (int Station = 0; Station < 2; ++Station) {
    TProgramResult R = RunProgram({TT_DATABASE_HELPER_PATH, "counts", Name}, Login);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, "50 100\n");
  }
}

TEST_F(DatabaseServerTest, AWrongPasswordGivesAClearError) {
  TMSDatabase7391 D(ConfigFor("login.fdb", "not-the-password"));
  try {
    D.OpenDB();
    FAIL() << "a wrong password logs in";
  } catch (const EDatabaseOpenError& E) {
    EXPECT_EQ(E.Code(), docServerUnreachable);
    EXPECT_NE(std::string(E.what()).find("refused the login"), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("ISC_PASSWORD"), std::string::npos) << E.what();
  }
  // The environment's login takes precedence over the settings.
  TScopedEnv Password{"ISC_PASSWORD", Server->Password()};
  EXPECT_NO_THROW(D.OpenDB());
  EXPECT_TRUE(D.GetConnected());
}

TEST(DatabaseServerDownTest, AServerThatIsNotThereGivesAClearError) {
  // A port that was free a moment ago; nothing listens there.
  TTempFolder Folder{"tt-db"};
  TDatabaseConfig C;
  C.Name = u"127.0.0.1/1:" + UTF8ToUnicode(Folder.File("x.fdb"));
  C.Password = u"whatever";
  TMSDatabase7391 D(C);
  try {
    D.OpenDB();
    FAIL() << "an absent server opens";
  } catch (const EDatabaseOpenError& E) {
    EXPECT_EQ(E.Code(), docServerUnreachable);
    EXPECT_NE(std::string(E.what()).find("Start the Firebird server"), std::string::npos) << E.what();
  }
  EXPECT_FALSE(std::filesystem::exists(Folder.File("x.fdb"))) << "the name is never tried as a local file";
}

TEST(DatabaseServerGoneTest, AServerThatGoesAwayGivesErrorsAndNoCrash) {
  TScopedEnv NoUser{"ISC_USER", nullptr};
  TScopedEnv NoPassword{"ISC_PASSWORD", nullptr};
  auto Server = std::make_unique<TFirebirdTestServer>();
  TDatabaseConfig C;
  C.Name = UTF8ToUnicode(Server->DatabaseName("gone.fdb"));
  C.Password = UTF8ToUnicode(Server->Password());
  TMSDatabase7391 D(C);
  D.SerialInsert(1, u"EUR", 500, u"BEFORE");
  Server->Stop();
  EXPECT_THROW(D.SerialInsert(1, u"EUR", 500, u"AFTER"), EDatabaseError);
  // The broken connection was dropped; the next operation tries again and says why it cannot.
  EXPECT_FALSE(D.GetConnected());
  try {
    D.GetCountNew();
    FAIL() << "a stopped server answers";
  } catch (const EDatabaseOpenError& E) {
    EXPECT_EQ(E.Code(), docServerUnreachable);
  }
}

} // namespace
