// The count database's connection values from the settings object.
#include "database/DatabaseSettings.h"

TDatabaseConfig DatabaseConfigFromSettings(const TSettings& Settings) {
  TDatabaseConfig Config;
  if (!Settings.GetDatabase().empty()) Config.Name = Settings.GetDatabase();
  Config.User = Settings.GetSettingS(SettingDatabaseUser);
  Config.Password = Settings.GetSettingS(SettingDatabasePassword);
  return Config;
}
