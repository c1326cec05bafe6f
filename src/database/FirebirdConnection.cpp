// libfbclient's object-oriented API behind TFirebirdConnection. Parameters travel in a message whose
// layout we describe ourselves (Firebird converts them to the column types); results are read through
// the statement's own output layout. Interfaces are released on every path: a successful commit,
// detach, close or free releases the object itself, a failed one leaves it to us.
#include "database/FirebirdConnection.h"

#include "platform/DataFolders.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace Firebird;

namespace {

// The master interface is fetched once, on first use, and shared by every status, builder and
// dispatcher below; initialising the function-local static is thread-safe under C++11 and later.
IMaster* Master() {
  static IMaster* M = fb_get_master_interface();
  return M;
}

// Releases a reference-counted interface when the scope ends, unless taken over.
template <class T> class TFbRef {
public:
  TFbRef() = default;
  explicit TFbRef(T* P) : FPtr(P) {}
  ~TFbRef() { Reset(); }
  TFbRef(const TFbRef&) = delete;
  TFbRef& operator=(const TFbRef&) = delete;
  // Releases the reference held so far and then owns P, so P must not be the pointer already held.
  void Reset(T* P = nullptr) {
    if (FPtr) FPtr->release();
    FPtr = P;
  }
  // Gives the pointer up without releasing it, for objects that have already released themselves
  // (a successfully closed cursor), so the destructor does not release them a second time.
  T* Release() {
    T* P = FPtr;
    FPtr = nullptr;
    return P;
  }
  T* operator->() const { return FPtr; }
  T* Get() const { return FPtr; }

private:
  T* FPtr = nullptr;
};

// A status object for one call sequence, disposed at the end of the scope.
class TStatus {
public:
  // FWrapper is built from FStatus, so FStatus must stay declared before FWrapper, because members
  // are initialised in declaration order.
  TStatus() : FStatus(Master()->getStatus()), FWrapper(FStatus) {}
  ~TStatus() { FStatus->dispose(); }
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;
  // The overloaded unary & lets calls pass &St where the API wants its status wrapper, which
  // throws FbException on any error status.
  ThrowStatusWrapper* operator&() { return &FWrapper; }

private:
  IStatus* FStatus;
  ThrowStatusWrapper FWrapper;
};

// Turns an FbException into EFirebirdError: the message is formatted into a 2048-byte buffer,
// trailing newlines and blanks are stripped, and the text is decoded from UTF-8. The gds codes of
// the status vector are kept so callers can test them with HasCode.
[[noreturn]] void RaiseFb(const FbException& E) {
  char Buffer[2048];
  Master()->getUtilInterface()->formatStatus(Buffer, sizeof Buffer, E.getStatus());
  std::vector<intptr_t> Codes;
  const intptr_t* V = E.getStatus()->getErrors();
  // The vector is a sequence of (argument kind, value...) ending with isc_arg_end; gds codes follow
  // isc_arg_gds, strings one value, interpreted texts and numbers one value, cstrings two.
  while (V && *V != isc_arg_end) {
    intptr_t Kind = *V++;
    // For example, {isc_arg_gds, A, isc_arg_string, S, isc_arg_gds, B, isc_arg_end} collects {A,
    // B}.
    if (Kind == isc_arg_gds) Codes.push_back(*V++);
    else if (Kind == isc_arg_cstring) V += 2;
    else V++;
  }
  std::string Text(Buffer);
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
  throw EFirebirdError(UTF8ToUnicode(Text), std::move(Codes));
}

// SQL types without the nullability bit.
unsigned BaseType(unsigned Type) {
  // The lowest bit of a Firebird SQL type marks a nullable value, so SQL_LONG + 1 is a nullable
  // SQL_LONG; clearing the bit lets switches compare against the plain constants.
  return Type & ~1u;
}

// Date, time and timestamp columns are all reported as doubles because Run converts them to the
// day-based date-time scale; any type not listed ends in RaiseAssertion.
TFbColumnKind ColumnKind(unsigned Type) {
  switch (BaseType(Type)) {
  case SQL_TEXT:
  case SQL_VARYING:
    return fckText;
  case SQL_SHORT:
  case SQL_LONG:
    return fckInteger;
  case SQL_INT64:
    return fckInt64;
  case SQL_FLOAT:
    return fckSingle;
  case SQL_DOUBLE:
  case SQL_D_FLOAT:
  case SQL_TIMESTAMP:
  case SQL_TYPE_DATE:
  case SQL_TYPE_TIME:
    return fckDouble;
  case SQL_BLOB:
    return fckBlob;
  default:
    RaiseAssertion("Field type not supported", __FILE__, __LINE__);
  }
}

// Firebird dates count days from 1858-11-17, which is day -15018 of our date-time scale; times count
// 1/10000 seconds.
constexpr double FbDateOffset = 15018;
// Ten thousand units a second times 86400 seconds a day.
constexpr double FbTimeUnitsPerDay = 864000000.0;

// Example: Date 15018 with Time 432000000 gives 0 + 0.5, which is noon of day 0 of our scale.
double TimestampToDateTime(ISC_DATE Date, ISC_TIME Time) {
  return static_cast<double>(Date) - FbDateOffset + static_cast<double>(Time) / FbTimeUnitsPerDay;
}

// Splits D into whole days and a fraction counted in time units. Rounding can reach a full day: a
// fraction of 0.9999999999 rounds to 864000000 units, so it carries into the next day with time 0.
// Because floor is used, negative values keep a non-negative time: -0.25 gives Day -1 (date 15017)
// and 648000000 units.
void DateTimeToTimestamp(double D, ISC_DATE& Date, ISC_TIME& Time) {
  double Day = std::floor(D);
  double Units = std::round((D - Day) * FbTimeUnitsPerDay);
  if (Units >= FbTimeUnitsPerDay) {
    Day += 1;
    Units = 0;
  }
  Date = static_cast<ISC_DATE>(Day + FbDateOffset);
  Time = static_cast<ISC_TIME>(Units);
}

// Integer division truncates toward zero, so 12345 with scale -2 gives 123 and -199 gives -1;
// positive scales multiply by ten per step.
int64_t Scaled(int64_t Value, int Scale) {
  // NUMERIC columns arrive as scaled integers; whole numbers are what the tables hold.
  for (; Scale < 0; ++Scale) Value /= 10;
  for (; Scale > 0; --Scale) Value *= 10;
  return Value;
}

// Returns the parameter block as plain bytes so the builder can be disposed here and the buffer
// outlives it. The user name is always inserted, even when empty, and the password only when it is
// set. Page size and database character set are added only when Create is set, so Utf8 has no
// effect otherwise.
std::vector<uint8_t> BuildDpb(bool Remote, const std::string& User, const std::string& Password,
                              bool Create, bool Utf8) {
  TStatus St;
  IXpbBuilder* Dpb = Master()->getUtilInterface()->getXpbBuilder(&St, IXpbBuilder::DPB, nullptr, 0);
  std::vector<uint8_t> Result;
  try {
    Dpb->insertString(&St, isc_dpb_user_name, User.c_str());
    if (!Password.empty()) Dpb->insertString(&St, isc_dpb_password, Password.c_str());
    Dpb->insertString(&St, isc_dpb_lc_ctype, "UTF8");
    // Only the provider we mean: without this a failed remote attachment falls back to the embedded
    // engine with the name as a local path, and a missing engine shows up as a network error.
    Dpb->insertString(&St, isc_dpb_config, Remote ? "Providers=Remote" : "Providers=Engine12");
    if (Create) {
      Dpb->insertInt(&St, isc_dpb_page_size, 4096);
      if (Utf8) Dpb->insertString(&St, isc_dpb_set_db_charset, "UTF8");
    }
    const uint8_t* B = Dpb->getBuffer(&St);
    Result.assign(B, B + Dpb->getBufferLength(&St));
  } catch (const FbException& E) {
    // Disposed before RaiseFb because RaiseFb never returns.
    Dpb->dispose();
    RaiseFb(E);
  }
  Dpb->dispose();
  return Result;
}

} // namespace

// A linear search over the gds codes that RaiseFb collected, so a code matches wherever it appears
// in the vector, not only in first position.
bool EFirebirdError::HasCode(intptr_t Code) const {
  for (intptr_t C : FCodes)
    if (C == Code) return true;
  return false;
}

// True when any of these network or shutdown codes appears in the status vector.
bool EFirebirdError::ConnectionLost() const {
  for (intptr_t C : {isc_conn_lost, isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
                     isc_att_shutdown, isc_shutdown})
    if (HasCode(C)) return true;
  return false;
}

// A null pointer means not attached or no transaction; every method tests or asserts these fields
// before using them.
struct TFirebirdConnection::TState {
  IAttachment* Attachment = nullptr;
  ITransaction* Transaction = nullptr;
};

TFirebirdConnection::TFirebirdConnection() : FState(new TState) {}

// Rollback and Detach are both noexcept, so the destructor never throws; Detach would also roll
// back, and with no transaction left that second call does nothing.
TFirebirdConnection::~TFirebirdConnection() {
  Rollback();
  Detach();
  delete FState;
}

void TFirebirdConnection::Attach(const std::string& Name, bool Remote, const std::string& User,
                                 const std::string& Password) {
  // Attaching while already attached is a programming error; Detach must come first.
  TT_ASSERT(!FState->Attachment);
  // Only the embedded engine uses the local lock folder, so the folder is set up before any local
  // attachment.
  if (!Remote) PrepareFirebirdLockFolder();
  std::vector<uint8_t> Dpb = BuildDpb(Remote, User, Password, false, false);
  TStatus St;
  // The dispatcher is a provider reference of its own, and TFbRef releases it when Attach returns.
  TFbRef<IProvider> Provider(Master()->getDispatcher());
  try {
    // On failure the assignment never happens and Attachment stays null, so Attached() still
    // reports false.
    FState->Attachment = Provider->attachDatabase(&St, Name.c_str(), static_cast<unsigned>(Dpb.size()), Dpb.data());
  } catch (const FbException& E) {
    RaiseFb(E);
  }
}

// The connection character set is UTF8 either way; Utf8 only chooses the new database's default
// character set.
void TFirebirdConnection::Create(const std::string& Name, bool Remote, const std::string& User,
                                 const std::string& Password, bool Utf8) {
  TT_ASSERT(!FState->Attachment);
  if (!Remote) PrepareFirebirdLockFolder();
  std::vector<uint8_t> Dpb = BuildDpb(Remote, User, Password, true, Utf8);
  TStatus St;
  TFbRef<IProvider> Provider(Master()->getDispatcher());
  try {
    FState->Attachment = Provider->createDatabase(&St, Name.c_str(), static_cast<unsigned>(Dpb.size()), Dpb.data());
  } catch (const FbException& E) {
    RaiseFb(E);
  }
}

// Any open transaction is rolled back first. A successful detach releases the attachment itself;
// when detach fails, the reference is released directly so nothing leaks and no exception escapes.
void TFirebirdConnection::Detach() noexcept {
  if (!FState->Attachment) return;
  Rollback();
  TStatus St;
  try {
    FState->Attachment->detach(&St);
  } catch (const FbException&) {
    FState->Attachment->release();
  }
  // Cleared in both cases, so a later Attach passes its assertion.
  FState->Attachment = nullptr;
}

bool TFirebirdConnection::Attached() const {
  return FState->Attachment != nullptr;
}

void TFirebirdConnection::StartTransaction() {
  TT_ASSERT(FState->Attachment && !FState->Transaction);
  // Read committed with record versions: every statement sees what other stations have committed, and
  // a reader never waits for a writer. A locked row is waited for a few seconds, then reported.
  const uint8_t Tpb[] = {isc_tpb_version3, isc_tpb_write,         isc_tpb_read_committed,
                         isc_tpb_rec_version, isc_tpb_wait,       isc_tpb_lock_timeout,
                         1, 10};
  TStatus St;
  try {
    // On failure Transaction stays null, so InTransaction reports false and nothing needs rolling
    // back.
    FState->Transaction = FState->Attachment->startTransaction(&St, sizeof Tpb, Tpb);
  } catch (const FbException& E) {
    RaiseFb(E);
  }
}

void TFirebirdConnection::Commit() {
  TT_ASSERT(FState->Transaction);
  TStatus St;
  try {
    FState->Transaction->commit(&St);
    // Cleared only when commit succeeds, which also released the interface; clearing it on failure
    // would lose the handle the rollback needs.
    FState->Transaction = nullptr;
  } catch (const FbException& E) {
    // The transaction is still open; the caller's rollback ends it.
    RaiseFb(E);
  }
}

// Does nothing without a transaction. A failed rollback still releases the interface, and the
// field is cleared either way, so the next StartTransaction passes its assertion.
void TFirebirdConnection::Rollback() noexcept {
  if (!FState->Transaction) return;
  TStatus St;
  try {
    FState->Transaction->rollback(&St);
  } catch (const FbException&) {
    FState->Transaction->release();
  }
  FState->Transaction = nullptr;
}

bool TFirebirdConnection::InTransaction() const {
  return FState->Transaction != nullptr;
}

namespace {

// The input message: our own layout, one nullable field per parameter.
struct TInputMessage {
  // Must stay alive across execute or openCursor, which read both the metadata and the buffer.
  TFbRef<IMessageMetadata> Metadata;
  // Holds the null indicators and values at the offsets the metadata gives; empty when the
  // statement takes no parameters.
  std::vector<uint8_t> Buffer;
};

// Each parameter is described by its TFbParam kind rather than by the declared column type, so
// Firebird converts it on execute; every field is nullable (type + 1) with scale 0. A count
// mismatch raises EDatabaseError before anything is sent. With no parameters, Input stays empty
// and Run passes null metadata and a null buffer.
void BuildInput(ThrowStatusWrapper* St, IStatement* Statement, const std::vector<TFbParam>& Params,
                TInputMessage& Input) {
  TFbRef<IMessageMetadata> Declared(Statement->getInputMetadata(St));
  unsigned Count = Declared->getCount(St);
  if (Count != Params.size())
    throw EDatabaseError(Format("The statement takes %d parameters, %d were given",
                                {static_cast<int>(Count), static_cast<int>(Params.size())}));
  if (Count == 0) return;
  TFbRef<IMetadataBuilder> Builder(Declared->getBuilder(St));
  for (unsigned I = 0; I < Count; ++I) {
    const TFbParam& P = Params[I];
    Builder->setScale(St, I, 0);
    switch (P.Kind) {
    case TFbParam::fpNull:
    case TFbParam::fpInteger:
      // A NULL parameter still needs a type; SQL_LONG serves because only its null indicator is
      // read.
      Builder->setType(St, I, SQL_LONG + 1);
      Builder->setLength(St, I, sizeof(ISC_LONG));
      break;
    case TFbParam::fpInt64:
      Builder->setType(St, I, SQL_INT64 + 1);
      Builder->setLength(St, I, sizeof(ISC_INT64));
      break;
    case TFbParam::fpBoolean:
      Builder->setType(St, I, SQL_BOOLEAN + 1);
      Builder->setLength(St, I, 1);
      break;
    case TFbParam::fpText:
      Builder->setType(St, I, SQL_VARYING + 1);
      Builder->setCharSet(St, I, 4); // UTF8
      // This is the declared maximum of the VARYING, at least 1, so an empty text is declared with
      // length 1 and sent with an actual length of 0.
      Builder->setLength(St, I, static_cast<unsigned>(std::max<size_t>(P.Text.size(), 1)));
      break;
    case TFbParam::fpDouble:
      Builder->setType(St, I, SQL_DOUBLE + 1);
      Builder->setLength(St, I, sizeof(double));
      break;
    case TFbParam::fpTimestamp:
      Builder->setType(St, I, SQL_TIMESTAMP + 1);
      Builder->setLength(St, I, sizeof(ISC_TIMESTAMP));
      break;
    }
  }
  // The message length and field offsets are known only from the final metadata, so the values are
  // written in a second pass.
  Input.Metadata.Reset(Builder->getMetadata(St));
  IMessageMetadata* M = Input.Metadata.Get();
  // Zero-filled, so padding and the unused tail of each field stay zero.
  Input.Buffer.assign(M->getMessageLength(St), 0);
  for (unsigned I = 0; I < Count; ++I) {
    const TFbParam& P = Params[I];
    uint8_t* Data = Input.Buffer.data() + M->getOffset(St, I);
    // The null indicator is 16 bits: -1 for NULL, 0 otherwise; a NULL parameter's data bytes stay
    // zero.
    int16_t Null = P.Kind == TFbParam::fpNull ? -1 : 0;
    std::memcpy(Input.Buffer.data() + M->getNullOffset(St, I), &Null, sizeof Null);
    switch (P.Kind) {
    case TFbParam::fpNull:
      break;
    case TFbParam::fpInteger: {
      // The cast keeps only the low 32 bits, so only values within the ISC_LONG range arrive
      // unchanged.
      auto V = static_cast<ISC_LONG>(P.Int);
      std::memcpy(Data, &V, sizeof V);
      break;
    }
    case TFbParam::fpInt64: {
      ISC_INT64 V = P.Int;
      std::memcpy(Data, &V, sizeof V);
      break;
    }
    case TFbParam::fpBoolean:
      *Data = P.Int ? 1 : 0;
      break;
    case TFbParam::fpText: {
      // A VARYING holds a 2-byte length followed by the bytes, within the size declared in the
      // first pass; texts over 65535 bytes cannot be described and raise EDatabaseError.
      auto Length = static_cast<uint16_t>(std::min<size_t>(P.Text.size(), 0xFFFF));
      if (P.Text.size() > 0xFFFF) throw EDatabaseError(std::string_view("Text parameter too long"));
      std::memcpy(Data, &Length, sizeof Length);
      std::memcpy(Data + sizeof Length, P.Text.data(), Length);
      break;
    }
    case TFbParam::fpDouble:
      std::memcpy(Data, &P.Float, sizeof P.Float);
      break;
    case TFbParam::fpTimestamp: {
      ISC_TIMESTAMP T;
      // Example: a Float of 0.5 becomes date 15018 with time 432000000.
      DateTimeToTimestamp(P.Float, T.timestamp_date, T.timestamp_time);
      std::memcpy(Data, &T, sizeof T);
      break;
    }
    }
  }
}

// Reads in 16 KiB chunks until getSegment reports no more data, appending the Got bytes of every
// call, whether it returned a whole segment or part of one. A successful close releases the blob;
// on any failure the blob is released here and the error rethrown.
std::string ReadBlob(ThrowStatusWrapper* St, IAttachment* Attachment, ITransaction* Transaction,
                     ISC_QUAD Id) {
  IBlob* Blob = Attachment->openBlob(St, Transaction, &Id, 0, nullptr);
  std::string Result;
  try {
    char Chunk[16384];
    for (;;) {
      unsigned Got = 0;
      int R = Blob->getSegment(St, sizeof Chunk, Chunk, &Got);
      if (R == IStatus::RESULT_NO_DATA) break;
      Result.append(Chunk, Got);
    }
    Blob->close(St);
  } catch (...) {
    Blob->release();
    throw;
  }
  return Result;
}

} // namespace

// Prepares SQL on every call, builds the input message, then either executes the statement or
// opens a cursor. Every Firebird failure becomes EFirebirdError, and the transaction stays open
// for the caller to end.
bool TFirebirdConnection::Run(const std::string& SQL, const std::vector<TFbParam>& Params,
                              const std::function<void(const std::vector<TFbColumn>&)>& OnColumns,
                              const std::function<void(const std::vector<TFbValue>&)>& OnRow) {
  TT_ASSERT(FState->Attachment && FState->Transaction);
  IAttachment* Att = FState->Attachment;
  ITransaction* Tra = FState->Transaction;
  TStatus St;
  try {
    TFbRef<IStatement> Statement(
        Att->prepare(&St, Tra, 0, SQL.c_str(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
    TInputMessage Input;
    BuildInput(&St, Statement.Get(), Params, Input);
    // Statements other than a select are executed without an output message and report false.
    if (Statement->getType(&St) != isc_info_sql_stmt_select) {
      Statement->execute(&St, Tra, Input.Metadata.Get(), Input.Buffer.empty() ? nullptr : Input.Buffer.data(),
                         nullptr, nullptr);
      return false;
    }
    TFbRef<IMessageMetadata> Out(Statement->getOutputMetadata(&St));
    unsigned Count = Out->getCount(&St);
    std::vector<TFbColumn> Columns(Count);
    // Layouts are cached per column so the fetch loop makes no metadata calls.
    std::vector<unsigned> Types(Count), Offsets(Count), NullOffsets(Count), Lengths(Count);
    std::vector<int> Scales(Count);
    for (unsigned I = 0; I < Count; ++I) {
      Types[I] = BaseType(Out->getType(&St, I));
      // The alias is copied into the std::string here, before Out is released.
      Columns[I].Name = Out->getAlias(&St, I);
      // An unsupported column type raises its assertion here, before any row is fetched.
      Columns[I].Kind = ColumnKind(Types[I]);
      Columns[I].Nullable = Out->isNullable(&St, I);
      Offsets[I] = Out->getOffset(&St, I);
      NullOffsets[I] = Out->getNullOffset(&St, I);
      Lengths[I] = Out->getLength(&St, I);
      Scales[I] = Out->getScale(&St, I);
    }
    if (OnColumns) OnColumns(Columns);
    std::vector<uint8_t> Buffer(Out->getMessageLength(&St));
    TFbRef<IResultSet> Cursor(Statement->openCursor(&St, Tra, Input.Metadata.Get(),
                                                   Input.Buffer.empty() ? nullptr : Input.Buffer.data(),
                                                   Out.Get(), 0));
    // One Row vector is reused for every row, so OnRow must copy any value it keeps beyond the
    // call.
    std::vector<TFbValue> Row(Count);
    // fetchNext returns RESULT_NO_DATA after the last row, which ends the loop.
    while (Cursor->fetchNext(&St, Buffer.data()) == IStatus::RESULT_OK) {
      for (unsigned I = 0; I < Count; ++I) {
        TFbValue& V = Row[I];
        const uint8_t* Data = Buffer.data() + Offsets[I];
        int16_t Null;
        std::memcpy(&Null, Buffer.data() + NullOffsets[I], sizeof Null);
        // Every field is reset first, so neither a NULL nor a value of another kind carries
        // anything over from the previous row.
        V.Null = Null != 0;
        V.Int = 0;
        V.Float = 0;
        V.Text.clear();
        if (V.Null) continue;
        switch (Types[I]) {
        case SQL_TEXT: {
          // CHAR columns arrive blank-padded to their full length; trailing blanks are trimmed,
          // including any that were part of the stored value.
          V.Text.assign(reinterpret_cast<const char*>(Data), Lengths[I]);
          while (!V.Text.empty() && V.Text.back() == ' ') V.Text.pop_back();
          break;
        }
        case SQL_VARYING: {
          uint16_t L;
          std::memcpy(&L, Data, sizeof L);
          V.Text.assign(reinterpret_cast<const char*>(Data + sizeof L), L);
          break;
        }
        case SQL_SHORT: {
          int16_t X;
          std::memcpy(&X, Data, sizeof X);
          V.Int = Scaled(X, Scales[I]);
          break;
        }
        case SQL_LONG: {
          ISC_LONG X;
          std::memcpy(&X, Data, sizeof X);
          V.Int = Scaled(X, Scales[I]);
          break;
        }
        case SQL_INT64: {
          ISC_INT64 X;
          std::memcpy(&X, Data, sizeof X);
          V.Int = Scaled(X, Scales[I]);
          break;
        }
        case SQL_FLOAT: {
          float X;
          std::memcpy(&X, Data, sizeof X);
          V.Float = X;
          break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
          std::memcpy(&V.Float, Data, sizeof V.Float);
          break;
        case SQL_TIMESTAMP: {
          ISC_TIMESTAMP X;
          std::memcpy(&X, Data, sizeof X);
          V.Float = TimestampToDateTime(X.timestamp_date, X.timestamp_time);
          break;
        }
        case SQL_TYPE_DATE: {
          ISC_DATE X;
          std::memcpy(&X, Data, sizeof X);
          V.Float = TimestampToDateTime(X, 0);
          break;
        }
        case SQL_TYPE_TIME: {
          ISC_TIME X;
          std::memcpy(&X, Data, sizeof X);
          // A time alone is a fraction of a day: 216000000 units give 0.25.
          V.Float = static_cast<double>(X) / FbTimeUnitsPerDay;
          break;
        }
        case SQL_BLOB: {
          ISC_QUAD Id;
          std::memcpy(&Id, Data, sizeof Id);
          // The blob is read in the same transaction while the cursor is still open; Text then
          // holds its raw bytes.
          V.Text = ReadBlob(&St, Att, Tra, Id);
          break;
        }
        }
      }
      if (OnRow) OnRow(Row);
    }
    // A successful close releases the cursor itself, so the reference is taken back without a
    // second release.
    Cursor->close(&St);
    Cursor.Release();
    return true;
  } catch (const FbException& E) {
    // Other exceptions, such as EDatabaseError from BuildInput or anything thrown by the
    // callbacks, pass through unchanged; the guards release Statement, Out and Cursor on every
    // path.
    RaiseFb(E);
  }
}

// The body runs once per process through the static initialiser, so later calls do nothing and
// environment changes made afterwards are not seen.
void PrepareFirebirdLockFolder() {
  static const bool Done = [] {
    // A non-empty value already in the environment is kept as it is.
    if (const char* Set = std::getenv("FIREBIRD_LOCK"); Set && *Set) return true;
    // The engine creates only the last level itself, so the parent must exist and be ours.
    std::filesystem::path Parent;
    // The per-user runtime folder is preferred; otherwise a folder named after the numeric user id
    // inside the temporary folder is used.
    if (const char* Runtime = std::getenv("XDG_RUNTIME_DIR"); Runtime && *Runtime)
      Parent = std::filesystem::path(Runtime) / "Tabletender";
    else
      Parent = std::filesystem::temp_directory_path() / ("tabletender-" + std::to_string(getuid()));
    std::error_code Ec;
    // Errors are ignored here; the stat below decides whether the folder can be used.
    std::filesystem::create_directories(Parent, Ec);
    struct stat Info {};
    // A folder in the shared temporary folder that someone else made first is not used.
    if (::stat(Parent.c_str(), &Info) != 0 || Info.st_uid != getuid()) {
      // Falls back to the user's data folder, which is neither ownership-checked nor chmod-ed.
      Parent = UserDataFolder();
      std::filesystem::create_directories(Parent, Ec);
    } else {
      ::chmod(Parent.c_str(), 0700);
    }
    // setenv is called with overwrite 0, so a value set in the meantime wins.
    std::string Lock = (Parent / "firebird-lock").string();
    ::setenv("FIREBIRD_LOCK", Lock.c_str(), 0);
    return true;
  }();
  (void)Done;
}
