// The count database and the printer link of the desktop program: created by the application shell at
// start-up (the database first, the link storing into it), freed by it in reverse order at shutdown.
#pragma once

#include "gui/ApplicationShell.h"

// Installs both factories into Options. The database opens on its first use (a count the link
// stores); when it cannot, the link says so in the log, keeps reading and tries again with the next.
void InstallCountServices(TStartupOptions& Options);
