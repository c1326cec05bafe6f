// TZipFileReader over libzip. The archive's outer shape (its size, the leading local header and an end
// record at most 32 comment bytes from the end) is checked here first, so that what is accepted does
// not depend on how far the library is willing to search.
#include "shell/ZipArchive.h"

#include "base/Format.h"

#include <zip.h>

#include <cstring>

namespace {

// The constructor requires these four bytes at offset 0 of every archive it accepts.
const uint8_t LocalHeaderSignature[4] = {0x50, 0x4B, 0x03, 0x04};
const uint8_t EndRecordSignature[4] = {0x50, 0x4B, 0x05, 0x06};
// The end record's fixed part, before its comment. HasEndRecord looks for its signature from the
// latest place it fits back through the comment allowance.
constexpr size_t EndRecordSize = 22;

// The only compression methods Extract accepts. Any other method raises the "unsupported
// compression method" text.
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;

[[noreturn]] void RaiseInvalid() {
  throw EZipException(std::string_view("ZIP file is invalid."));
}

bool HasEndRecord(const std::vector<uint8_t>& Data) {
  // Latest is the last offset where a 22-byte record still fits. For a 100-byte archive, offsets
  // 78 down to 46 are tried.
  const size_t Latest = Data.size() - EndRecordSize;
  for (size_t Back = 0; Back <= TZipFileReader::MaxCommentLength && Back <= Latest; ++Back)
    if (std::memcmp(Data.data() + Latest - Back, EndRecordSignature, 4) == 0) return true;
  return false;
}

// The copy gives c_str a terminating NUL, which a view need not have.
std::string NulTerminated(AnsiStringView Name) {
  return std::string(Name);
}

} // namespace

struct TZipFileReader::TState {
  // The bytes libzip reads from, created with freep 0 so libzip does not free them. The destructor
  // body discards Zip before this member is destroyed.
  std::vector<uint8_t> Data;
  zip_t* Zip = nullptr;

  ~TState() {
    if (Zip) zip_discard(Zip); // read-only: nothing to write back
  }

  // Index of the member named exactly Name, or -1.
  zip_int64_t Locate(AnsiStringView Name) const {
    // A name with an embedded NUL could only be compared up to that NUL, so it is refused
    // outright.
    if (Name.find('\0') != AnsiStringView::npos) return -1;
    // The raw flag compares the stored name bytes without any encoding conversion.
    return zip_name_locate(Zip, NulTerminated(Name).c_str(), ZIP_FL_ENC_RAW);
  }
};

TZipFileReader::TZipFileReader(std::span<const uint8_t> Data) : FState(std::make_unique<TState>()) {
  if (Data.size() < MinArchiveSize) throw EZipException(std::string_view("ZIP file is too small."));
  if (std::memcmp(Data.data(), LocalHeaderSignature, 4) != 0) RaiseInvalid();
  FState->Data.assign(Data.begin(), Data.end());
  if (!HasEndRecord(FState->Data)) RaiseInvalid();

  zip_error_t Error;
  zip_error_init(&Error);
  zip_source_t* Source = zip_source_buffer_create(FState->Data.data(), FState->Data.size(), 0, &Error);
  if (!Source) {
    zip_error_fini(&Error);
    RaiseInvalid();
  }
  // On success the archive owns Source. On failure it stays the caller's, hence the
  // zip_source_free below.
  FState->Zip = zip_open_from_source(Source, ZIP_RDONLY, &Error);
  zip_error_fini(&Error);
  if (!FState->Zip) {
    zip_source_free(Source);
    RaiseInvalid();
  }
}

TZipFileReader::~TZipFileReader() = default;

std::vector<AnsiString> TZipFileReader::Names() const {
  std::vector<AnsiString> Result;
  const zip_int64_t Count = zip_get_num_entries(FState->Zip, 0);
  for (zip_int64_t I = 0; I < Count; ++I)
    if (const char* Name = zip_get_name(FState->Zip, static_cast<zip_uint64_t>(I), ZIP_FL_ENC_RAW))
      Result.emplace_back(Name);
  return Result;
}

bool TZipFileReader::Contains(AnsiStringView Name) const {
  return FState->Locate(Name) >= 0;
}

std::vector<uint8_t> TZipFileReader::Extract(AnsiStringView Name) const {
  const zip_int64_t Index = FState->Locate(Name);
  if (Index < 0) throw EZipException(Format(u"File not found in ZIP content: %s", {AnsiToUnicode(Name)}));
  const auto At = static_cast<zip_uint64_t>(Index);

  zip_stat_t Stat;
  zip_stat_init(&Stat);
  if (zip_stat_index(FState->Zip, At, ZIP_FL_ENC_RAW, &Stat) != 0) RaiseInvalid();
  const uint64_t Needed = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
  // Every field checked below must be reported as valid before it is trusted.
  if ((Stat.valid & Needed) != Needed) RaiseInvalid();
  if (Stat.comp_method != MethodStored && Stat.comp_method != MethodDeflated)
    throw EZipException(Format(u"ZIP unsupported compression method: %d.", {static_cast<int32_t>(Stat.comp_method)}));
  if (Stat.encryption_method != ZIP_EM_NONE)
    throw EZipException(Format(u"File is encrypted: %s", {AnsiToUnicode(Name)}));
  // A stored member's data is its uncompressed bytes, so both sizes must be equal.
  if (Stat.comp_method == MethodStored && Stat.comp_size != Stat.size) RaiseInvalid();
  if (Stat.size > MaxMemberSize || Stat.comp_size > FState->Data.size()) RaiseInvalid();

  zip_file_t* File = zip_fopen_index(FState->Zip, At, 0);
  if (!File) RaiseInvalid();
  std::vector<uint8_t> Out(static_cast<size_t>(Stat.size));
  size_t Done = 0;
  bool Failed = false;
  while (Done < Out.size()) {
    // zip_fread gives the bytes read, 0 at the end or -1 on error. Either before Out is full means
    // the member is short.
    const zip_int64_t N = zip_fread(File, Out.data() + Done, Out.size() - Done);
    if (N <= 0) {
      Failed = true;
      break;
    }
    Done += static_cast<size_t>(N);
  }
  // A member holding more than its directory entry says is as damaged as one holding less.
  uint8_t Extra;
  if (!Failed && zip_fread(File, &Extra, 1) != 0) Failed = true;
  zip_fclose(File);
  if (Failed) RaiseInvalid();
  return Out;
}
