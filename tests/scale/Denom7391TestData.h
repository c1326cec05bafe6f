// Records of a small EUR table written out by hand from the record layouts, and the table they make,
// shared by the denomination tests.
#pragma once

#include "base/DateTime.h"
#include "scale/Denom7391.h"
#include "scale/ScaleTestUtils.h"

#include <span>
#include <string>
#include <vector>

// Coin EUR 0.50, active (01 96 B2 15): 7.800 g +- 0.02500 g, calibrated 7.810 g +- 0.02000 g; one version.
inline const char* const CoinRecord = "01 96 B2 15 1E 78 09 C4 1E 82 07 D0 00 00 00 00 00 00 00 00";
// Note EUR 10, active (value code 0x11: 10 x 0.1 = 1, x 10): version 1 0.700 g +- 0.00500 g, calibrated
// 0.702 g +- 0.00400 g; version 2 0.690 g +- 0.00600 g, not calibrated.
inline const char* const NoteRecord = "02 96 B2 11 02 BC 01 F4 02 BE 01 90 02 B2 02 58 00 00 00 00";
// Roll of the coin: 1.500 g +- 0.05000 g / 1.520 g +- 0.04000 g, slot 1 marker 0 content 40, slot 2 the same.
inline const char* const RollRecord = "FA 96 B2 15 05 DC 13 88 05 F0 0F A0 00 00 00 28 00 00 00 28";
// Bag of the coin: 20.000 g +- 0.50000 g (both at the limit), no calibration, slot 1 content 500.
inline const char* const BagRecord = "FB 96 B2 15 4E 20 C3 50 00 00 00 00 00 00 01 F4 00 00 00 00";
// Bundle of the note: 2.000 g +- 0.10000 g / 2.100 g +- 0.20000 g; slot 1 marker 1 content 100, slot 2
// marker 2 content 100.
inline const char* const BundleRecord = "FD 96 B2 11 07 D0 27 10 08 34 4E 20 00 01 00 64 00 02 00 64";
// Sleeve of the note: 5.000 g +- 0, no calibration; slot 1 marker 3 content 50.
inline const char* const SleeveRecord = "FF 96 B2 11 13 88 00 00 00 00 00 00 00 03 00 32 00 00 00 00";

inline constexpr int32_t CoinKey = static_cast<int32_t>(0x8196B215u);
inline constexpr int32_t NoteKey = static_cast<int32_t>(0x8296B211u);

inline TDenom7391Bytes RecordOf(const std::vector<uint8_t>& Bytes) {
  return TDenom7391Bytes(Bytes.data(), DenomRecordSize);
}

inline TDateTime TableMoment() {
  return EncodeDateTime(2019, 5, 21, 13, 45, 30, 0); // BCD 19 05 21 13 45 30
}

// The coin and the note with their packages, filled through the properties and accessors (not by
// parsing), the note first so that the image writer has to sort them.
inline IMemDataSet MakeEuroTable() {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"  EUROPE");
  DS->SetTimestamp(TableMoment());
  auto* Note = static_cast<TDenom7391*>(DS->AddRecord());
  Note->SetKey(NoteKey);
  Note->SetWeightRef1(0.7);
  Note->SetSDRef1(0.005);
  Note->SetWeightCal1(0.702);
  Note->SetSDCal1(0.004);
  Note->SetWeightRef2(0.69);
  Note->SetSDRef2(0.006);
  Note->SetWeightCal2(0);
  Note->SetSDCal2(0);
  Note->SetPackageWeight1(253, 2.0);
  Note->SetPackageSD1(253, 0.1);
  Note->SetPackageWeight2(253, 2.1);
  Note->SetPackageSD2(253, 0.2);
  Note->SetPackageSubText1(253, 1);
  Note->SetPackageContent1(253, 100);
  Note->SetPackageSubText2(253, 2);
  Note->SetPackageContent2(253, 100);
  Note->SetPackageWeight1(255, 5.0);
  Note->SetPackageSD1(255, 0);
  Note->SetPackageContent1(255, 50);
  Note->SetPackageSubText1(255, 3);

  auto* Coin = static_cast<TDenom7391*>(DS->AddRecord());
  Coin->SetKey(CoinKey);
  Coin->SetWeightRef1(7.8);
  Coin->SetSDRef1(0.025);
  Coin->SetWeightCal1(7.81);
  Coin->SetSDCal1(0.02);
  Coin->SetPackageWeight1(250, 1.5);
  Coin->SetPackageSD1(250, 0.05);
  Coin->SetPackageWeight2(250, 1.52);
  Coin->SetPackageSD2(250, 0.04);
  Coin->SetPackageContent1(250, 40);
  Coin->SetPackageContent2(250, 40);
  Coin->SetPackageWeight1(251, 20.0);
  Coin->SetPackageSD1(251, 0.5);
  Coin->SetPackageContent1(251, 500);
  return DS;
}

inline std::string ImageSlice(const TBytes& Image, size_t Offset, size_t Length) {
  return ToHex(std::span<const uint8_t>(Image).subspan(Offset, Length));
}

// The hexadecimal text of Spaced without its blanks, as ToHex writes it.
inline std::string Plain(const char* Spaced) {
  return ToHex(Hex(Spaced));
}

inline std::string Zeros(size_t Length) {
  return std::string(2 * Length, '0');
}
