// "db info", "counts list", "serials list", "serials find" and "serials add": the count database from
// the command line, as JSON. The database is the one the settings name ("Database"), or --database.
// Exit codes: 0 success, 2 bad input, 1000-1003 when the database cannot be opened or created (the
// shell sees them modulo 256, as 232-235), 3 for any other database failure.
#include "CliCommon.h"

#include "JsonText.h"
#include "database/DatabaseSettings.h"
#include "database/MS7391Database.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>

namespace {

// Exit code for any database failure other than one raised as EDatabaseOpenError.
inline constexpr int CliExitDatabaseFailed = 3;

// One object is shared by every db, counts and serials subcommand. Only the chosen subcommand's
// arguments are parsed into it.
struct TDatabaseOptions {
  std::string Database;
  std::string CountID;
  std::string Pattern;
  std::string Currency;
  std::string Denom;
  std::string Serial;
};

// Name appears in the message, so the user sees which argument was not a 32-bit integer.
int32_t IntegerArg(const std::string& Name, const std::string& Value) {
  int32_t Result = 0;
  if (!TryStrToInt(UTF8ToUnicode(Value), Result)) CliFail(Name + ": \"" + Value + "\" is not a 32-bit integer");
  return Result;
}

// The settings are loaded on each call. Their warnings go to standard error and do not stop the
// command. --database replaces only the configuration's Name.
TDatabaseConfig ConfigOf(const TDatabaseOptions& O) {
  TSettings S;
  S.OnWarning = [](const UnicodeString& Text) { std::fprintf(stderr, "tabletender-cli: %s\n", UnicodeToUTF8(Text).c_str()); };
  S.Load();
  TDatabaseConfig Config = DatabaseConfigFromSettings(S);
  if (!O.Database.empty()) Config.Name = UTF8ToUnicode(O.Database);
  return Config;
}

// A value of a result row: texts of the 8-bit columns decoded by the database's text rule.
TJson JsonOfField(const TMemRecord* Rec, int32_t Field) {
  if (Rec->GetNull(Field)) return nullptr;
  switch (Rec->Dataset()->GetFieldType(Field)) {
  case mftInteger:
    return Rec->GetIntField(Field);
  case mftInt64:
    return Rec->GetInt64Field(Field);
  case mftAnsiString:
    // 8-bit columns are decoded by DatabaseTextToUnicode, not AnsiToUnicode as in the data-set
    // dump.
    return JsonString(DatabaseTextToUnicode(Rec->GetAnsiStringField(Field)));
  case mftUnicodeString:
    return JsonString(Rec->GetUnicodeStringField(Field));
  case mftSingle:
    return SingleToJson(Rec->GetSingleField(Field));
  case mftDouble:
    return DoubleToJson(Rec->GetDoubleField(Field));
  // Every other field type is written as its text, as a JSON string.
  default:
    return JsonString(Rec->GetTextField(Field));
  }
}

TJson JsonOfRows(const IMemDataSet& DS) {
  TJson Rows = TJson::array();
  for (TMemRecord* Rec = DS->First(); Rec; Rec = Rec->Next()) {
    TJson Row = TJson::object();
    for (int32_t F = 0; F < DS->GetFieldCount(); ++F)
      Row[UnicodeToUTF8(UpperCase(DS->GetFieldName(F)))] = JsonOfField(Rec, F);
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

// Runs Work on the configured database, turning database failures into the exit codes above.
void WithDatabase(const TDatabaseOptions& O, const std::function<void(TMSDatabase7391&)>& Work) {
  // The database is built outside the try, so errors from ConfigOf or the constructor are not
  // turned into the exit codes. Standard output is flushed before each message, so results already
  // printed come before it.
  TMSDatabase7391 Database(ConfigOf(O));
  try {
    Work(Database);
  } catch (const EDatabaseOpenError& E) {
    std::fflush(stdout);
    std::fprintf(stderr, "tabletender-cli: %s\n", E.what());
    // The exit code is taken from the error itself, 1000 to 1003 as listed above.
    throw ECliExit(E.Code());
  } catch (const EDatabaseError& E) {
    std::fflush(stdout);
    std::fprintf(stderr, "tabletender-cli: database error: %s\n", E.what());
    throw ECliExit(CliExitDatabaseFailed);
  }
}

void Print(const TJson& J) {
  std::cout << DumpJson(J) << '\n';
}

} // namespace

void AddDatabaseCommands(CLI::App& App, TCliAction& Action) {
  auto O = std::make_shared<TDatabaseOptions>();
  // Each subcommand's --database binds to the same O->Database.
  auto AddDatabaseOption = [O](CLI::App* Cmd) {
    Cmd->add_option("--database", O->Database,
                    "the database instead of the setting \"Database\": a file, or host/port:/path/file.fdb");
  };

  CLI::App* Db = App.add_subcommand("db", "the count database");
  Db->require_subcommand(1);
  CLI::App* Info = Db->add_subcommand("info", "open (or create) the count database and describe it as JSON");
  AddDatabaseOption(Info);
  Info->callback([O, &Action] {
    Action = [O] {
      WithDatabase(*O, [](TMSDatabase7391& D) {
        D.OpenDB();
        TJson J = TJson::object();
        J["database"] = JsonString(D.GetConnectionName());
        J["mode"] = D.IsServer() ? "server" : "embedded";
        J["created"] = D.GetCreated();
        TJson Tables = TJson::array();
        for (const UnicodeString& T : D.TableNames()) Tables.push_back(JsonString(T));
        J["tables"] = std::move(Tables);
        Print(J);
      });
    };
  });

  CLI::App* Counts = App.add_subcommand("counts", "counts of the count database");
  Counts->require_subcommand(1);
  CLI::App* CountsList = Counts->add_subcommand("list", "every row of COUNTS as JSON");
  AddDatabaseOption(CountsList);
  CountsList->callback([O, &Action] {
    Action = [O] { WithDatabase(*O, [](TMSDatabase7391& D) { Print(JsonOfRows(D.CountList())); }); };
  });

  CLI::App* Serials = App.add_subcommand("serials", "serial numbers of counted notes");
  Serials->require_subcommand(1);
  CLI::App* SerialsList = Serials->add_subcommand("list", "the serial numbers of one count as JSON");
  SerialsList->add_option("COUNTID", O->CountID, "the count's ID")->required();
  AddDatabaseOption(SerialsList);
  SerialsList->callback([O, &Action] {
    Action = [O] {
      // COUNTID is parsed before the database is touched, so a bad number exits 2 without opening
      // anything.
      int32_t CountID = IntegerArg("COUNTID", O->CountID);
      WithDatabase(*O, [CountID](TMSDatabase7391& D) { Print(JsonOfRows(D.SerialList(CountID))); });
    };
  });

  CLI::App* SerialsFind =
      Serials->add_subcommand("find", "IDs of the counts with a matching serial number (\"*\" any text, \"?\" one character)");
  SerialsFind->add_option("PATTERN", O->Pattern, "the search")->required();
  AddDatabaseOption(SerialsFind);
  SerialsFind->callback([O, &Action] {
    Action = [O] {
      WithDatabase(*O, [O](TMSDatabase7391& D) {
        IMemDataSet IDs = D.CountIDs(UTF8ToUnicode(O->Pattern));
        std::vector<int32_t> List;
        for (TMemRecord* Rec = IDs->First(); Rec; Rec = Rec->Next()) List.push_back(Rec->GetIntField(0));
        // The IDs are sorted ascending; duplicate IDs from the query are kept.
        std::sort(List.begin(), List.end());
        Print(TJson(List));
      });
    };
  });

  CLI::App* SerialsAdd = Serials->add_subcommand("add", "store one serial number of a count; prints its ID");
  SerialsAdd->add_option("COUNTID", O->CountID, "the count's ID")->required();
  SerialsAdd->add_option("CURRENCY", O->Currency, "the currency code, as EUR")->required();
  SerialsAdd->add_option("DENOMCENTS", O->Denom, "the denomination's value in cents")->required();
  SerialsAdd->add_option("SERIAL", O->Serial, "the note's serial number")->required();
  AddDatabaseOption(SerialsAdd);
  SerialsAdd->callback([O, &Action] {
    Action = [O] {
      int32_t CountID = IntegerArg("COUNTID", O->CountID);
      int32_t Denom = IntegerArg("DENOMCENTS", O->Denom);
      // Every argument is checked before the database is opened, so bad input always gives exit 2.
      if (Denom <= 0) CliFail("DENOMCENTS: the value must be above 0");
      UnicodeString Currency = UTF8ToUnicode(O->Currency), Serial = UTF8ToUnicode(O->Serial);
      // Lengths are counted in UTF-16 code units of the converted text, not in UTF-8 bytes.
      if (Currency.empty() || Currency.size() > 10) CliFail("CURRENCY: 1 to 10 characters");
      if (Serial.size() > 255) CliFail("SERIAL: at most 255 characters");
      // Captures by reference, which holds because WithDatabase runs Work before returning.
      WithDatabase(*O, [&](TMSDatabase7391& D) {
        TJson J = TJson::object();
        J["id"] = D.SerialInsert(CountID, Currency, Denom, Serial);
        Print(J);
      });
    };
  });
}
