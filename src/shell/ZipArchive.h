// Reading ZIP archives held in memory: the downloaded official lists and firmware texts. Members are
// found by their exact name; stored and deflated members are extracted, everything else is refused
// with a fixed text.
#pragma once

#include "base/Exceptions.h"
#include "base/Text.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

TT_DECLARE_EXCEPTION(EZipException, Exception);

// Archive files are read up to this size; a longer file is cut and then fails to open.
inline constexpr int64_t MaxArchiveFileSize = 1048576;

class TZipFileReader {
public:
  // The smallest archive accepted: one local header, one central directory entry and the end record.
  static constexpr size_t MinArchiveSize = 98;
  // Room for an archive comment: the end record is looked for this many bytes before its latest place.
  static constexpr size_t MaxCommentLength = 32;
  // A member that would expand beyond this is refused as invalid (a small archive cannot hide a huge
  // member that way).
  static constexpr uint64_t MaxMemberSize = 64ull << 20;

  // Copies Data. Raises EZipException "ZIP file is too small." or "ZIP file is invalid.".
  explicit TZipFileReader(std::span<const uint8_t> Data);
  ~TZipFileReader();
  TZipFileReader(const TZipFileReader&) = delete;
  TZipFileReader& operator=(const TZipFileReader&) = delete;

  // Member names as stored (8-bit), in directory order.
  std::vector<AnsiString> Names() const;
  bool Contains(AnsiStringView Name) const;
  // The member's bytes. Raises "File not found in ZIP content: %s", "ZIP unsupported compression
  // method: %d.", "File is encrypted: %s" or "ZIP file is invalid.".
  std::vector<uint8_t> Extract(AnsiStringView Name) const;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};
