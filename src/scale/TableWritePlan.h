// What a table write sends and in which order, and what the scale's image may be trusted to hold.
// A write sends only the bytes that differ from what the scale holds, in pieces that never cross a
// 64-byte block. The scale's table is read as the handler's composed read sees it (the denomination
// records up to the first invalid one, the package records of those denominations, the name and date),
// which is cheap; the order of the pieces keeps every non-zero byte inside that view at every moment a
// write can be cut, so that the next write compares with, backs up and verifies the real bytes.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

// One SetData of a write: Length bytes from Start. A clearing piece takes its bytes from the cleared
// image (the scale's bytes with the new table's tails zeroed), every other from the new image.
struct TWritePiece {
  int32_t Start = 0;
  int32_t Length = 0;
  bool Clearing = false;
  bool operator==(const TWritePiece&) const = default;
};

// Offsets of the image that a write compares; 32766 and 32767 are only written as part of a piece.
inline constexpr int32_t WriteCompareEnd = 32766;

// The next piece from Position on: the first differing offset below 32766 starts it; it ends at most
// 54 bytes later, at 32766 and at the end of its 64-byte block, and then back over equal bytes. False
// (and Position := 32766) when nothing differs any more; else Position := the byte after the piece.
bool NextWritePiece(const TBytes& Read, const TBytes& Generated, int32_t& Position, TWritePiece& Piece);
// Every piece from Read to Generated in address order.
std::vector<TWritePiece> ComputeWritePieces(const TBytes& Read, const TBytes& Generated);

// The records of a table image as the composed read walks them: denominations from 0 up to the first
// record that is none, and the bytes of their package records from the package area's start.
struct TTableExtent {
  int32_t Denoms = 0;
  int32_t PackageBytes = 0;
};
TTableExtent TableExtentOf(const TBytes& Image, int32_t DeviceCode);

// A write in a cut-safe order. First, from the top down, the clearing pieces: the denomination records
// the new table no longer has, and the package area from the lowest end the package records of the
// denominations can have while the new records replace the old ones. Then, upwards, the rest. Cleared
// receives the image the clearing pieces leave. Without a table layout for DeviceCode: plain pieces.
std::vector<TWritePiece> PlanWritePieces(const TBytes& Read, const TBytes& Generated, int32_t DeviceCode,
                                         TBytes& Cleared);

// Whether every package record of the image's denominations is empty or belongs to the denomination
// and kind at its place. A table cut in the middle of a write shows otherwise, and then the bytes
// around it are read as they are.
bool PackagesMatchDenominations(const TBytes& Image, int32_t DeviceCode);

// Checks a whole 32,768-byte image before it is written to a scale of DeviceCode: its records must
// parse, the image the model builds from them must give back every byte of the record area, and no
// byte outside the records, the region name and the date may be set (the scale keeps its own data
// there). Empty when the image is sound, then Rebuilt holds what the write sends; else why not.
std::string CheckTableImage(const TBytes& Image, int32_t DeviceCode, TBytes& Rebuilt);
