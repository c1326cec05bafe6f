// Table files on the currency page: Backup saves the table as a denominations file (".mds"); Restore
// opens a denominations file or a weight table (".bin"), merges it with the official list and shows
// it. A whole 32768-byte image restored from a file is written back as it is, until the table changes.
#include "gui/CurrencyPage.h"

#include "base/Format.h"
#include "dataset/DataSetIO.h"
#include "platform/Streams.h"
#include "gui/CurrencyPageText.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391TableFile.h"
#include "scale/MS7391MemoryMap.h"
#include "shell/Translations.h"

#include <filesystem>
#include <system_error>

void TfraCurrency::BackupClick() {
  if (!FDenoms || TransferRunning()) return;
  const QString File = FDialogs.AskBackupFile ? FDialogs.AskBackupFile() : QString();
  if (!File.isEmpty()) BackupToFile(File);
}

bool TfraCurrency::BackupToFile(const QString& File) {
  if (!FDenoms) return false;
  for (TMemRecord* R : FDenoms->All()) {
    auto* D = static_cast<TDenom7391*>(R);
    D->SetActive(D->SelectedActive());
  }
  try {
    SaveDataSetToFile(FDenoms, U(File));
  } catch (const std::exception& E) {
    FDialogs.ShowMessage(Q(Format(TranslateMultiLine(u"File_Not_Saved_%s_%s"), {U(File), UTF8ToUnicode(E.what())})),
                         true);
    return false;
  }
  const TBytes Restored = FRestoredImage;
  SetData(FDenoms, {});
  FRestoredImage = Restored;
  FUnsaved = false;
  UpdateState();
  return true;
}

void TfraCurrency::RestoreClick() {
  if (TransferRunning()) return;
  const QString File = FDialogs.AskRestoreFile ? FDialogs.AskRestoreFile() : QString();
  if (!File.isEmpty()) RestoreFromFile(File);
}

bool TfraCurrency::RestoreFromFile(const QString& File) {
  IMemDataSet Table;
  TBytes Whole;
  try {
    const TTableFileKind Kind = TableFileKindOf(U(File));
    Table = LoadTableFile(U(File), Kind);
    std::error_code Error;
    if (Kind == tfkWeightTable && std::filesystem::file_size(File.toStdString(), Error) == TableImageSize)
      Whole = ReadFileBytes(U(File), TableImageSize);
  } catch (const ETableFileError&) {
    FDialogs.ShowMessage(Q(Translate(u"Invalid_Denominations_File")), true);
    return false;
  } catch (const std::exception& E) {
    // Opening and reading errors name the file and the cause.
    FDialogs.ShowMessage(QString::fromUtf8(E.what()), true);
    return false;
  }
  if (!TDenom7391::CheckDataset(Table)) {
    FDialogs.ShowMessage(Q(Translate(u"Invalid_Denominations_File")), true);
    return false;
  }
  FRestoredImage = Whole;
  SetData(Table, {sdoMergeWithOfficial, sdoUpdateMessage, sdoReadFromFile});
  return true;
}

void TfraCurrency::SetOfficialList(const IMemDataSet& Official, TDateTime OfficialDate) {
  FOfficial = Official;
  FOfficialDate = OfficialDate;
}
