// IBusy: a page of the main window that may refuse to be left. Before the window shows another page or
// closes, it asks the current page; a page that answers true stays (the window beeps and does nothing
// more). A page may ask the user before it answers.
#pragma once

class IBusy {
public:
  virtual ~IBusy() = default;
  // True keeps the page on screen; the page shows its own message first.
  virtual bool IsBusy() = 0;
};
