// The application object of the GUI tests. It is made by a global test environment rather than by a
// main of our own, so that any number of test files in this folder can rely on it.
#include "GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class TQtEnvironment final : public ::testing::Environment {
public:
  void SetUp() override {
    if (QApplication::instance()) return;
    // Rendering must not depend on the developer's display: sizes, fonts and pixel ratio come from
    // the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int Argc = 1;
    static char Name[] = "gui_tests";
    static char* Argv[] = {Name, nullptr};
    FApp = new QApplication(Argc, Argv);
  }
  void TearDown() override {
    delete FApp;
    FApp = nullptr;
  }

private:
  QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace

bool PumpUntil(const std::function<bool()>& Condition, int TimeoutMs) {
  QElapsedTimer Timer;
  Timer.start();
  // The tick bounds each wait for events, so conditions that no event announces are seen as well.
  QTimer Tick;
  Tick.start(10);
  while (!Condition()) {
    if (Timer.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

QString ReferenceDir() { return QStringLiteral(TT_GUI_TEST_SOURCE_DIR "/reference"); }

QImage RenderWidget(QWidget& W) {
  QImage Out(W.size(), QImage::Format_ARGB32);
  Out.fill(Qt::black);
  W.render(&Out);
  return Out;
}
