// A second (or third) process for the count database tests: stores counts into a database given by
// name, as another counting station would, and reports failures with the codes the command line uses.
//   database_test_helper store NAME COUNTS PREFIX   stores COUNTS counts of two serial numbers each
//                                                   (PREFIX-n-A, PREFIX-n-B); prints the count IDs
//   database_test_helper open NAME                  opens the database and prints its tables
//   database_test_helper counts NAME                prints the number of counts and of serial numbers
// Exit status: 0, the open error's code (1000-1003, seen as 232-235) or 3 for any other failure.
#include "database/MS7391Database.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: database_test_helper store NAME COUNTS PREFIX | open NAME\n");
    return 2;
  }
  const std::string Command = argv[1];
  TDatabaseConfig Config;
  Config.Name = UTF8ToUnicode(argv[2]);
  TMSDatabase7391 Database(Config);
  try {
    if (Command == "open") {
      Database.OpenDB();
      for (const UnicodeString& T : Database.TableNames()) std::printf("%s\n", UnicodeToUTF8(T).c_str());
    } else if (Command == "counts") {
      IMemDataSet Counts = Database.CountList();
      int32_t Serials = 0;
      for (TMemRecord* Rec = Counts->First(); Rec; Rec = Rec->Next())
        Serials += Database.SerialList(Rec->GetIntFieldN(u"ID"))->GetRecordCount();
      std::printf("%d %d\n", Counts->GetRecordCount(), Serials);
    } else if (Command == "store" && argc == 5) {
      const int Counts = std::atoi(argv[3]);
      const std::string Prefix = argv[4];
      for (int N = 0; N < Counts; ++N) {
        TStoredCount C;
        C.When = 1700000000 + N;
        C.Total = 15000;
        C.Currency = u"EUR";
        C.Source = u"helper";
        C.Details = u"{}";
        const UnicodeString Base = UTF8ToUnicode(Prefix + "-" + std::to_string(N) + "-");
        C.Serials.push_back({u"EUR", 5000, Base + u"A"});
        C.Serials.push_back({u"EUR", 10000, Base + u"B"});
        std::printf("%d\n", Database.StoreCount(C));
      }
    } else {
      std::fprintf(stderr, "unknown command\n");
      return 2;
    }
  } catch (const EDatabaseOpenError& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return E.Code();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 3;
  }
  return 0;
}
