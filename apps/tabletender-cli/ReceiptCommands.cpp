// "receipts parse FILE" and "receipts listen": the receipts of other counting machines. parse hands a
// file's bytes to a fresh receipt parser as one arrival from the printer port and prints what it
// reports as a JSON array, one receipt per line; listen runs the printer link on its port and prints
// each receipt as one JSON line as the link reports it, until N receipts or SIGINT/SIGTERM; with
// --store it also stores the finished counts in the count database.
#include "CliCommon.h"
#include "JsonText.h"

#include "database/DatabaseSettings.h"
#include "database/MS7391Database.h"
#include "platform/Streams.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "printerlink/DatabaseReceiptStore.h"
#include "printerlink/ReceiptParser.h"
#include "printerlink/RidudCounterPrinterLink.h"
#include "serial/SerialHandler.h"
#include "shell/Settings.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// Texts of receipts are bytes in the machines' 8-bit code page.
TJson AnsiJson(const AnsiString& S) {
  return JsonString(AnsiToUnicode(S));
}

TJson ReceiptJson(const TReceipt& R) {
  TJson J = TJson::object();
  J["source"] = AnsiJson(R.Source);
  J["currency"] = AnsiJson(R.Currency);
  TJson Lines = TJson::array();
  for (const TReceiptLine& L : R.Lines) Lines.push_back({{"denom", L.Denom}, {"count", L.Count}, {"value", L.Value}});
  J["lines"] = std::move(Lines);
  J["total"] = R.Total ? TJson(*R.Total) : TJson(nullptr);
  J["totalOk"] = R.TotalOk;
  TJson Serials = TJson::array();
  for (const TReceiptSerial& S : R.Serials)
    Serials.push_back({{"denomValue", S.DenomValue}, {"currency", AnsiJson(S.Currency)}, {"serial", AnsiJson(S.Serial)}});
  J["serials"] = std::move(Serials);
  J["when"] = R.When ? TJson(UnicodeToUTF8(FormatDateTime(u"yyyy-mm-ddThh:nn:ss", *R.When))) : TJson(nullptr);
  return J;
}

void RunParse(const std::string& File) {
  const TBytes Bytes = ReadFileBytes(PathArg(File));
  std::vector<TReceipt> Receipts;
  TReceiptParser Parser;
  Parser.OnReceipt = [&Receipts](const TReceipt& R) { Receipts.push_back(R); };
  // As when the link opens its port; the whole file arrives at once, then time passes.
  Parser.Restart("8753");
  Parser.Feed(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()), 0);
  Parser.EndOfInput();
  if (Receipts.empty()) {
    std::cout << "[]\n";
    return;
  }
  std::cout << "[\n";
  for (size_t I = 0; I < Receipts.size(); ++I)
    std::cout << DumpJson(ReceiptJson(Receipts[I])) << (I + 1 < Receipts.size() ? ",\n" : "\n");
  std::cout << "]\n";
}

volatile std::sig_atomic_t GStopListening = 0;

void OnStopSignal(int) {
  GStopListening = 1;
}

struct TListenOptions {
  std::string Port;
  int Count = 0;
  bool Store = false;
  std::string Database;
};

// The count database of the settings (or --database), opened before listening so that a database
// that cannot be opened ends the program at once with its code (1000-1003).
std::unique_ptr<TMSDatabase7391> OpenCountDatabase(const TListenOptions& O) {
  TSettings Settings;
  Settings.Load();
  TDatabaseConfig Config = DatabaseConfigFromSettings(Settings);
  if (!O.Database.empty()) Config.Name = UTF8ToUnicode(O.Database);
  auto Database = std::make_unique<TMSDatabase7391>(Config);
  try {
    Database->OpenDB();
  } catch (const EDatabaseOpenError& E) {
    std::fflush(stdout);
    std::fprintf(stderr, "tabletender-cli: %s\n", E.what());
    throw ECliExit(E.Code());
  }
  return Database;
}

void RunListen(const TListenOptions& O) {
  if (O.Count < 0) CliFail("--count must be 0 (no limit) or more");
  if (!O.Database.empty() && !O.Store) CliFail("--database is only used with --store");
  std::string Port = O.Port;
  if (Port.empty()) {
    TSettings Settings;
    Settings.Load();
    Port = UnicodeToUTF8(Settings.GetSettingS(u"PrinterPort"));
  }
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  auto Waker = std::make_unique<THeadlessWaker>();
  THeadlessWaker* Loop = Waker.get();
  TMessageSystem System(std::move(Waker));
  int Printed = 0;
  try {
    System.AddMessageHandler(IMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT")));
    // Its device monitor tells the link when adapters come and go.
    System.AddMessageHandler(IMessageHandler(TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL")));
    std::unique_ptr<TMSDatabase7391> Database;
    std::shared_ptr<IReceiptStore> Store;
    if (O.Store) {
      Database = OpenCountDatabase(O);
      Store = std::make_shared<TDatabaseReceiptStore>(*Database);
    }
    auto Link = MakeCounted<TRidudCounterPrinterLink>(Port, Store);
    Link->OnReceipt = [&Printed, &O](const TReceipt& R) {
      if (O.Count && Printed >= O.Count) return;
      std::cout << DumpJson(ReceiptJson(R)) << '\n' << std::flush;
      ++Printed;
    };
    Link->OnNotice = [](const UnicodeString& Text) {
      std::fflush(stdout);
      std::fprintf(stderr, "tabletender-cli: %s\n", UnicodeToUTF8(Text).c_str());
    };
    Link->Start();
    // In slices, so that a signal is seen soon whatever the loop's wait does with it.
    while (!GStopListening && !(O.Count && Printed >= O.Count))
      Loop->RunUntil([&] { return GStopListening || (O.Count && Printed >= O.Count); }, 200);
    Link->Stop();
  } catch (...) {
    System.ShutDown();
    throw;
  }
  System.ShutDown();
}

} // namespace

void AddReceiptCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("receipts", "Receipts of other counting machines from their printer port");
  Group->require_subcommand(1);

  auto File = std::make_shared<std::string>();
  CLI::App* Parse = Group->add_subcommand("parse", "Read a file of printer output and print its receipts as a JSON array");
  Parse->add_option("FILE", *File, "Bytes as the printer port delivers them")->required();
  Parse->callback([&Action, File] { Action = [File] { RunParse(*File); }; });

  auto Options = std::make_shared<TListenOptions>();
  CLI::App* Listen = Group->add_subcommand("listen", "Listen on the printer port and print each receipt as one JSON line");
  Listen->add_option("--port", Options->Port,
                     "The printer port's device path (default: the setting PrinterPort, then the first Prolific adapter)");
  Listen->add_option("--count", Options->Count, "End after this many receipts (0: until SIGINT or SIGTERM)");
  Listen->add_flag("--store", Options->Store, "Also store finished counts in the count database");
  Listen->add_option("--database", Options->Database,
                     "With --store: the database instead of the setting \"Database\": a file, or host/port:/path/file.fdb");
  Listen->callback([&Action, Options] { Action = [Options] { RunListen(*Options); }; });
}
