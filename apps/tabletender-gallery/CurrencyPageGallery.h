// The currency page's screenshots for the gallery (CurrencyPageGallery.cpp).
#pragma once

#include <QString>

// Renders the currency page with the emulator's demo table into PNG files in Folder; 0 on success.
int RunCurrencyPageScreenshots(const QString& Folder);
