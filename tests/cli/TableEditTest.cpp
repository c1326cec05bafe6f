// "table set" on a table of two currencies (both versions of a note together, a currency's state
// following its denominations, the more specific choice winning, mistakes refused with what there is)
// and "table diff" in denominations.
#include "CliTestSupport.h"

#include "dataset/DataSetIO.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace {

using nlohmann::json;

int32_t KeyOf(uint8_t Typ, const char16_t* Currency, uint8_t ValueCode, bool Active) {
  uint16_t Code = 0;
  if (!TryEncodeCurrencyCode(Currency, Code)) throw std::runtime_error("bad currency");
  return static_cast<int32_t>((static_cast<uint32_t>(Typ ^ 0x80) << 24) | (Active ? 0x800000u : 0u) |
                              (static_cast<uint32_t>(Code & 0x7FFF) << 8) | ValueCode);
}

TDenom7391* AddDenom(const IMemDataSet& DS, uint8_t Typ, const char16_t* Currency, uint8_t ValueCode, bool Active,
                     double Weight, double Weight2 = 0) {
  auto* D = static_cast<TDenom7391*>(DS->AddRecord());
  D->SetKey(KeyOf(Typ, Currency, ValueCode, Active));
  D->SetWeightRef1(Weight);
  D->SetSDRef1(0.02);
  D->SetWeightCal1(0);
  D->SetSDCal1(0);
  D->SetWeightRef2(Weight2);
  D->SetSDRef2(Weight2 > 0 ? 0.02 : 0);
  D->SetWeightCal2(0);
  D->SetSDCal2(0);
  return D;
}

// EUR: coins 0.50 (on) and 2.00 (off), note 10 in two versions (on); CHF: coin 0.20 (on), note 20 (on).
IMemDataSet TwoCurrencies() {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"MIXED   ");
  DS->SetTimestamp(EncodeDateTime(2024, 3, 1, 9, 30, 0, 0));
  AddDenom(DS, 1, u"EUR", 0x15, true, 7.8);
  AddDenom(DS, 1, u"EUR", 0x22, false, 8.5);
  TDenom7391* Note = AddDenom(DS, 2, u"EUR", 0x11, true, 0.7, 0.69);
  Note->SetPackageWeight1(253, 70.0 / 1000 * 100);
  Note->SetPackageContent1(253, 100);
  AddDenom(DS, 1, u"CHF", 0x12, true, 4.0);
  AddDenom(DS, 2, u"CHF", 0x12, true, 0.8);
  return DS;
}

// Active state by "CUR value" of a table file, as "table show" reports it.
std::map<std::string, bool> ActiveStates(const std::string& File) {
  const TCliResult R = RunCli({"table", "show", File});
  if (R.ExitCode != 0) throw std::runtime_error(R.Err);
  std::map<std::string, bool> States;
  const json Table = json::parse(R.Out);
  for (const json& D : Table["denominations"]) {
    char Value[32];
    std::snprintf(Value, sizeof Value, "%.2f", D["value"].get<double>());
    States[D["currency"].get<std::string>() + " " + Value] = D["active"].get<bool>();
    EXPECT_EQ(D["active"], D["selectedActive"]);
  }
  return States;
}

class TableEditCommands : public ::testing::Test {
protected:
  void SetUp() override {
    Table = Dir.File("mixed.mds");
    SaveDataSetToFile(TwoCurrencies(), UTF8ToUnicode(Table));
  }
  TTempFolder Dir;
  std::string Table;
};

TEST_F(TableEditCommands, SetSwitchesCurrenciesAndDenominations) {
  const std::string Out = Dir.File("out.mds");
  TCliResult R = RunCli({"table", "set", Table, "-o", Out, "--deactivate", "chf", "--activate", "EUR:2",
                         "--deactivate", "EUR:10", "--activate", "CHF:20"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // CHF off as a whole, then its 20 note on again: the denomination wins over its currency.
  const std::map<std::string, bool> Expected = {{"CHF 0.20", false}, {"CHF 20.00", true},   {"EUR 0.50", true},
                                                {"EUR 2.00", true},  {"EUR 10.00", false}};
  EXPECT_EQ(ActiveStates(Out), Expected);
  const json J = json::parse(R.Out);
  ASSERT_EQ(J["changes"].size(), 3u) << R.Out; // CHF 0.20 off, EUR 2 on, EUR 10 off
  EXPECT_EQ(J["currencies"]["CHF"], "mixed");
  EXPECT_EQ(J["currencies"]["EUR"], "mixed");
  EXPECT_EQ(R.Err, "wrote " + Out + ": 3 denominations changed\n");
  // The original is untouched.
  EXPECT_EQ(ActiveStates(Table).at("EUR 10.00"), true);

  // Text lists what changed; a whole currency switched off shows as off.
  R = RunCli({"--text", "table", "set", Out, "-o", Dir.File("off.mds"), "--deactivate", "CHF"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, "CHF 20 note: deactivated\nCHF: off\nEUR: mixed\n");
}

TEST_F(TableEditCommands, BothVersionsOfANoteChangeTogether) {
  const std::string Out = Dir.File("out.mds");
  ASSERT_EQ(RunCli({"table", "set", Table, "-o", Out, "--deactivate", "EUR:10.00"}).ExitCode, 0);
  const IMemDataSet DS = TDenom7391::LoadFromFile(UTF8ToUnicode(Out));
  int Notes = 0;
  for (TMemRecord* R : DS->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (D->Typ() != 2 || D->Currency() != u"EUR") continue;
    ++Notes;
    EXPECT_FALSE(D->Active());
    EXPECT_GT(D->WeightRef2(), 0); // the second version stays in the same record
  }
  EXPECT_EQ(Notes, 1);
  // In the image both versions carry the one Active bit of the record.
  const TBytes Image = TDenom7391::ToBytes(DS, DS->GetTimestamp(), 7391);
  const IMemDataSet Back = TDenom7391::LoadFromBin(Image, {dbfWithTimestamp});
  ASSERT_TRUE(Back);
  for (TMemRecord* R : Back->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (D->Typ() == 2 && D->Currency() == u"EUR") {
      EXPECT_FALSE(D->Active());
    }
  }
}

TEST_F(TableEditCommands, SetRefusesWhatTheTableDoesNotHold) {
  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } Cases[] = {
      {{"--activate", "USD"}, "the table has CHF, EUR"},
      {{"--activate", "EUR:5"}, "the EUR values are 0.50, 2.00, 10"},
      {{"--activate", "EURO"}, "name a currency (EUR)"},
      {{"--activate", "EUR:abc"}, "name a currency (EUR)"},
      {{"--activate", "EUR:2", "--deactivate", "EUR:2.00"}, "is both activated (EUR:2) and deactivated (EUR:2.00)"},
      {{}, "--activate or --deactivate"},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args{"table", "set", Table, "-o", Dir.File("never.mds")};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const TCliResult R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 2) << C.Says;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_FALSE(std::filesystem::exists(Dir.File("never.mds")));
  }
}

TEST_F(TableEditCommands, DiffSpeaksInDenominations) {
  IMemDataSet Changed = TwoCurrencies();
  std::vector<TDenom7391*> Records;
  for (TMemRecord* R : Changed->All()) Records.push_back(static_cast<TDenom7391*>(R));
  for (TDenom7391* D : Records) {
    if (D->Currency() == u"EUR" && D->Typ() == 1 && D->DenomValue() < 1) D->SetActive(false); // EUR 0.50 off
    if (D->Currency() == u"EUR" && D->Typ() == 1 && D->DenomValue() > 1) D->SetWeightCal1(8.52); // EUR 2 calibrated
    if (D->Currency() == u"EUR" && D->Typ() == 2) D->SetPackageContent1(253, 50);                  // bundle of 50
  }
  delete Records.back(); // CHF 20 removed
  AddDenom(Changed, 1, u"CHF", 0x15, true, 4.4); // CHF 0.50 added
  SaveDataSetToFile(Changed, UTF8ToUnicode(Dir.File("changed.mds")));

  TCliResult R = RunCli({"table", "diff", Table, Dir.File("changed.mds"), "--text"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  for (const char* Line : {"EUR 0.50 coin: deactivated\n", "EUR 2.00 coin: calibrated weight of version 1 0.000 g -> 8.520 g\n",
                           "EUR 10 note: bundle: pieces (slot 1) 100 -> 50\n", "CHF 0.50 coin: added\n",
                           "CHF 20 note: removed\n"})
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;

  R = RunCli({"table", "diff", Table, Dir.File("changed.mds")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json J = json::parse(R.Out);
  std::map<std::string, int> Kinds;
  for (const json& C : J["changes"]) ++Kinds[C["change"].get<std::string>()];
  EXPECT_EQ(Kinds, (std::map<std::string, int>{{"added", 1}, {"changed", 2}, {"deactivated", 1}, {"removed", 1}}));

  // A table and its own image read back are the same table.
  ASSERT_EQ(RunCli({"table", "image", Table, "--device", "7391", "-o", Dir.File("image.bin")}).ExitCode, 0);
  R = RunCli({"--text", "table", "diff", Table, Dir.File("image.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("no denomination changes"), std::string::npos) << R.Out;
}

} // namespace
