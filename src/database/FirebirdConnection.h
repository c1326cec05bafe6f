// A thin layer over libfbclient's object-oriented API: one attachment (embedded or through a server),
// one transaction at a time, and statements with typed parameters whose result rows arrive as plain
// values. Everything above it (data sets, the count tables) lives in MS7391Database.cpp; nothing else
// includes Firebird's headers.
#pragma once

#include "database/MS7391Database.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A Firebird failure with the error codes of its status vector, so callers can tell a refused login
// from an unreachable server.
class EFirebirdError : public EDatabaseError {
public:
  EFirebirdError(UnicodeString AMessage, std::vector<intptr_t> ACodes)
      : EDatabaseError(std::move(AMessage)), FCodes(std::move(ACodes)) {}
  bool HasCode(intptr_t Code) const;
  // The connection (or the server behind it) is gone; the attachment is of no further use.
  bool ConnectionLost() const;
  const std::vector<intptr_t>& Codes() const { return FCodes; }

private:
  std::vector<intptr_t> FCodes;
};

// Error codes callers look for (values of Firebird's status vector).
inline constexpr intptr_t fbeLogin = 335544472;        // user name and password not defined
inline constexpr intptr_t fbeNetwork = 335544721;      // network request to host failed
inline constexpr intptr_t fbeIO = 335544344;           // I/O error on the database file
inline constexpr intptr_t fbeUnavailable = 335544375;  // unavailable database
inline constexpr intptr_t fbeLockDir = 335544992;      // lock folder not accessible

// A statement parameter.
struct TFbParam {
  enum TKind : uint8_t { fpNull, fpInteger, fpInt64, fpBoolean, fpText, fpDouble, fpTimestamp };
  TKind Kind = fpNull;
  int64_t Int = 0;
  double Float = 0;
  std::string Text; // UTF-8
};

// Kinds of result columns.
enum TFbColumnKind : uint8_t { fckText, fckInteger, fckInt64, fckSingle, fckDouble, fckBlob };

struct TFbColumn {
  std::string Name; // the column's alias as Firebird returns it
  TFbColumnKind Kind = fckText;
  bool Nullable = false;
};

// One value of a result row; Text holds UTF-8 (or the bytes of a blob).
struct TFbValue {
  bool Null = true;
  int64_t Int = 0;
  double Float = 0;
  std::string Text;
};

class TFirebirdConnection {
public:
  TFirebirdConnection();
  ~TFirebirdConnection();
  TFirebirdConnection(const TFirebirdConnection&) = delete;
  TFirebirdConnection& operator=(const TFirebirdConnection&) = delete;

  // Attaches to Name (UTF-8) with the connection character set UTF8. Remote picks the server provider,
  // otherwise the embedded engine. Raises EFirebirdError.
  void Attach(const std::string& Name, bool Remote, const std::string& User, const std::string& Password);
  // Creates the database (page size 4096; with the default character set UTF8 when Utf8) and stays
  // attached to it.
  void Create(const std::string& Name, bool Remote, const std::string& User, const std::string& Password,
              bool Utf8);
  // Detaches; a connection that broke is dropped without raising.
  void Detach() noexcept;
  bool Attached() const;

  // One transaction at a time: read committed, waiting at most a few seconds for a locked row.
  void StartTransaction();
  void Commit();
  // Never raises; a transaction of a broken connection is just dropped.
  void Rollback() noexcept;
  bool InTransaction() const;

  // Prepares and runs SQL in the current transaction. A query calls OnColumns once and OnRow per row
  // and returns true; any other statement returns false.
  bool Run(const std::string& SQL, const std::vector<TFbParam>& Params,
           const std::function<void(const std::vector<TFbColumn>&)>& OnColumns,
           const std::function<void(const std::vector<TFbValue>&)>& OnRow);

private:
  struct TState;
  TState* FState;
};

// Makes sure the embedded engine's lock folder is one of this user's own (FIREBIRD_LOCK), not the
// shared /tmp/firebird that the first user on a machine makes unusable for everyone else. A value the
// user set is kept. Called before the first attachment.
void PrepareFirebirdLockFolder();
