// The count database and the printer link behind the application shell's two seams.
#include "CountServices.h"

#include "base/Text.h"
#include "database/DatabaseSettings.h"
#include "database/MS7391Database.h"
#include "messaging/Logging.h"
#include "printerlink/DatabaseReceiptStore.h"
#include "printerlink/RidudCounterPrinterLink.h"
#include "shell/Settings.h"

#include <memory>

namespace {

// The status bar's view of the link; stops the link when the shell lets it go.
class TPrinterLinkService : public IPrinterLinkState {
public:
  TPrinterLinkService(std::string Port, std::shared_ptr<IReceiptStore> Store)
      : FLink(MakeCounted<TRidudCounterPrinterLink>(std::move(Port), std::move(Store))) {
    FLink->OnNotice = [](const UnicodeString& Text) { TLogging::Warning(u"Printer link: " + Text); };
    FLink->Start();
  }
  ~TPrinterLinkService() override { FLink->Stop(); }

  bool IsConnected() const override { return FLink->GetConnected(); }
  bool IsBusy() const override { return FLink->GetBusy(); }

private:
  TCountedPtr<TRidudCounterPrinterLink> FLink;
};

} // namespace

void InstallCountServices(TStartupOptions& Options) {
  // The shell owns the database; the link's store only borrows it and is freed first.
  auto Database = std::make_shared<std::weak_ptr<TMSDatabase7391>>();
  Options.CreateCountDatabase = [Database](TSettings& Settings) -> std::shared_ptr<void> {
    auto Created = std::make_shared<TMSDatabase7391>(DatabaseConfigFromSettings(Settings));
    *Database = Created;
    return Created;
  };
  Options.CreatePrinterLink = [Database]() -> std::shared_ptr<IPrinterLinkState> {
    std::shared_ptr<IReceiptStore> Store;
    if (const std::shared_ptr<TMSDatabase7391> Created = Database->lock())
      Store = std::make_shared<TDatabaseReceiptStore>(*Created);
    const std::string Port = Settings ? UnicodeToUTF8(Settings->GetSettingS(u"PrinterPort")) : std::string();
    return std::make_shared<TPrinterLinkService>(Port, std::move(Store));
  };
}
