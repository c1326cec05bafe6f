// IBusy: a page of the main window that may refuse to be left. The main window asks the page it shows
// before it replaces it; a page that answers true has told the user why (its own message) and stays.
#pragma once

class IBusy {
public:
  virtual ~IBusy() = default;
  // True keeps the page on screen; the page shows its own message first.
  virtual bool IsBusy() = 0;
};
