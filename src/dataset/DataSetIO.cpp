// The load and save routines around TDataSetBinaryStreamer: argument checks with their messages, the
// quiet loads, buffered file access and the replace-by-rename file save.
#include "dataset/DataSetIO.h"

#include "base/Format.h"

#include <filesystem>

namespace {

// The same 64 KiB block size is used by the buffered read in LoadDataSetFromFile and the buffered
// write in SaveDataSetToFile.
constexpr uint32_t FileBufferSize = 65536;

// Both overloads throw EDataSetIOException. The second fills Name into the single %s of Fmt.
[[noreturn]] void RaiseIO(const char* Text) { throw EDataSetIOException(std::string_view(Text)); }
[[noreturn]] void RaiseIO(const char* Fmt, const UnicodeString& Name) {
  throw EDataSetIOException(Format(Fmt, {Name}));
}

// Runs Load with a streamer set up from the flags; DataSet gets the result, or none (quietly with
// dlfQuiet) on failure.
template <class TLoad>
void RunLoad(TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass, IMemDataSet& DataSet, TLoad&& Load) {
  // Each call uses a fresh streamer, and DataSet is assigned only after Load returns. A failure
  // therefore leaves DataSet as the caller had it, and every public loader resets it first.
  try {
    TDataSetBinaryStreamer Streamer;
    Streamer.SetRecordClass(RecordClass);
    Load(Streamer, LoadFlags.Contains(dlfUnDouble), LoadFlags.Contains(dlfStaticIndexes),
         LoadFlags.Contains(dlfCollateNatural));
    DataSet = Streamer.DataSet();
  } catch (const std::exception&) {
    // The one place where a quiet load turns every failure into "no data set".
    if (!LoadFlags.Contains(dlfQuiet)) throw;
  }
}

} // namespace

// DataSet is reset before the null check. After an early quiet return or a silenced failure it
// therefore holds no data set.
void LoadDataSetFromStream(TStream* Stream, TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass,
                           IMemDataSet& DataSet) {
  DataSet.Reset();
  if (!Stream) {
    if (LoadFlags.Contains(dlfQuiet)) return;
    RaiseIO("Cannot load dataset from stream: stream not assigned");
  }
  RunLoad(LoadFlags, RecordClass, DataSet, [&](TDataSetBinaryStreamer& S, bool UnDouble, bool Static, bool Natural) {
    // The rewind runs inside RunLoad's try block, so a failing SetPosition is silenced by dlfQuiet
    // like any load error.
    if (LoadFlags.Contains(dlfRewind)) Stream->SetPosition(0);
    S.SetStream(Stream);
    S.LoadFromStream(UnDouble, Static, Natural);
  });
}

void LoadDataSetFromFile(const UnicodeString& FileName, TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass,
                         IMemDataSet& DataSet) {
  DataSet.Reset();
  if (!FileExists(FileName)) {
    if (LoadFlags.Contains(dlfQuiet)) return;
    RaiseIO("Cannot load dataset from file: file \"%s\" does not exist", FileName);
  }
  RunLoad(LoadFlags, RecordClass, DataSet, [&](TDataSetBinaryStreamer& S, bool UnDouble, bool Static, bool Natural) {
    // File stays owned by the unique_ptr until the buffer stream has been built with true as its
    // last argument. Only then is it released, so it is not leaked if that constructor throws.
    auto File = std::make_unique<TFileStream>(FileName, fmOpenRead, fmShareDenyWrite);
    File->AdviseSequential();
    TReadOnlyBufferStream Buffered(File.get(), FileBufferSize, true);
    File.release();
    S.SetStream(&Buffered);
    S.SetReadAhead(true); // nothing reads the file after the data set
    S.LoadFromStream(UnDouble, Static, Natural);
  });
}

// The bytes are read in place, so the span must stay valid until the load returns. There is no
// separate check for an empty span.
void LoadDataSetFromBytes(std::span<const uint8_t> Bytes, TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass,
                          IMemDataSet& DataSet) {
  DataSet.Reset();
  RunLoad(LoadFlags, RecordClass, DataSet, [&](TDataSetBinaryStreamer& S, bool UnDouble, bool Static, bool Natural) {
    S.LoadFromMemory(Bytes.data(), Bytes.size(), UnDouble, Static, Natural);
  });
}

// Both null checks raise whatever the flags are. With dsfRewind the stream is moved to 0 after
// writing, so the caller can read back what was just written.
void SaveDataSetToStream(const IMemDataSet& DataSet, TStream* Stream, TDataSetSaveFlags SaveFlags,
                         const TSaveIndexEvent& OnSaveIndex, const TDataSetRecordEvent& OnFilter) {
  if (!DataSet) RaiseIO("Cannot save dataset to stream: dataset not assigned");
  if (!Stream) RaiseIO("Cannot save dataset to stream: stream not assigned");
  TDataSetBinaryStreamer Streamer;
  Streamer.SetDataSet(DataSet);
  Streamer.SetStream(Stream);
  Streamer.SetOnSaveIndexEvent(OnSaveIndex);
  Streamer.SetOnFilterRecordEvent(OnFilter);
  Streamer.SaveToStream();
  if (SaveFlags.Contains(dsfRewind)) Stream->SetPosition(0);
}

void SaveDataSetToFile(const IMemDataSet& DataSet, const UnicodeString& FileName, TDataSetSaveFlags SaveFlags,
                       const TSaveIndexEvent& OnSaveIndex, const TDataSetRecordEvent& OnFilter) {
  namespace fs = std::filesystem;
  if (!DataSet) RaiseIO("Cannot save dataset to file: dataset not assigned");
  // An existing target is refused with dsfNoOverwrite. Otherwise CanReplaceFile is checked before
  // anything is written.
  if (FileExists(FileName)) {
    if (SaveFlags.Contains(dsfNoOverwrite)) RaiseIO("Cannot save dataset to file: file \"%s\" already exists", FileName);
    if (!CanReplaceFile(FileName))
      RaiseIO("Cannot save dataset to file: existing file \"%s\" could not be deleted", FileName);
  } else if (SaveFlags.Contains(dsfForceDirectories)) {
    // A bare file name has an empty parent path, and then no directory is created.
    const fs::path Folder = fs::path(UnicodeToUTF8(FileName)).parent_path();
    std::error_code Ec;
    if (!Folder.empty() && !fs::is_directory(Folder, Ec)) {
      fs::create_directories(Folder, Ec);
      // Both Ec and a fresh directory test are checked, so the error is raised only when the
      // folder still does not exist or creation reported an error.
      if (Ec || !fs::is_directory(Folder, Ec))
        RaiseIO("Cannot save dataset to file: directory \"%s\" could not be created", UTF8ToUnicode(Folder.string()));
    }
  }
  // The inner block flushes and destroys the buffer stream before Commit, so every byte reaches
  // File first.
  TAtomicFileStream File(FileName);
  {
    TWriteOnlyBufferStream Buffered(&File, FileBufferSize, false);
    // dsfRewind is removed so the buffer stream is not repositioned after the data set is written.
    SaveDataSetToStream(DataSet, &Buffered, SaveFlags - TDataSetSaveFlags{dsfRewind}, OnSaveIndex, OnFilter);
    Buffered.Flush();
  }
  File.Commit();
}

// A null data set gives empty bytes instead of an error. Otherwise the memory stream's full
// contents are copied out.
TBytes DataSetToBytes(const IMemDataSet& DataSet) {
  if (!DataSet) return {};
  TMemStream M;
  SaveDataSetToStream(DataSet, &M);
  return TBytes(M.Buffer(), M.Buffer() + M.Size());
}

// The copy is made by a round trip through the binary format. It is saved with dsfRewind so
// loading starts at byte 0, then reloaded with the same record class and no flags, so any load
// failure raises.
IMemDataSet CopyDataSetWithRecords(const IMemDataSet& DataSet) {
  if (!DataSet) return {};
  TMemStream M;
  SaveDataSetToStream(DataSet, &M, {dsfRewind});
  IMemDataSet Result;
  LoadDataSetFromStream(&M, {}, DataSet->GetRecordClass(), Result);
  return Result;
}
