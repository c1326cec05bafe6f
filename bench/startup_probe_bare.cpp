// The comparison of the start-up benchmark: a bare QMainWindow program, built the same way as ours,
// that prints "painted" when its window has been painted for the first time and then ends.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

class TFirstPaint : public QObject {
public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FSeen) {
      FSeen = true;
      // After this paint event has been handled.
      QTimer::singleShot(0, [] {
        std::puts("painted");
        std::fflush(stdout);
        QApplication::quit();
      });
    }
    return QObject::eventFilter(Watched, Event);
  }
  bool FSeen = false;
};

} // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QMainWindow Window;
  Window.setWindowTitle(QStringLiteral("bare"));
  TFirstPaint Probe;
  Window.installEventFilter(&Probe);
  Window.showMaximized();
  return App.exec();
}
