// The byte streams every library that reads or writes files shares: an abstract stream, file and memory
// streams, the buffered read-only and write-only wrappers used for data-set files, a read-only view of a
// caller's block, and the small whole-file helpers. Files are written through a temporary file and
// renamed into place (the one atomic writer of the program).
#pragma once

#include "base/Exceptions.h"
#include "base/Text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

using TBytes = std::vector<uint8_t>;

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

TT_DECLARE_EXCEPTION(EStreamError, Exception);
TT_DECLARE_EXCEPTION(EReadError, EStreamError);
TT_DECLARE_EXCEPTION(EWriteError, EStreamError);

// A file that could not be opened or created; ErrorCode is the system's code (errno).
class EFileStreamError : public EStreamError {
public:
  EFileStreamError(UnicodeString AMessage, int AErrorCode) : EStreamError(std::move(AMessage)), FErrorCode(AErrorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};
TT_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
TT_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Read and Write move up to Count bytes and return how many moved (0 at the end of the data).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(int64_t NewSize) = 0;
  // Measured by seeking to the end and back, so streams that refuse seeks refuse it too.
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }

  // All Count bytes or EReadError / EWriteError.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position to this stream's position.
  void CopyFrom(TStream& Source, int64_t Count);
};

enum TFileOpenMode : uint8_t { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };
// Sharing is advisory (flock): denying writers takes a shared lock, exclusive use and every open for
// writing take an exclusive one, so a reader that denies writing keeps writers of this code base out.
enum TFileShareMode : uint8_t { fmShareDenyNone, fmShareDenyWrite, fmShareExclusive };

class TFileStream : public TStream {
public:
  // Raises EFOpenError "Cannot open file "<name>". <system text>", or EFCreateError "Cannot create
  // file ..." for fmCreate (which creates or truncates).
  TFileStream(const UnicodeString& FileName, TFileOpenMode Mode, TFileShareMode Share = fmShareDenyWrite);
  ~TFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override;

  const UnicodeString& FileName() const { return FFileName; }
  // Tells the system the file is read front to back.
  void AdviseSequential();
  // Flushes the file's data to the device.
  void Sync();

protected:
  // Opens nothing; the subclass sets FHandle.
  explicit TFileStream(const UnicodeString& FileName) : FFileName(FileName) {}
  UnicodeString FFileName;
  int FHandle = -1;
};

// Writes a new content for FileName into a temporary file in the same folder; Commit syncs it and
// renames it over FileName (an existing file keeps its permissions; a symbolic link is followed), so a
// reader never sees a half-written file. Without Commit the temporary file is removed.
// NewFileMode gives the permissions of a file that does not exist yet (the umask applies).
class TAtomicFileStream : public TFileStream {
public:
  explicit TAtomicFileStream(const UnicodeString& FileName, uint32_t NewFileMode = 0666);
  ~TAtomicFileStream() override;
  void Commit();
  // As Commit, but only while FileName does not exist: false when it does, and that file is left
  // alone (the temporary file goes with this object). For files that must never be overwritten.
  bool CommitNew();
  // The temporary file, until Commit renames it.
  const std::string& TemporaryFileName() const { return FTempPath; }

private:
  std::string FTempPath, FFinalPath;
  bool FCommitted = false;
};

// A stream over one contiguous block that the owner provides; the CSV parser reads such streams in place.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }
  uint8_t* Memory() const { return FMemory; }

protected:
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A growable memory stream: the block starts at 256 bytes and doubles until the needed size fits.
class TMemStream : public TCustomMemoryStream {
public:
  TMemStream() = default;
  ~TMemStream() override;

  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;

  void Clear();
  // Rewinds Source and copies all of it; this stream is then positioned at its start.
  void LoadFromStream(TStream* Source);
  void LoadFromFile(const UnicodeString& FileName);
  // Writes the whole content, whatever the position.
  void SaveToStream(TStream* Target);
  void SaveToFile(const UnicodeString& FileName);
  uint8_t* Buffer() const { return FMemory; }
  int64_t Capacity() const { return FCapacity; }

private:
  void Grow(int64_t Needed);
  int64_t FCapacity = 0;
};

// Reads its source in blocks; only relative seeks inside the current block (and position queries) are
// allowed, so a reader can step back over what it just peeked at.
class TReadOnlyBufferStream : public TStream {
public:
  TReadOnlyBufferStream(TStream* AStream, uint32_t BufferSize, bool FreeStream);
  ~TReadOnlyBufferStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

private:
  TStream* FStream;
  bool FFreeStream;
  std::unique_ptr<uint8_t[]> FBuffer;
  uint32_t FBufferSize;
  uint32_t FPos = 0, FValid = 0;
  int64_t FSourcePosition; // source position after the buffered block
};

// Collects writes and passes them on in blocks. The rest is written when it is freed; call Flush
// first to see a write error (a destructor cannot report one).
class TWriteOnlyBufferStream : public TStream {
public:
  TWriteOnlyBufferStream(TStream* AStream, uint32_t BufferSize, bool FreeStream);
  ~TWriteOnlyBufferStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  void Flush();

private:
  TStream* FStream;
  bool FFreeStream;
  std::unique_ptr<uint8_t[]> FBuffer;
  uint32_t FBufferSize;
  uint32_t FUsed = 0;
};

// Reads a memory block the caller owns and keeps alive; seeks must land inside the block.
class TReadOnlyExternalBufferStream : public TStream {
public:
  TReadOnlyExternalBufferStream(const void* Data, int64_t Size);
  explicit TReadOnlyExternalBufferStream(std::span<const uint8_t> Bytes)
      : TReadOnlyExternalBufferStream(Bytes.data(), static_cast<int64_t>(Bytes.size())) {}

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return FSize; }
  const uint8_t* Data() const { return FData; }

private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPosition = 0;
};

// Whole-file helpers. ReadFileBytes reads min(file size, MaxBytes) bytes with others denied writing.
// The writers create or replace the file (UTF-16LE without byte-order mark for text); empty content
// gives an empty file.
TBytes ReadFileBytes(const UnicodeString& FileName, int64_t MaxBytes = INT64_MAX);
void WriteFileBytes(const UnicodeString& FileName, std::span<const uint8_t> Bytes);
void WriteFileAnsi(const UnicodeString& FileName, AnsiStringView Text);
void WriteFileText(const UnicodeString& FileName, UnicodeStringView Text);
bool FileExists(const UnicodeString& FileName);
// Whether an existing file could be removed or replaced now: its folder is writable and no reader
// holds it with writers denied.
bool CanReplaceFile(const UnicodeString& FileName);
