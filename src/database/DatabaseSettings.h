// Where the count database is, taken from the user's settings: the value "Database" (default
// "DKT.fdb") and, for a Firebird server, "DatabaseUser" and "DatabasePassword" (used only when
// ISC_USER / ISC_PASSWORD are not set in the environment).
#pragma once

#include "database/MS7391Database.h"
#include "shell/Settings.h"

TDatabaseConfig DatabaseConfigFromSettings(const TSettings& Settings);

inline constexpr std::u16string_view SettingDatabaseUser = u"DatabaseUser";
inline constexpr std::u16string_view SettingDatabasePassword = u"DatabasePassword";
