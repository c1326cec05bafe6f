// The desktop program as the start-up benchmark runs it: the real run of tabletender, which prints
// "painted" when the main window has been painted for the first time and then closes the window. With
// TT_PROBE_SHUTDOWN set it first waits for the scale to be ready, closes the window, and prints
// "shutdown <ms>": the time from closing the window to the end of the shutdown.
#include "DesktopProgram.h"

#include "gui/MainWindow.h"
#include "scale/MS7391Handler.h"

#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using TClock = std::chrono::steady_clock;
TClock::time_point ClosedAt;
bool MeasureShutdown = false;

class TFirstPaint : public QObject {
public:
  explicit TFirstPaint(TfrmMain& AWindow) : FWindow(AWindow) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FSeen) {
      FSeen = true;
      QTimer::singleShot(0, &FWindow, [this] {
        std::puts("painted");
        std::fflush(stdout);
        if (MeasureShutdown) WaitForScale();
        else Close();
      });
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  void WaitForScale() {
    if (TMS7391::GetState() == msReady) return Close();
    QTimer::singleShot(10, &FWindow, [this] { WaitForScale(); });
  }
  void Close() {
    ClosedAt = TClock::now();
    FWindow.close();
  }
  TfrmMain& FWindow;
  bool FSeen = false;
};

} // namespace

int main(int argc, char** argv) {
  MeasureShutdown = std::getenv("TT_PROBE_SHUTDOWN") != nullptr;
  TFirstPaint* Probe = nullptr;
  TDesktopHooks Hooks;
  Hooks.WindowShown = [&Probe](TfrmMain& Window) {
    Probe = new TFirstPaint(Window);
    Probe->setParent(&Window);
    Window.installEventFilter(Probe);
  };
  const int Status = RunDesktopProgram(argc, argv, Hooks);
  if (MeasureShutdown) {
    const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - ClosedAt).count();
    std::printf("shutdown %.1f\n", Ms);
    std::fflush(stdout);
  }
  return Status;
}
