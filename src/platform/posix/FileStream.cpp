// File streams on POSIX descriptors: opening with advisory sharing locks (flock), and the temporary
// file that TAtomicFileStream renames over its target.
#include "platform/Streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// strerror_r comes in a GNU and an XSI flavour; both are handled by overload.
[[maybe_unused]] const char* StrErrorResult(int R, const char* Buf) { return R == 0 ? Buf : "Unknown error"; }
[[maybe_unused]] const char* StrErrorResult(const char* R, const char*) { return R; }

UnicodeString SystemText(int Code) {
  char Buf[256] = {};
  return UTF8ToUnicode(StrErrorResult(strerror_r(Code, Buf, sizeof Buf), Buf));
}

UnicodeString FileMessage(const char* Action, const UnicodeString& FileName, int Code) {
  return U("Cannot ") + U(Action) + U(" file \"") + FileName + U("\". ") + SystemText(Code);
}

std::string NativeName(const UnicodeString& FileName) { return UnicodeToUTF8(FileName); }

int RetryOpen(const char* Path, int Flags, mode_t Mode) {
  int Handle;
  do Handle = ::open(Path, Flags, Mode);
  while (Handle < 0 && errno == EINTR);
  return Handle;
}

int RetryFlock(int Handle, int Operation) {
  int R;
  do R = ::flock(Handle, Operation | LOCK_NB);
  while (R < 0 && errno == EINTR);
  return R;
}

// Makes a rename into the folder of Path durable.
void SyncFolder(const std::string& Path) {
  const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  const int Dir = RetryOpen(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
}

} // namespace

// ---- TFileStream ----

TFileStream::TFileStream(const UnicodeString& FileName, TFileOpenMode Mode, TFileShareMode Share) : FFileName(FileName) {
  // fmCreate opens without O_TRUNC: the file is emptied only after the lock below is held.
  const bool Creating = Mode == fmCreate;
  int Flags = O_CLOEXEC;
  switch (Mode) {
  case fmCreate: Flags |= O_RDWR | O_CREAT; break;
  case fmOpenRead: Flags |= O_RDONLY; break;
  case fmOpenWrite: Flags |= O_WRONLY; break;
  case fmOpenReadWrite: Flags |= O_RDWR; break;
  }
  // Closes any descriptor already opened and throws with the system code. A create attempt throws
  // EFCreateError and every other mode throws EFOpenError.
  const auto Fail = [&](int Code) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (Creating) throw EFCreateError(FileMessage("create", FileName, Code), Code);
    throw EFOpenError(FileMessage("open", FileName, Code), Code);
  };
  FHandle = RetryOpen(NativeName(FileName).c_str(), Flags, 0666);
  if (FHandle < 0) Fail(errno);
  struct stat St;
  if (::fstat(FHandle, &St) != 0) Fail(errno);
  // Opening a directory read-only succeeds at the open call, so it is rejected here with EISDIR.
  if (S_ISDIR(St.st_mode)) Fail(EISDIR);
  const bool Writing = Mode != fmOpenRead;
  int Lock = 0;
  // Any writing mode, or fmShareExclusive, takes LOCK_EX. Reading with fmShareDenyWrite takes
  // LOCK_SH, which stops a writer's LOCK_EX but not other readers. Any other share mode takes no
  // lock. flock is advisory, so only openers that also flock are held off.
  if (Writing || Share == fmShareExclusive) Lock = LOCK_EX;
  else if (Share == fmShareDenyWrite) Lock = LOCK_SH;
  // RetryFlock never waits, so a lock held elsewhere fails the open with EWOULDBLOCK.
  if (Lock && RetryFlock(FHandle, Lock) != 0) Fail(errno);
  // Truncate only once the lock is held, so a reader that denies writing keeps its content.
  if (Creating && ::ftruncate(FHandle, 0) != 0) Fail(errno);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    // Each call asks for at most 1 GiB (1 << 30) and short reads are looped. Fewer than Count
    // bytes come back only at end of file.
    const ssize_t Got = ::read(FHandle, P + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (Got < 0) {
      if (errno == EINTR) continue;
      throw EReadError(U(SReadError) + U(". ") + SystemText(errno));
    }
    if (Got == 0) break;
    Done += Got;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  auto* P = static_cast<const uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    // Loops until every byte is written or a write fails; EINTR restarts the call.
    const ssize_t Put = ::write(FHandle, P + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (Put < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(U(SWriteError) + U(". ") + SystemText(errno));
    }
    Done += Put;
  }
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  if (R < 0) throw EStreamError(U("Stream seek error. ") + SystemText(errno));
  return R;
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EWriteError(U(SWriteError) + U(". ") + SystemText(errno));
}

int64_t TFileStream::Size() {
  struct stat St;
  if (::fstat(FHandle, &St) != 0) throw EStreamError(U("Stream size error. ") + SystemText(errno));
  return St.st_size;
}

// Only a hint to the kernel; its result is ignored.
void TFileStream::AdviseSequential() { ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL); }

void TFileStream::Sync() {
  if (::fsync(FHandle) != 0) throw EWriteError(U(SWriteError) + U(". ") + SystemText(errno));
}

// ---- TAtomicFileStream ----

TAtomicFileStream::TAtomicFileStream(const UnicodeString& FileName, uint32_t NewFileMode) : TFileStream(FileName) {
  namespace fs = std::filesystem;
  std::error_code Ec;
  // Resolving with canonical means a symlink's target is replaced and the link stays. If resolving
  // fails, the name is used as given.
  fs::path Target(NativeName(FileName));
  // Replace what a link points to, not the link.
  if (fs::exists(Target, Ec)) {
    fs::path Resolved = fs::canonical(Target, Ec);
    if (!Ec) Target = Resolved;
  }
  FFinalPath = Target.string();
  // The temporary file sits in the target's own folder, because rename cannot move a file across
  // file systems.
  const fs::path Folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  static std::atomic<uint32_t> Counter{0};
  // Names look like ".list.json.<pid>.<stamp>.<counter>.tmp". They are hidden by the leading dot
  // and kept apart across processes by the pid and stamp, and across threads by the atomic
  // counter.
  const auto Stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  int Code = 0;
  // Up to 100 names are tried. Only EEXIST, a name already taken, moves on to the next counter
  // value; any other error ends the attempts at once.
  for (int Attempt = 0; Attempt < 100 && FHandle < 0; ++Attempt) {
    FTempPath = (Folder / ("." + Target.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(Stamp % 1000000007u) + "." + std::to_string(Counter++) + ".tmp"))
                    .string();
    // O_EXCL makes taking a name atomic. The mode passed here is still reduced by the process
    // umask.
    FHandle = RetryOpen(FTempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(NewFileMode & 07777));
    if (FHandle < 0 && (Code = errno) != EEXIST) break;
  }
  if (FHandle < 0) throw EFCreateError(FileMessage("create", FileName, Code), Code);
  struct stat St;
  // When a regular file is being replaced, its permission bits are copied to the temporary file,
  // so the new file keeps them.
  if (::stat(FFinalPath.c_str(), &St) == 0 && S_ISREG(St.st_mode)) ::fchmod(FHandle, St.st_mode & 07777);
}

TAtomicFileStream::~TAtomicFileStream() {
  // An uncommitted temporary file is removed, leaving the target untouched.
  if (!FCommitted) ::unlink(FTempPath.c_str());
}

void TAtomicFileStream::Commit() {
  TT_ASSERT(!FCommitted);
  // The data reaches the disk before the rename makes it visible under the final name.
  Sync();
  // A reader that denies writing holds a shared lock on the present file; respect it.
  int Present = RetryOpen(FFinalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (Present >= 0 && RetryFlock(Present, LOCK_EX) != 0) {
    const int Code = errno;
    ::close(Present);
    throw EFCreateError(FileMessage("create", FFileName, Code), Code);
  }
  const int RenameResult = ::rename(FTempPath.c_str(), FFinalPath.c_str());
  // errno is saved right away, because close below may change it.
  const int Code = errno;
  if (Present >= 0) ::close(Present);
  if (RenameResult != 0) throw EFCreateError(FileMessage("create", FFileName, Code), Code);
  FCommitted = true;
  SyncFolder(FFinalPath);
}

bool TAtomicFileStream::CommitNew() {
  TT_ASSERT(!FCommitted);
  Sync();
  // RENAME_NOREPLACE fails with EEXIST instead of overwriting, so CommitNew only ever creates a
  // file.
  int Result = ::renameat2(AT_FDCWD, FTempPath.c_str(), AT_FDCWD, FFinalPath.c_str(), RENAME_NOREPLACE);
  if (Result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without that rename: a hard link cannot replace anything either.
    Result = ::link(FTempPath.c_str(), FFinalPath.c_str());
    // The target now shares the temporary file's data, so the temporary name alone is dropped.
    if (Result == 0) ::unlink(FTempPath.c_str());
  }
  if (Result != 0) {
    const int Code = errno;
    // An existing target is an expected outcome, not an error; the temporary file is left for the
    // destructor to remove.
    if (Code == EEXIST) return false;
    throw EFCreateError(FileMessage("create", FFileName, Code), Code);
  }
  FCommitted = true;
  SyncFolder(FFinalPath);
  return true;
}

bool FileExists(const UnicodeString& FileName) {
  struct stat St;
  // stat follows symlinks, and directories do not count as files.
  return ::stat(NativeName(FileName).c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool CanReplaceFile(const UnicodeString& FileName) {
  const std::string Name = NativeName(FileName);
  const std::filesystem::path Folder = std::filesystem::path(Name).parent_path();
  // Replacing needs write and search permission on the folder, because the rename changes the
  // folder and not the file.
  if (::access(Folder.empty() ? "." : Folder.c_str(), W_OK | X_OK) != 0) return false;
  const int Handle = RetryOpen(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (Handle < 0) return true; // unreadable, but the folder decides whether it can go
  // Only EWOULDBLOCK, a lock held by someone else, counts as held. Any other flock failure still
  // reports the file as replaceable.
  const bool Held = RetryFlock(Handle, LOCK_EX) != 0 && errno == EWOULDBLOCK;
  ::close(Handle);
  return !Held;
}
