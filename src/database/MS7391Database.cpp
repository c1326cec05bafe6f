// The count database over TFirebirdConnection: opening or creating the file (or reaching a server)
// with its tables, statements with parameters whose results become data sets, inserts and updates
// built from data-set records, the search pattern, the text rule of the 8-bit columns and the named
// events. Every operation runs in a transaction of its own, so a failure leaves nothing half-written
// and other stations sharing a server see each change as soon as it is committed.
#include "database/MS7391Database.h"

#include "database/FirebirdConnection.h"
#include "platform/DataFolders.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The statements that create the tables, as the program has always issued them.
constexpr const char* SQLCreateGenerator = "CREATE GENERATOR NEWIDS";
// The column WHEN is written in double quotes because WHEN is an SQL keyword. Every statement that
// names the column has to quote it the same way, as SQLInsertCount does.
constexpr const char* SQLCreateCounts =
    "CREATE TABLE COUNTS (ID INTEGER NOT NULL, STATUS INTEGER NOT NULL, \"WHEN\" INTEGER NOT NULL, "
    "TOTAL INTEGER NOT NULL, CURRENCY VARCHAR(10) NOT NULL, BANK INTEGER, REFERENCE VARCHAR(10), "
    "COMMENT VARCHAR(255), DRAWERID INTEGER, USERID INTEGER, DETAILS VARCHAR(4096) NOT NULL, "
    "SOURCE VARCHAR(20))";
// The key is added by its own statement after the table exists. Define commits each statement
// separately, so the table is committed before this one runs.
constexpr const char* SQLCountsPrimaryKey = "ALTER TABLE COUNTS ADD CONSTRAINT PK_COUNTS PRIMARY KEY (ID)";
// USERS is created without the STATE column. OpenDB adds STATE afterwards whenever SQLColumnExists
// finds it missing, so new files and older files end up with the same columns.
constexpr const char* SQLCreateUsers =
    "CREATE TABLE USERS (ID INTEGER NOT NULL, FIRSTNAME VARCHAR(80), LASTNAME VARCHAR(80), "
    "EMPLOYEEID VARCHAR(80), PRIVILEGE INTEGER)";
// DRAWERS and LOCATIONS are created only together with USERS, in the same Define call. They are
// made only when USERS is missing.
constexpr const char* SQLCreateDrawers =
    "CREATE TABLE DRAWERS (ID INTEGER NOT NULL, NAME VARCHAR(80), DESCRIPTION VARCHAR(255))";
constexpr const char* SQLCreateLocations =
    "CREATE TABLE LOCATIONS (ID INTEGER NOT NULL, NAME VARCHAR(80), DESCRIPTION VARCHAR(255))";
// COUNTID holds the ID of the COUNTS row that the serial number belongs to. SerialList and
// CountIDs select by it.
constexpr const char* SQLCreateSerials =
    "CREATE TABLE SERIALS (ID INTEGER NOT NULL, COUNTID INTEGER NOT NULL, CURRENCY VARCHAR(10) NOT NULL, "
    "DENOMVALUE INTEGER NOT NULL, SERIAL VARCHAR(255))";
// Exists passes the table name in upper case. Unquoted table names are stored that way in this
// system table.
constexpr const char* SQLTableExists = "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = ?";
constexpr const char* SQLColumnExists =
    "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = ? and RDB$FIELD_NAME = ?";
// The generator advances even when the surrounding transaction is later rolled back. IDs taken
// this way can therefore leave gaps.
constexpr const char* SQLNextID = "select gen_id( NEWIDS, 1 ) as ID from RDB$DATABASE";
constexpr const char* SQLInsertSerial =
    "insert into SERIALS ( ID, COUNTID, CURRENCY, DENOMVALUE, SERIAL ) values ( ?, ?, ?, ?, ? )";
constexpr const char* SQLInsertCount =
    "insert into COUNTS ( ID, STATUS, \"WHEN\", TOTAL, CURRENCY, DETAILS, SOURCE ) values ( ?, ?, ?, ?, ?, ?, ? )";

// DatabaseTextFromUnicode puts this mark in front of texts that need more than 8 bits. TextParam
// turns it into the three bytes EF BB BF of UTF-8.
constexpr char16_t ByteOrderMark = 0xFEFF;

// The record class of the "Events" data set: the handlers registered under one event name.
class TDatabaseEventRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TDatabaseEventRecord, TMemRecord)
  std::vector<std::pair<TDatabaseEventHandler, void*>> Handlers;
};

// An unset variable and an empty one both give an empty string. OpenDB treats an empty ISC_USER or
// ISC_PASSWORD as not set.
std::string EnvValue(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? std::string(V) : std::string();
}

// Applies the 8-bit column rule before encoding. "café" goes as plain UTF-8, while a text
// containing "€" (above 255) goes with the byte order mark in front.
TFbParam TextParam(UnicodeStringView Text) {
  TFbParam P;
  P.Kind = TFbParam::fpText;
  P.Text = UnicodeToUTF8(DatabaseTextFromUnicode(Text));
  return P;
}

// Always binds a 32-bit integer kind. Every caller in this file passes a value that came from an
// int32_t.
TFbParam IntParam(int64_t Value) {
  TFbParam P;
  P.Kind = TFbParam::fpInteger;
  P.Int = Value;
  return P;
}

// An 8-bit text holds UTF-8 (as the 8-bit result sets give it); older bytes in the code page are
// converted.
TFbParam AnsiParam(AnsiStringView Text) {
  TFbParam P;
  P.Kind = TFbParam::fpText;
  UnicodeString Ignored;
  // Bytes that already form valid UTF-8, such as any pure ASCII text, are passed through
  // unchanged. Anything else is read in the code page and re-encoded.
  P.Text = TryUTF8ToUnicode(Text, Ignored) ? std::string(Text) : UnicodeToUTF8(AnsiToUnicode(Text));
  return P;
}

// Picks the smallest integer kind that holds the value, so 3000000000 becomes fpInt64 and 42
// becomes fpInteger. Floats are bound as time stamps unless AsDouble is set. Any kind not listed
// raises EDatabaseError.
TFbParam ParamOfVarRec(const TVarRec& V, bool AsDouble) {
  TFbParam P;
  switch (V.Kind()) {
  case TVarRec::vtInteger:
    P.Kind = V.AsInteger() >= INT32_MIN && V.AsInteger() <= INT32_MAX ? TFbParam::fpInteger : TFbParam::fpInt64;
    P.Int = V.AsInteger();
    return P;
  case TVarRec::vtUnsigned:
    // An unsigned value above INT64_MAX cannot be carried in the int64_t Int field, so it raises
    // ERangeError instead of wrapping to a negative number.
    if (V.AsUnsigned() > static_cast<uint64_t>(INT64_MAX)) throw ERangeError(std::string_view("Range check error"));
    P.Kind = V.AsUnsigned() <= INT32_MAX ? TFbParam::fpInteger : TFbParam::fpInt64;
    P.Int = static_cast<int64_t>(V.AsUnsigned());
    return P;
  case TVarRec::vtBoolean:
    P.Kind = TFbParam::fpBoolean;
    P.Int = V.AsInteger();
    return P;
  case TVarRec::vtUnicode:
    return TextParam(V.AsUnicode());
  case TVarRec::vtAnsi:
    return AnsiParam(V.AsAnsi());
  case TVarRec::vtFloat:
    P.Kind = AsDouble ? TFbParam::fpDouble : TFbParam::fpTimestamp;
    P.Float = V.AsFloat();
    return P;
  case TVarRec::vtPointer:
    // A nil pointer yields the default-constructed parameter, the same one ParamOfField uses for a
    // null field. A non-nil pointer falls through to the error.
    if (!V.AsPointer()) return P; // null
    [[fallthrough]];
  default:
    throw EDatabaseError(Format("Internal error: invalid array of const type: %d", {static_cast<int>(V.Kind())}));
  }
}

// A record's field as a parameter, by its type.
TFbParam ParamOfField(const TMemRecord* Rec, int32_t Field) {
  // A null field gives the default parameter before its type is looked at. The type mapping
  // matches ParamOfVarRec: mftSingle is bound as a double, and mftDouble as a time stamp.
  TMemDataSet* DS = Rec->Dataset();
  if (Rec->GetNull(Field)) return TFbParam();
  TFbParam P;
  switch (DS->GetFieldType(Field)) {
  case mftInteger:
    return IntParam(Rec->GetIntField(Field));
  case mftInt64:
    P.Kind = TFbParam::fpInt64;
    P.Int = Rec->GetInt64Field(Field);
    return P;
  case mftAnsiString:
    return AnsiParam(Rec->GetAnsiStringField(Field));
  case mftUnicodeString:
    return TextParam(Rec->GetUnicodeStringField(Field));
  case mftSingle:
    P.Kind = TFbParam::fpDouble;
    P.Float = Rec->GetSingleField(Field);
    return P;
  case mftDouble:
    P.Kind = TFbParam::fpTimestamp;
    P.Float = Rec->GetDoubleField(Field);
    return P;
  default:
    RaiseAssertion("Field type not supported", __FILE__, __LINE__);
  }
}

// A column name in double quotes, with quotes inside doubled so that a field name cannot change the
// statement.
std::string QuotedName(UnicodeStringView Name) {
  // For a field named a"b this yields "a""b" with the outer quotes. The doubled quote keeps the
  // name inside the identifier.
  std::string Result = "\"";
  for (char C : UnicodeToUTF8(Name)) {
    if (C == '"') Result += '"';
    Result += C;
  }
  return Result + "\"";
}

// Calculated fields and null fields are left out of inserts and updates. Their columns keep
// whatever the database already holds or gives by default.
bool IsStoredValue(const TMemRecord* Rec, int32_t Field) {
  return !Rec->Dataset()->GetFieldFlags(Field).Contains(mffCalculated) && !Rec->GetNull(Field);
}

UnicodeString U8(std::string_view S) {
  return UTF8ToUnicode(S);
}

} // namespace

// ---- texts and patterns ---------------------------------------------------------------------------

UnicodeString DatabaseTextFromUnicode(UnicodeStringView Text) {
  // One character at 256 or above is enough to mark the whole text. A text made only of characters
  // below 256 is returned unchanged.
  for (char16_t C : Text)
    if (C >= 256) return UnicodeString(1, ByteOrderMark) + UnicodeString(Text);
  return UnicodeString(Text);
}

UnicodeString DatabaseTextToUnicode(AnsiStringView Column) {
  // A column that starts with the UTF-8 byte order mark has the mark dropped and the rest decoded
  // as UTF-8. Every other column is tried as UTF-8 and falls back to the code page. Both paths
  // trim the result.
  if (Column.size() >= 3 && Column.substr(0, 3) == "\xEF\xBB\xBF") return Trim(UTF8ToUnicode(Column.substr(3)));
  UnicodeString Result;
  if (!TryUTF8ToUnicode(Column, Result)) Result = AnsiToUnicode(Column);
  return Trim(Result);
}

UnicodeString DatabaseSearchPattern(UnicodeStringView SearchString) {
  // "*" and "?" become the wildcards; "@", "%" and "_" are escaped with "@" (the statements say
  // ESCAPE '@'). Only unescaped "%" runs are collapsed, so "10%" gives "%10@%%" and still matches
  // anywhere.
  UnicodeString Result = u"%";
  // Starts as true because Result already begins with "%". A leading "*" therefore adds nothing:
  // "AB*12?" traces to "%AB%12_%", and "*" alone to just "%".
  bool LastIsWildcard = true;
  for (char16_t C : SearchString) {
    switch (C) {
    case u'@':
    case u'%':
    case u'_':
      Result += u'@';
      Result += C;
      LastIsWildcard = false;
      break;
    case u'*':
      // A run of stars such as "**" adds a single "%", since the flag stays set after the first
      // one.
      if (!LastIsWildcard) Result += u'%';
      LastIsWildcard = true;
      break;
    case u'?':
      Result += u'_';
      LastIsWildcard = false;
      break;
    default:
      Result += C;
      LastIsWildcard = false;
    }
  }
  // Closes the pattern with "%" unless it already ends in one, so the match may end anywhere in
  // the text.
  if (!LastIsWildcard) Result += u'%';
  return Result;
}

UnicodeString DatabaseDefaultFolder() {
  return UnicodeString(UserDataFolder().u16string());
}

// ---- the database object --------------------------------------------------------------------------

struct TMSDatabase7391::TImpl {
  // The only connection. Every operation of the object shares it, and it is used under FLock.
  TFirebirdConnection Connection;

  // Runs one statement in the current transaction; rows into a new data set when it is a query.
  IMemDataSet Query(const std::string& SQL, const std::vector<TFbParam>& Params, bool AnsiText, bool IndexFirst);
  // Runs Work in a transaction of its own: committed when it returns, rolled back when it raises. A
  // connection found broken is dropped, so that the next operation connects again.
  template <class F> auto InTransaction(F&& Work) -> decltype(Work());
  int64_t ScalarInt(const std::string& SQL, const std::vector<TFbParam>& Params);
};

IMemDataSet TMSDatabase7391::TImpl::Query(const std::string& SQL, const std::vector<TFbParam>& Params,
                                          bool AnsiText, bool IndexFirst) {
  IMemDataSet DS;
  std::vector<TFbColumnKind> Kinds;
  // Run calls the first callback with the result columns and the second callback once per row. Its
  // return value says whether the statement produced a result at all; when it did not, Query
  // returns an empty IMemDataSet.
  bool IsQuery = Connection.Run(
      SQL, Params,
      [&](const std::vector<TFbColumn>& Columns) {
        DS = CreateDataSet();
        for (const TFbColumn& C : Columns) {
          TMemFieldFlags Flags;
          if (C.Nullable) Flags.Include(mffNullable);
          TMemFieldType Type = mftInteger;
          switch (C.Kind) {
          case fckText:
            Type = AnsiText ? mftAnsiString : mftUnicodeString;
            Flags.Include(mffCollateNatural);
            break;
          case fckInteger:
            Type = mftInteger;
            break;
          case fckInt64:
            Type = mftInt64;
            break;
          case fckSingle:
            Type = mftSingle;
            break;
          case fckDouble:
            Type = mftDouble;
            break;
          // Blob columns come back as 8-bit strings holding the raw bytes, whatever AnsiText says.
          case fckBlob:
            Type = mftAnsiString;
            break;
          }
          // Only a column named exactly "ID" becomes the primary key. It also gets the unique
          // unordered index "OnID".
          bool IsID = C.Name == "ID";
          if (IsID) Flags.Include(mffPrimaryKey);
          int32_t Field = DS->AddField(Type, U8(C.Name), Flags);
          if (IsID) DS->AddIndex(u"OnID", Field, mitUnorderedUnique);
          Kinds.push_back(C.Kind);
        }
        // With IndexFirst, field 0 gets a unique hash index unless it already has one, for example
        // the "OnID" index when field 0 is ID.
        if (IndexFirst && DS->GetFieldCount() > 0 && DS->GetIndexByField(0) < 0)
          DS->AddIndex(0, mitUnorderedUnique);
      },
      [&](const std::vector<TFbValue>& Row) {
        TMemRecord* Rec = DS->AddRecord();
        for (size_t I = 0; I < Row.size(); ++I) {
          const TFbValue& V = Row[I];
          // A null value sets nothing on the record.
          if (V.Null) continue;
          auto F = static_cast<int32_t>(I);
          switch (DS->GetFieldType(F)) {
          case mftInteger:
            // A 32-bit column value that does not fit 32 bits raises here. InTransaction then
            // rolls the statement back.
            if (V.Int < INT32_MIN || V.Int > INT32_MAX) throw ERangeError(std::string_view("Range check error"));
            Rec->SetIntField(F, static_cast<int32_t>(V.Int));
            break;
          case mftInt64:
            Rec->SetInt64Field(F, V.Int);
            break;
          case mftSingle:
            Rec->SetSingleField(F, static_cast<float>(V.Float));
            break;
          case mftDouble:
            Rec->SetDoubleField(F, V.Float);
            break;
          case mftAnsiString:
            // 8-bit fields keep the column's bytes as they are, byte order mark included. Only
            // Unicode fields are decoded through DatabaseTextToUnicode.
            Rec->SetAnsiStringField(F, V.Text);
            break;
          case mftUnicodeString:
            Rec->SetUnicodeStringField(F, DatabaseTextToUnicode(V.Text));
            break;
          default:
            break;
          }
        }
        // A row that fails validation raises. The whole query is then rolled back and no data set
        // is returned.
        if (!Rec->Validate()) throw EDatabaseError(std::string_view("A row of the result is not valid"));
      });
  return IsQuery ? DS : IMemDataSet();
}

// if constexpr separates Work that returns nothing from Work that returns a value. The value is
// returned only after the commit succeeds.
template <class F> auto TMSDatabase7391::TImpl::InTransaction(F&& Work) -> decltype(Work()) {
  try {
    Connection.StartTransaction();
    if constexpr (std::is_void_v<decltype(Work())>) {
      Work();
      Connection.Commit();
    } else {
      auto Result = Work();
      Connection.Commit();
      return Result;
    }
  } catch (const EFirebirdError& E) {
    Connection.Rollback();
    // OpenDB returns early while the connection reports attached. Detaching a lost connection is
    // what lets the next operation attach again.
    if (E.ConnectionLost()) Connection.Detach();
    throw;
  } catch (...) {
    Connection.Rollback();
    throw;
  }
}

// Takes the first column of each row, so the last row wins. No rows, or a null value, gives 0. For
// the count(*) and gen_id statements used here there is exactly one row.
int64_t TMSDatabase7391::TImpl::ScalarInt(const std::string& SQL, const std::vector<TFbParam>& Params) {
  int64_t Result = 0;
  Connection.Run(SQL, Params, nullptr, [&](const std::vector<TFbValue>& Row) {
    if (!Row.empty() && !Row[0].Null) Result = Row[0].Int;
  });
  return Result;
}

// Only stores the settings and creates the event table; the connection is made later by OpenDB.
// FEvents holds one record per event name, and RegisterEvent and FireEvent look records up by
// field 0.
TMSDatabase7391::TMSDatabase7391(TDatabaseConfig AConfig)
    : FConfig(std::move(AConfig)), FImpl(std::make_unique<TImpl>()),
      FEvents(CreateDataSet(u"Events", u"Event:str#", TDatabaseEventRecord::StaticClass())) {}

TMSDatabase7391::~TMSDatabase7391() = default;

bool TMSDatabase7391::IsServer() const {
  // A colon after the second character means a host part ("host:/path", "host/port:/path"); at the
  // second it is a drive letter.
  size_t P = FConfig.Name.find(u':');
  // Accepts a colon only when it is at index 2 or later. "C:\db.fdb" has its colon at index 1 and
  // stays local, while "host:/path" has it at index 4 and counts as a server.
  return P != UnicodeString::npos && P + 1 > 2;
}

UnicodeString TMSDatabase7391::GetConnectionName() const {
  if (IsServer()) return FConfig.Name;
  fs::path Path(FConfig.Name);
  // A relative local name is placed in the data folder and normalised. The default "DKT.fdb"
  // becomes <data folder>/DKT.fdb.
  if (Path.is_relative()) Path = UserDataFolder() / Path;
  return UnicodeString(Path.lexically_normal().u16string());
}

bool TMSDatabase7391::GetConnected() const {
  std::lock_guard Guard(FLock);
  return FImpl->Connection.Attached();
}

void TMSDatabase7391::CloseDB() {
  std::lock_guard Guard(FLock);
  FImpl->Connection.Detach();
}

void TMSDatabase7391::OpenDB() {
  // The lock is recursive because public operations already hold FLock when they call OpenDB.
  std::lock_guard Guard(FLock);
  TFirebirdConnection& C = FImpl->Connection;
  if (C.Attached()) return;
  const bool Server = IsServer();
  const UnicodeString Name = GetConnectionName();
  const std::string Name8 = UnicodeToUTF8(Name);
  // Embedded mode always logs in as SYSDBA with an empty password. Only a server login reads the
  // environment and the configuration, and the environment takes precedence.
  std::string User = "SYSDBA";
  std::string Password;
  if (Server) {
    std::string EnvUser = EnvValue("ISC_USER"), EnvPassword = EnvValue("ISC_PASSWORD");
    if (!EnvUser.empty()) User = EnvUser;
    else if (!FConfig.User.empty()) User = UnicodeToUTF8(FConfig.User);
    Password = !EnvPassword.empty() ? EnvPassword : UnicodeToUTF8(FConfig.Password);
  }
  // Reset on every real opening, so GetCreated reports only this opening.
  FCreated = false;

  if (!Server) {
    fs::path Path(Name);
    std::error_code Ec;
    // Our own data folder is made when missing; any other folder is the user's to make.
    if (fs::path(FConfig.Name).is_relative()) fs::create_directories(UserDataFolder(), Ec);
    if (!fs::is_directory(Path.parent_path(), Ec))
      throw EDatabaseOpenError(
          docFolderMissing,
          Format("The folder \"%s\" of the count database does not exist. Create it, or set the setting "
                 "\"Database\" to a file in an existing folder.",
                 {UnicodeString(Path.parent_path().u16string())}));
    // A missing local file is created before attaching. If Create leaves the connection attached,
    // the Attach below is skipped.
    if (!fs::exists(Path, Ec)) {
      try {
        C.Create(Name8, false, User, Password, true);
        FCreated = true;
      } catch (const EFirebirdError& E) {
        throw EDatabaseOpenError(docCreateFailed,
                                 Format("The count database \"%s\" cannot be created: %s. Check that the folder "
                                        "is writable and has free space.",
                                        {Name, E.Message()}));
      }
    }
  }

  if (!C.Attached()) {
    try {
      C.Attach(Name8, Server, User, Password);
    } catch (const EFirebirdError& E) {
      // A server database that is not there yet is created on the server, as a local one would be.
      if (Server && !E.HasCode(fbeLogin) && !E.HasCode(fbeNetwork)) {
        try {
          C.Create(Name8, true, User, Password, true);
          FCreated = true;
        } catch (const EFirebirdError&) {
          // The attachment's error says more than the creation's.
        }
      }
      if (Server && !C.Attached()) {
        UnicodeString Hint;
        if (E.HasCode(fbeLogin))
          Hint = Format("The server refused the login of \"%s\": set ISC_USER and ISC_PASSWORD (or the settings "
                        "\"DatabaseUser\" and \"DatabasePassword\") to a login of that server.",
                        {U8(User)});
        else if (E.HasCode(fbeNetwork))
          Hint = u"Start the Firebird server, or check the host and port in the setting \"Database\".";
        else
          Hint = u"Check the path of the database on the server and that the server may open it.";
        throw EDatabaseOpenError(docServerUnreachable,
                                 Format("The count database \"%s\" cannot be reached: %s. %s", {Name, E.Message(), Hint}));
      }
      // A file that exists but does not open is not overwritten; only a missing one is created.
      std::error_code Ec;
      // A server database reaching this point was just created by the block above, since an
      // unattached one has already raised.
      if (Server) {
        // Created on the server just now.
      } else if (fs::exists(fs::path(Name), Ec)) {
        UnicodeString Hint = u"Check that the file is a Firebird database and that you may read and write it.";
        if (E.Message().find(u"incompatible with current") != UnicodeString::npos ||
            E.Message().find(u"lock") != UnicodeString::npos)
          Hint = u"Another program has it open: close it, or let the stations share the database through a "
                 u"Firebird server (a \"Database\" name of the form host/port:/path/file.fdb).";
        throw EDatabaseOpenError(docCreateAfterConnect,
                                 Format("The count database \"%s\" cannot be opened: %s. %s", {Name, E.Message(), Hint}));
      } else {
        // The file disappeared between the existence check and the attach, so it is created at
        // this point instead.
        try {
          C.Create(Name8, false, User, Password, false);
          FCreated = true;
        } catch (const EFirebirdError& E2) {
          throw EDatabaseOpenError(docCreateAfterConnect,
                                   Format("The count database \"%s\" cannot be opened (%s) nor created: %s.",
                                          {Name, E.Message(), E2.Message()}));
        }
      }
    }
  }

  // The tables, the generator and the later STATE column, each made at most once per file. Each
  // definition is committed before the next statement relies on it.
  try {
    // Each existence check runs in its own transaction, so it sees every definition committed
    // before it.
    auto Exists = [&](const char* Table) {
      return FImpl->InTransaction([&] { return FImpl->ScalarInt(SQLTableExists, {TextParam(U(Table))}); }) > 0;
    };
    auto Define = [&](std::initializer_list<const char*> Statements) {
      for (const char* S : Statements)
        FImpl->InTransaction([&] { C.Run(S, {}, nullptr, nullptr); });
    };
    // The generator, COUNTS and its key are made together, only when COUNTS is missing. An
    // existing file therefore keeps its generator untouched.
    if (!Exists("COUNTS")) Define({SQLCreateGenerator, SQLCreateCounts, SQLCountsPrimaryKey});
    if (!Exists("USERS")) Define({SQLCreateUsers, SQLCreateDrawers, SQLCreateLocations});
    if (!Exists("SERIALS")) Define({SQLCreateSerials});
    int64_t HasState = FImpl->InTransaction(
        [&] { return FImpl->ScalarInt(SQLColumnExists, {TextParam(u"USERS"), TextParam(u"STATE")}); });
    // Runs once per file: after it, SQLColumnExists finds STATE and the ALTER is skipped.
    if (HasState == 0) Define({"ALTER TABLE \"USERS\" ADD STATE INTEGER"});
  } catch (...) {
    // Detaching after a failed schema step matters because OpenDB returns early once attached. The
    // next operation then repeats the whole opening, schema checks included.
    C.Detach();
    throw;
  }
}

IMemDataSet TMSDatabase7391::Execute(UnicodeStringView SQL, std::initializer_list<TVarRec> Params, bool AnsiText,
                                     bool IndexFirst, bool AsDouble) {
  std::lock_guard Guard(FLock);
  OpenDB();
  std::vector<TFbParam> P;
  for (const TVarRec& V : Params) P.push_back(ParamOfVarRec(V, AsDouble));
  std::string S = UnicodeToUTF8(SQL);
  // Parameters are converted before the transaction starts, so a bad parameter raises without
  // touching the database.
  return FImpl->InTransaction([&] { return FImpl->Query(S, P, AnsiText, IndexFirst); });
}

int32_t TMSDatabase7391::GetNextID() {
  std::lock_guard Guard(FLock);
  OpenDB();
  int64_t ID = FImpl->InTransaction([&] { return FImpl->ScalarInt(SQLNextID, {}); });
  // The generator yields a 64-bit value. Once it has passed the 32-bit range, every later call
  // raises here.
  if (ID < INT32_MIN || ID > INT32_MAX) throw ERangeError(std::string_view("Range check error"));
  return static_cast<int32_t>(ID);
}

// Field 0, the key, is always sent, even when null; other fields only when IsStoredValue allows. A
// drawer with ID 7, NAME "Till 1" and a null DESCRIPTION gives: insert into DRAWERS ("ID", "NAME")
// values ( ?, ? ).
void TMSDatabase7391::InsertRecord(UnicodeStringView Table, TMemRecord* Rec) {
  TT_ASSERT(Rec);
  TMemDataSet* DS = Rec->Dataset();
  std::string SQL = "insert into " + UnicodeToUTF8(Table) + " (" + QuotedName(DS->GetFieldName(0));
  std::string Values = ") values ( ?";
  std::vector<TFbParam> Params{ParamOfField(Rec, 0)};
  for (int32_t F = 1; F < DS->GetFieldCount(); ++F) {
    if (!IsStoredValue(Rec, F)) continue;
    SQL += ", " + QuotedName(DS->GetFieldName(F));
    Values += ", ?";
    Params.push_back(ParamOfField(Rec, F));
  }
  SQL += Values + " )";
  // Callers already hold FLock. The statement is built before OpenDB, so a record that cannot be
  // converted raises before any connection is made.
  OpenDB();
  FImpl->InTransaction([&] { FImpl->Connection.Run(SQL, Params, nullptr, nullptr); });
}

void TMSDatabase7391::UpdateRecord(UnicodeStringView Table, TMemRecord* Rec) {
  TT_ASSERT(Rec);
  TMemDataSet* DS = Rec->Dataset();
  // For a user with FIRSTNAME and STATE set this builds: update "USERS" set "FIRSTNAME" = ?,
  // "STATE" = ? where "ID" = ?. The key's parameter is added last to match the last placeholder.
  std::string SQL = "update " + QuotedName(Table) + " set ";
  std::vector<TFbParam> Params;
  for (int32_t F = 1; F < DS->GetFieldCount(); ++F) {
    if (!IsStoredValue(Rec, F)) continue;
    if (!Params.empty()) SQL += ", ";
    SQL += QuotedName(DS->GetFieldName(F)) + " = ?";
    Params.push_back(ParamOfField(Rec, F));
  }
  // A record whose only value is its key has nothing to set. It raises before the database is
  // opened.
  if (Params.empty()) throw EArgumentException(std::string_view("The record has no values to update"));
  SQL += " where " + QuotedName(DS->GetFieldName(0)) + " = ?";
  Params.push_back(ParamOfField(Rec, 0));
  OpenDB();
  FImpl->InTransaction([&] { FImpl->Connection.Run(SQL, Params, nullptr, nullptr); });
}

void TMSDatabase7391::CountInsert(TMemRecord* Rec) {
  std::lock_guard Guard(FLock);
  InsertRecord(u"COUNTS", Rec);
  // The event fires only after InsertRecord has committed. When the insert raises, no event fires.
  FireEvent(u"COUNT.INSERT");
}

void TMSDatabase7391::CountUpdate(TMemRecord* Rec, bool Update) {
  std::lock_guard Guard(FLock);
  UpdateRecord(u"COUNTS", Rec);
  // With Update false the row is written but no "COUNT.UPDATE" handler hears of it.
  if (Update) FireEvent(u"COUNT.UPDATE");
}

IMemDataSet TMSDatabase7391::CountList() {
  // AnsiText makes the text fields 8-bit. They hold the raw column bytes, byte order marks
  // included.
  return Execute(u"SELECT * FROM COUNTS", {}, true);
}

IMemDataSet TMSDatabase7391::CountListEmpty() {
  // The condition matches no row. The result has the COUNTS columns as fields but no records.
  return Execute(u"SELECT * FROM COUNTS WHERE 1=0", {}, true);
}

int32_t TMSDatabase7391::GetCountNew() {
  IMemDataSet DS = Execute(u"select count(*) from COUNTS where STATUS = 1");
  // The count comes back as a single row and is read as a 64-bit field. With no row the result is
  // 0.
  return DS->First() ? static_cast<int32_t>(DS->First()->GetInt64Field(0)) : 0;
}

IMemDataSet TMSDatabase7391::SearchIDs(UnicodeStringView SQL, UnicodeStringView SearchString, int32_t PatternCount) {
  // An empty search returns an empty data set with just an ID field, without opening the database.
  if (SearchString.empty()) return CreateDataSet(u"", u"ID:int#");
  // The pattern is compared with the column's text as stored, so it goes as plain UTF-8: a byte order
  // mark in front of it would anchor it to the start of marked values.
  const AnsiString Pattern = UnicodeToUTF8(DatabaseSearchPattern(SearchString));
  // The pattern is bound as an 8-bit value, which AnsiParam passes through as UTF-8 without adding
  // a byte order mark. A PatternCount other than 1 binds it three times.
  if (PatternCount == 1) return Execute(SQL, {Pattern}, false, true);
  return Execute(SQL, {Pattern, Pattern, Pattern}, false, true);
}

IMemDataSet TMSDatabase7391::CountIDs(UnicodeStringView SearchString) {
  return SearchIDs(u"select distinct COUNTID as ID from SERIALS where upper(SERIAL) LIKE Upper(?) ESCAPE '@'",
                   SearchString, 1);
}

int32_t TMSDatabase7391::SerialInsert(int32_t CountID, UnicodeStringView Currency, int32_t DenomValueInCents,
                                      UnicodeStringView Serial) {
  std::lock_guard Guard(FLock);
  // The ID comes from a transaction of its own. An ID is consumed even when the insert below
  // fails.
  int32_t ID = GetNextID();
  FImpl->InTransaction([&] {
    FImpl->Connection.Run(SQLInsertSerial,
                          {IntParam(ID), IntParam(CountID), TextParam(Currency), IntParam(DenomValueInCents),
                           TextParam(Serial)},
                          nullptr, nullptr);
  });
  FireEvent(u"SERIAL.INSERT");
  return ID;
}

IMemDataSet TMSDatabase7391::SerialList(int32_t CountID) {
  // AnsiText keeps the 8-bit SERIAL and CURRENCY fields as stored bytes.
  return Execute(u"select * from SERIALS where COUNTID = ?", {CountID}, true);
}

int32_t TMSDatabase7391::StoreCount(const TStoredCount& Count) {
  std::lock_guard Guard(FLock);
  OpenDB();
  // The ID lookups and every insert share one transaction, so a failing serial number also rolls
  // back the COUNTS row. IDs taken from the generator stay consumed.
  int32_t CountID = FImpl->InTransaction([&] {
    auto NextID = [&] {
      int64_t ID = FImpl->ScalarInt(SQLNextID, {});
      if (ID < INT32_MIN || ID > INT32_MAX) throw ERangeError(std::string_view("Range check error"));
      return static_cast<int32_t>(ID);
    };
    int32_t ID = NextID();
    // STATUS 1 is the value GetCountNew counts.
    FImpl->Connection.Run(SQLInsertCount,
                          {IntParam(ID), IntParam(1), IntParam(Count.When), IntParam(Count.Total),
                           TextParam(Count.Currency), TextParam(Count.Details), TextParam(Count.Source)},
                          nullptr, nullptr);
    for (const TStoredSerial& S : Count.Serials)
      FImpl->Connection.Run(SQLInsertSerial,
                            {IntParam(NextID()), IntParam(ID), TextParam(S.Currency), IntParam(S.DenomValueInCents),
                             TextParam(S.Serial)},
                            nullptr, nullptr);
    return ID;
  });
  FireEvent(u"COUNT.INSERT");
  // Events fire after the commit: one "COUNT.INSERT", then one "SERIAL.INSERT" per serial number.
  // Three serial numbers give three serial events.
  for (size_t I = 0; I < Count.Serials.size(); ++I) FireEvent(u"SERIAL.INSERT");
  return CountID;
}

void TMSDatabase7391::DrawerInsert(TMemRecord* Rec) {
  std::lock_guard Guard(FLock);
  InsertRecord(u"DRAWERS", Rec);
  FireEvent(u"DRAWER.INSERT");
}

void TMSDatabase7391::DrawerUpdate(TMemRecord* Rec) {
  std::lock_guard Guard(FLock);
  UpdateRecord(u"DRAWERS", Rec);
  FireEvent(u"DRAWER.UPDATE");
}

IMemDataSet TMSDatabase7391::DrawerList() {
  return Execute(u"SELECT * FROM DRAWERS", {}, true);
}

void TMSDatabase7391::UserInsert(TMemRecord* Rec) {
  std::lock_guard Guard(FLock);
  InsertRecord(u"USERS", Rec);
  FireEvent(u"USER.INSERT");
}

void TMSDatabase7391::UserUpdate(TMemRecord* Rec) {
  std::lock_guard Guard(FLock);
  UpdateRecord(u"USERS", Rec);
  FireEvent(u"USER.UPDATE");
}

void TMSDatabase7391::UserInsOrUpd(TMemRecord* Rec) {
  std::lock_guard Guard(FLock);
  TT_ASSERT(Rec);
  OpenDB();
  TFbParam Key = ParamOfField(Rec, 0);
  // The existence check and the following insert or update run in separate transactions. FLock is
  // recursive, so UserInsert and UserUpdate can lock again.
  int64_t Found = FImpl->InTransaction([&] { return FImpl->ScalarInt("SELECT count(*) FROM USERS where ID = ?", {Key}); });
  if (Found < 1) UserInsert(Rec);
  else UserUpdate(Rec);
}

IMemDataSet TMSDatabase7391::UserList() {
  return Execute(u"SELECT * FROM USERS", {}, true);
}

IMemDataSet TMSDatabase7391::UserIDs(UnicodeStringView SearchString) {
  return SearchIDs(u"select ID from USERS where upper(FIRSTNAME) LIKE Upper(?) ESCAPE '@' or upper(LASTNAME) LIKE "
                   u"Upper(?) ESCAPE '@' or upper(EMPLOYEEID) LIKE Upper(?) ESCAPE '@' ",
                   SearchString, 3);
}

IMemDataSet TMSDatabase7391::PrivilegesList() {
  // A fixed list built in memory; the database is not touched.
  IMemDataSet DS = CreateDataSet(u"Privileges", u"ID:int#Name:str");
  DS->AddRecord({0, u"Default"});
  DS->AddRecord({1, u"Admin"});
  return DS;
}

std::vector<UnicodeString> TMSDatabase7391::TableNames() {
  // The filter keeps user tables and leaves out system tables and views. trim removes the padding
  // of the fixed-width name column.
  IMemDataSet DS = Execute(u"select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                           u"and RDB$VIEW_BLR is null order by 1");
  std::vector<UnicodeString> Names;
  for (TMemRecord* Rec = DS->First(); Rec; Rec = Rec->Next()) Names.push_back(Rec->GetUnicodeStringField(0));
  return Names;
}

// ---- events ---------------------------------------------------------------------------------------

void TMSDatabase7391::RegisterEvent(UnicodeStringView EventName, TDatabaseEventHandler Handler, void* Object) {
  TT_ASSERT(Handler);
  std::lock_guard Guard(FLock);
  // The first registration of a name creates its record. Registering the same handler twice calls
  // it twice.
  auto* Rec = static_cast<TDatabaseEventRecord*>(FEvents->ByUnicodeString(0, EventName));
  if (!Rec) {
    Rec = static_cast<TDatabaseEventRecord*>(FEvents->AddRecord());
    Rec->SetUnicodeStringField(0, EventName);
  }
  Rec->Handlers.emplace_back(Handler, Object);
}

void TMSDatabase7391::UnregisterEvent(UnicodeStringView EventName, TDatabaseEventHandler Handler, void* Object) {
  (void)Object; // every registration of the handler goes, whatever its object
  std::lock_guard Guard(FLock);
  auto* Rec = static_cast<TDatabaseEventRecord*>(FEvents->ByUnicodeString(0, EventName));
  if (!Rec) return;
  auto& H = Rec->Handlers;
  for (size_t I = 0; I < H.size();) {
    if (H[I].first == Handler) {
      H[I] = H.back();
      H.pop_back();
    } else {
      ++I;
    }
  }
}

// Runs the handlers of the full name, then those of each shorter prefix. "COUNT.INSERT" reaches
// handlers of "COUNT.INSERT" and then of "COUNT", and every handler receives the full name.
void TMSDatabase7391::FireEvent(const UnicodeString& EventName) {
  UnicodeString Name = EventName;
  for (;;) {
    // A copy: a handler may register or unregister while it runs.
    std::vector<std::pair<TDatabaseEventHandler, void*>> Handlers;
    if (auto* Rec = static_cast<TDatabaseEventRecord*>(FEvents->ByUnicodeString(0, Name))) Handlers = Rec->Handlers;
    for (auto& [Handler, Object] : Handlers) Handler(Object, *this, EventName);
    size_t Dot = Name.rfind(u'.');
    if (Dot == UnicodeString::npos) break;
    // Dropping the part after the last dot walks from "A.B.C" to "A.B" to "A". The loop ends when
    // no dot is left.
    Name.resize(Dot);
  }
}
