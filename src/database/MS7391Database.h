// The count database: counts, users, drawers, locations and the serial numbers of counted notes in a
// Firebird database, read into data sets and written from data-set records, with named events that tell
// other parts of the program about changes.
//
// Storing one finished count (what the printer link does at the end of a receipt):
//
//   TStoredCount Count;
//   Count.When = time(nullptr);          // "WHEN": seconds since 1970-01-01 UTC
//   Count.Total = 5000;                  // cents
//   Count.Currency = u"EUR";
//   Count.Source = u"8729";              // the machine that printed the receipt
//   Count.Details = u"{\"rows\":[...]}"; // free JSON text (DETAILS, at most 4096 characters)
//   Count.Serials.push_back({u"EUR", 5000, u"AB1234567*"});
//   int32_t CountID = Database.StoreCount(Count);
//
// StoreCount writes the COUNTS row (STATUS 1) and every serial number (SERIALS.COUNTID = the new count
// ID) in one transaction: all of it or, when anything fails, nothing (it raises EDatabaseError). After
// the commit it fires "COUNT.INSERT" and then "SERIAL.INSERT" once per stored serial number.
//
// Where the database is: TDatabaseConfig::Name. A local name (no host part) is a file opened in
// embedded mode (only this process may have it open); a relative local name lives in the user's data
// folder (${XDG_DATA_HOME:-~/.local/share}/Tabletender). A name with a host part,
// "host/port:/path/file.fdb" or "host:/path/file.fdb", reaches a Firebird server, so several counting
// stations of a shop can share one database; the server's login is ISC_USER / ISC_PASSWORD from the
// environment, else the configured User / Password.
//
// Opening happens on the first operation (or OpenDB). When the database cannot be opened or created,
// the operation raises EDatabaseOpenError carrying one of the codes 1000-1003 and a message that says
// what to do; the object stays usable and tries again on the next operation.
//
// One object per process; its operations may be called from any one thread at a time (a lock
// serialises them). Event handlers run on the calling thread after the change is committed.
#pragma once

#include "base/Exceptions.h"
#include "base/Text.h"
#include "dataset/MemDataSet.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Every failure of the database (SQL errors, lost connections); the message is Firebird's own text.
TT_DECLARE_EXCEPTION(EDatabaseError, Exception);

// Codes of a database that cannot be opened; the command line exits with them.
enum TDatabaseOpenCode : int32_t {
  docCreateFailed = 1000,       // a new local database file cannot be created
  docCreateAfterConnect = 1001, // the database could not be opened (nor created after that)
  docServerUnreachable = 1002,  // a server database cannot be reached or refused the login
  docFolderMissing = 1003,      // the folder of a local database file does not exist
};

class EDatabaseOpenError : public EDatabaseError {
public:
  EDatabaseOpenError(TDatabaseOpenCode ACode, UnicodeString AMessage)
      : EDatabaseError(std::move(AMessage)), FCode(ACode) {}
  TDatabaseOpenCode Code() const noexcept { return FCode; }

private:
  TDatabaseOpenCode FCode;
};

// Where the database is and how to log in.
struct TDatabaseConfig {
  UnicodeString Name = u"DKT.fdb";
  // Used for a server when ISC_USER / ISC_PASSWORD are not set; embedded mode always uses SYSDBA.
  UnicodeString User;
  UnicodeString Password;
};

// One serial number of a stored count.
struct TStoredSerial {
  UnicodeString Currency;
  int32_t DenomValueInCents = 0;
  UnicodeString Serial;
};

// One finished count as StoreCount writes it.
struct TStoredCount {
  int32_t When = 0; // seconds since 1970-01-01 UTC
  int32_t Total = 0; // cents
  UnicodeString Currency;
  UnicodeString Source;
  UnicodeString Details; // JSON text
  std::vector<TStoredSerial> Serials;
};

class TMSDatabase7391;
// An event handler: called with its registered Object, the database and the full event name.
using TDatabaseEventHandler = void (*)(void* Object, TMSDatabase7391& Sender, const UnicodeString& EventName);

class TMSDatabase7391 {
public:
  // Sets up the object; touches no database.
  explicit TMSDatabase7391(TDatabaseConfig AConfig = {});
  ~TMSDatabase7391();
  TMSDatabase7391(const TMSDatabase7391&) = delete;
  TMSDatabase7391& operator=(const TMSDatabase7391&) = delete;

  // Opens, or creates when missing, the database with its tables; nothing while connected. Raises
  // EDatabaseOpenError.
  void OpenDB();
  bool GetConnected() const;
  // Closes the connection; the next operation opens it again.
  void CloseDB();

  // A new identifier from the generator NEWIDS; ERangeError when it no longer fits 32 bits.
  int32_t GetNextID();

  // Counts. CountInsert/CountUpdate take a record whose fields are named as the columns of COUNTS
  // (field 0 the key); null fields are left out.
  void CountInsert(TMemRecord* Rec);
  void CountUpdate(TMemRecord* Rec, bool Update);
  IMemDataSet CountList();
  IMemDataSet CountListEmpty();
  int32_t GetCountNew();
  // IDs of the counts with a serial number matching SearchString ("*" any text, "?" one character).
  IMemDataSet CountIDs(UnicodeStringView SearchString);
  // One finished count and its serial numbers in one transaction (see the top of this file).
  int32_t StoreCount(const TStoredCount& Count);

  // Serial numbers.
  int32_t SerialInsert(int32_t CountID, UnicodeStringView Currency, int32_t DenomValueInCents,
                       UnicodeStringView Serial);
  IMemDataSet SerialList(int32_t CountID);

  // Drawers and users.
  void DrawerInsert(TMemRecord* Rec);
  void DrawerUpdate(TMemRecord* Rec);
  IMemDataSet DrawerList();
  void UserInsert(TMemRecord* Rec);
  void UserUpdate(TMemRecord* Rec);
  void UserInsOrUpd(TMemRecord* Rec);
  IMemDataSet UserList();
  IMemDataSet UserIDs(UnicodeStringView SearchString);
  IMemDataSet PrivilegesList();

  // Events: a handler registered under "COUNT" hears "COUNT.INSERT" and "COUNT.UPDATE".
  void RegisterEvent(UnicodeStringView EventName, TDatabaseEventHandler Handler, void* Object);
  // Removes every registration of EventName whose handler is Handler.
  void UnregisterEvent(UnicodeStringView EventName, TDatabaseEventHandler Handler, void* Object);

  // Runs a statement with parameters (integers, Booleans, 64-bit integers, texts, doubles bound as time
  // stamps unless AsDouble) in its own transaction; a query's rows come back as a data set (8-bit text
  // fields holding UTF-8 when AnsiText), otherwise nothing. With IndexFirst the first field gets a hash
  // index. Any failure rolls back and raises.
  IMemDataSet Execute(UnicodeStringView SQL, std::initializer_list<TVarRec> Params = {}, bool AnsiText = false,
                      bool IndexFirst = false, bool AsDouble = false);

  // What "db info" shows.
  const TDatabaseConfig& GetConfig() const { return FConfig; }
  // The name handed to Firebird: the full path of a local file, or the server name as given.
  UnicodeString GetConnectionName() const;
  bool IsServer() const;
  // Whether this object created the database file when it opened it.
  bool GetCreated() const { return FCreated; }
  // The user tables of the open database, sorted.
  std::vector<UnicodeString> TableNames();

private:
  struct TImpl;
  void FireEvent(const UnicodeString& EventName);
  void InsertRecord(UnicodeStringView Table, TMemRecord* Rec);
  void UpdateRecord(UnicodeStringView Table, TMemRecord* Rec);
  IMemDataSet SearchIDs(UnicodeStringView SQL, UnicodeStringView SearchString, int32_t PatternCount);

  TDatabaseConfig FConfig;
  std::unique_ptr<TImpl> FImpl;
  IMemDataSet FEvents;
  bool FCreated = false;
  mutable std::recursive_mutex FLock;
};

// The pattern for LIKE ... ESCAPE '@' that CountIDs and UserIDs search with: "*" and "?" are the
// wildcards, "%", "_" and "@" stand for themselves, and the pattern matches anywhere in the text.
UnicodeString DatabaseSearchPattern(UnicodeStringView SearchString);

// Texts in the database's 8-bit columns: a text with a character at or above 256 is stored as the byte
// order mark and the text (EF BB BF and UTF-8 in the column); DatabaseTextToUnicode reverses it, reads
// other values as UTF-8 (Windows-1252 where they are not valid UTF-8) and trims.
UnicodeString DatabaseTextFromUnicode(UnicodeStringView Text);
UnicodeString DatabaseTextToUnicode(AnsiStringView Column);

// Where a relative local database name lives: the user's data folder.
UnicodeString DatabaseDefaultFolder();
