// The portable streams: the stream base, memory streams, the buffered wrappers and the view of a
// caller's block. File access lives in posix/FileStream.cpp.
#include "platform/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Throws EStreamError with the given text; being [[noreturn]] lets the refusing Read, Write and
// Seek overrides below end without a return statement.
[[noreturn]] void Refuse(const char* Text) { throw EStreamError(std::string_view(Text)); }

// The position a seek asks for, or -1 when it overflows.
int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t End) {
  // soBeginning counts from 0, soCurrent from Current and soEnd from End, so Seek(-10, soEnd) on a
  // 100-byte stream asks for 90.
  const int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? Current : End;
  int64_t Result;
  // Only overflow is mapped to -1; a sum that is merely negative is returned as it is, and each
  // caller refuses any result below 0.
  if (__builtin_add_overflow(Base, Offset, &Result)) return -1;
  return Result;
}

} // namespace

// ---- TStream ----

int64_t TStream::Size() {
  // The current position is saved first and restored afterwards, so measuring the size leaves a
  // 5-byte position on a 100-byte stream at 5 while returning 100.
  const int64_t Pos = Seek(0, soCurrent);
  const int64_t Result = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return Result;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  // Loops because Read may move fewer bytes than asked; a Read returning 0 before Count bytes have
  // arrived raises EReadError, so a short source is an error here rather than a partial result.
  while (Count > 0) {
    const int64_t Got = Read(P, Count);
    if (Got <= 0) throw EReadError(std::string_view(SReadError));
    P += Got;
    Count -= Got;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  auto* P = static_cast<const uint8_t*>(Buffer);
  // As in ReadBuffer: partial writes are retried until done, and a Write that moves nothing raises
  // EWriteError.
  while (Count > 0) {
    const int64_t Put = Write(P, Count);
    if (Put <= 0) throw EWriteError(std::string_view(SWriteError));
    P += Put;
    Count -= Put;
  }
}

void TStream::CopyFrom(TStream& Source, int64_t Count) {
  constexpr int64_t Chunk = 65536;
  // The buffer holds at most 65536 bytes and at least 1, so a Count of 0 or less allocates one
  // byte and copies nothing; a Count of 100000 is copied as 65536 and then 34464 bytes.
  std::unique_ptr<uint8_t[]> Buffer(new uint8_t[static_cast<size_t>(std::min(std::max<int64_t>(Count, 1), Chunk))]);
  while (Count > 0) {
    const int64_t N = std::min(Count, Chunk);
    Source.ReadBuffer(Buffer.get(), N);
    WriteBuffer(Buffer.get(), N);
    Count -= N;
  }
}

// ---- TCustomMemoryStream, TMemStream ----

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  // A position at or past the end, which Seek allows, reads as the end of the data.
  if (Count <= 0 || FPosition >= FSize) return 0;
  const int64_t N = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t Target = SeekTarget(Offset, Origin, FPosition, FSize);
  // Seeking past FSize is allowed here; only negative or overflowing targets are refused, and a
  // later Write fills the gap.
  if (Target < 0) Refuse("Invalid stream position.");
  FPosition = Target;
  return FPosition;
}

TMemStream::~TMemStream() { std::free(FMemory); }

void TMemStream::Grow(int64_t Needed) {
  if (Needed <= FCapacity) return;
  // Starts from at least 256 and doubles, so a first write of 1000 bytes grows 256, 512, 1024 and
  // reserves 1024.
  int64_t NewCapacity = std::max<int64_t>(FCapacity, 256);
  while (NewCapacity < Needed) {
    // Stops before doubling would overflow int64_t, and the next check stops a capacity that
    // size_t cannot express, reporting both as bad_alloc.
    if (NewCapacity > INT64_MAX / 2) throw std::bad_alloc();
    NewCapacity *= 2;
  }
  if (static_cast<uint64_t>(NewCapacity) > SIZE_MAX) throw std::bad_alloc();
  void* P = std::realloc(FMemory, static_cast<size_t>(NewCapacity));
  if (!P) throw std::bad_alloc();
  FMemory = static_cast<uint8_t*>(P);
  FCapacity = NewCapacity;
}

int64_t TMemStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t End;
  // Position plus Count is checked for overflow before any memory is touched, so a huge Count
  // fails without changing the stream.
  if (__builtin_add_overflow(FPosition, Count, &End)) throw std::bad_alloc();
  Grow(End);
  // A write behind the end leaves a zero-filled gap rather than stale bytes.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  // Overwriting inside the data keeps FSize; writing past it moves FSize to the new end.
  FSize = std::max(FSize, End);
  return Count;
}

void TMemStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) Refuse("Invalid stream size.");
  Grow(NewSize);
  // Growing zero-fills the new bytes, as Write does for a gap; shrinking leaves the block
  // allocated at its capacity.
  if (NewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = NewSize;
  // A position beyond a shrunken end is pulled back to it.
  FPosition = std::min(FPosition, FSize);
}

void TMemStream::Clear() {
  // Unlike SetSize(0), Clear returns the block, so the next write grows from 256 again.
  std::free(FMemory);
  FMemory = nullptr;
  FCapacity = FSize = FPosition = 0;
}

static constexpr const char* SMemStreamNotAssigned = "TMemStream: Supplied stream object not assigned.";

void TMemStream::LoadFromStream(TStream* Source) {
  if (!Source) Refuse(SMemStreamNotAssigned);
  Source->SetPosition(0);
  const int64_t Count = Source->Size();
  // SetSize makes the block exactly large enough and the copy then fills it from the start of this
  // stream.
  SetSize(Count);
  FPosition = 0;
  // A zero-size source reads nothing, so an empty source leaves an empty stream rather than
  // raising EReadError.
  if (Count > 0) Source->ReadBuffer(FMemory, Count);
}

void TMemStream::LoadFromFile(const UnicodeString& FileName) {
  TFileStream File(FileName, fmOpenRead, fmShareDenyWrite);
  LoadFromStream(&File);
}

void TMemStream::SaveToStream(TStream* Target) {
  if (!Target) Refuse(SMemStreamNotAssigned);
  if (FSize > 0) Target->WriteBuffer(FMemory, FSize);
}

void TMemStream::SaveToFile(const UnicodeString& FileName) {
  TAtomicFileStream File(FileName);
  SaveToStream(&File);
  // Commit comes only after the whole content is written; an exception from SaveToStream skips it
  // and the existing file stays as it was.
  File.Commit();
}

// ---- TReadOnlyBufferStream ----

TReadOnlyBufferStream::TReadOnlyBufferStream(TStream* AStream, uint32_t BufferSize, bool FreeStream)
    : FStream(AStream), FFreeStream(FreeStream), FBufferSize(std::max<uint32_t>(BufferSize, 1024)) {
  TT_ASSERT(AStream != nullptr);
  FBuffer.reset(new uint8_t[FBufferSize]);
  // Starts from the source's current position, so reported positions continue from where the
  // caller left the source.
  FSourcePosition = FStream->Position();
}

TReadOnlyBufferStream::~TReadOnlyBufferStream() {
  if (FFreeStream) delete FStream;
}

int64_t TReadOnlyBufferStream::Read(void* Buffer, int64_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    // The block is refilled only when fully consumed; the refill replaces it, so earlier bytes can
    // no longer be stepped back over.
    if (FPos == FValid) {
      const int64_t Got = FStream->Read(FBuffer.get(), FBufferSize);
      // An empty read from the source ends the loop, and the bytes copied so far are returned as a
      // short count.
      if (Got <= 0) break;
      FPos = 0;
      FValid = static_cast<uint32_t>(Got);
      FSourcePosition += Got;
    }
    const int64_t N = std::min<int64_t>(Count - Done, FValid - FPos);
    std::memcpy(P + Done, FBuffer.get() + FPos, static_cast<size_t>(N));
    FPos += static_cast<uint32_t>(N);
    Done += N;
  }
  return Done;
}

int64_t TReadOnlyBufferStream::Write(const void*, int64_t) { Refuse("TReadOnlyBufferStream.Write not allowed."); }

int64_t TReadOnlyBufferStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Target;
  // Only relative moves that stay between the start of the block and its valid end are accepted,
  // which also lets Seek(0, soCurrent) serve Position.
  if (Origin != soCurrent || __builtin_add_overflow(static_cast<int64_t>(FPos), Offset, &Target) || Target < 0 ||
      Target > FValid)
    Refuse("TReadOnlyBufferStream.Seek not allowed.");
  FPos = static_cast<uint32_t>(Target);
  // Maps the block offset back to a source position: with a 4096-byte block read from 0,
  // FSourcePosition is 4096, and FPos 10 gives 10.
  return FSourcePosition - (FValid - FPos);
}

void TReadOnlyBufferStream::SetSize(int64_t) { Refuse("TReadOnlyBufferStream.SetSize not allowed."); }

// ---- TWriteOnlyBufferStream ----

TWriteOnlyBufferStream::TWriteOnlyBufferStream(TStream* AStream, uint32_t BufferSize, bool FreeStream)
    : FStream(AStream), FFreeStream(FreeStream), FBufferSize(std::max<uint32_t>(BufferSize, 1024)) {
  TT_ASSERT(AStream != nullptr);
  FBuffer.reset(new uint8_t[FBufferSize]);
}

TWriteOnlyBufferStream::~TWriteOnlyBufferStream() {
  try {
    Flush();
  } catch (const std::exception&) {
    // Reported to callers that flush before freeing; nothing can be raised from here.
  }
  if (FFreeStream) delete FStream;
}

void TWriteOnlyBufferStream::Flush() {
  if (FUsed == 0) return;
  const uint32_t N = FUsed;
  FUsed = 0; // a failed flush is not retried by the destructor
  FStream->WriteBuffer(FBuffer.get(), N);
}

int64_t TWriteOnlyBufferStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // With a 1024-byte buffer holding 1000 bytes, a 100-byte write flushes those 1000 and then
  // buffers the 100; a 2000-byte write flushes and goes to the source directly.
  if (FUsed + Count > FBufferSize) {
    Flush();
    if (Count > FBufferSize) {
      FStream->WriteBuffer(Buffer, Count);
      return Count;
    }
  }
  std::memcpy(FBuffer.get() + FUsed, Buffer, static_cast<size_t>(Count));
  FUsed += static_cast<uint32_t>(Count);
  return Count;
}

int64_t TWriteOnlyBufferStream::Read(void*, int64_t) { Refuse("TWriteOnlyBufferStream.Read not allowed."); }

int64_t TWriteOnlyBufferStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Offset != 0 || Origin != soCurrent) Refuse("TWriteOnlyBufferStream.Seek not allowed.");
  // Only position queries are served: the source's position plus what is still buffered.
  return FStream->Position() + FUsed;
}

void TWriteOnlyBufferStream::SetSize(int64_t) { Refuse("TWriteOnlyBufferStream.SetSize not allowed."); }

// ---- TReadOnlyExternalBufferStream ----

TReadOnlyExternalBufferStream::TReadOnlyExternalBufferStream(const void* Data, int64_t Size)
    : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {
  // A null Data is accepted only for an empty block.
  TT_ASSERT(Size >= 0 && (Data != nullptr || Size == 0));
}

int64_t TReadOnlyExternalBufferStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  const int64_t N = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FData + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TReadOnlyExternalBufferStream::Write(const void*, int64_t) {
  Refuse("TReadOnlyExternalBufferStream.Write not allowed.");
}

int64_t TReadOnlyExternalBufferStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t Target = SeekTarget(Offset, Origin, FPosition, FSize);
  // Unlike the memory stream, a target past the end of the caller's block is refused.
  if (Target < 0 || Target > FSize) Refuse("TReadOnlyExternalBufferStream.Seek not allowed.");
  FPosition = Target;
  return FPosition;
}

void TReadOnlyExternalBufferStream::SetSize(int64_t) { Refuse("TReadOnlyExternalBufferStream.SetSize not allowed."); }

// ---- whole-file helpers ----

TBytes ReadFileBytes(const UnicodeString& FileName, int64_t MaxBytes) {
  TFileStream File(FileName, fmOpenRead, fmShareDenyWrite);
  // The count is clamped to 0 at the bottom, so a negative MaxBytes reads nothing.
  const int64_t Count = std::max<int64_t>(0, std::min(File.Size(), MaxBytes));
  TBytes Result(static_cast<size_t>(Count));
  // A file that shrinks meanwhile gives what is there.
  Result.resize(static_cast<size_t>(File.Read(Result.data(), Count)));
  return Result;
}

void WriteFileBytes(const UnicodeString& FileName, std::span<const uint8_t> Bytes) {
  TAtomicFileStream File(FileName);
  File.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  File.Commit();
}

void WriteFileAnsi(const UnicodeString& FileName, AnsiStringView Text) {
  WriteFileBytes(FileName, std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

void WriteFileText(const UnicodeString& FileName, UnicodeStringView Text) {
  TBytes Bytes(Text.size() * 2);
  for (size_t I = 0; I < Text.size(); ++I) {
    // Each UTF-16 code unit is stored low byte first, so U+0041 becomes 0x41, 0x00.
    Bytes[2 * I] = static_cast<uint8_t>(Text[I]);
    Bytes[2 * I + 1] = static_cast<uint8_t>(Text[I] >> 8);
  }
  WriteFileBytes(FileName, Bytes);
}
