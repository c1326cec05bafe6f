// The message and beep sinks.
#include "gui/UserNotice.h"

#include <QApplication>
#include <QMessageBox>

namespace {
// Built on first call, so setting a sink does not depend on the order of static initialisation.
TMessageSink& MessageSink() {
  static TMessageSink Instance;
  return Instance;
}
TBeepSink& BeepSink() {
  static TBeepSink Instance;
  return Instance;
}
} // namespace

void SetMessageSink(TMessageSink Sink) { MessageSink() = std::move(Sink); }
void SetBeepSink(TBeepSink Sink) { BeepSink() = std::move(Sink); }

void ShowMessage(QWidget* Parent, const QString& Text) {
  // With a sink set, no box appears; an empty function passed to SetMessageSink brings the box
  // back.
  if (MessageSink()) return MessageSink()(Parent, Text);
  QMessageBox Box(QMessageBox::Information, QApplication::applicationDisplayName(), Text, QMessageBox::Ok, Parent);
  Box.exec();
}

void Beep() {
  if (BeepSink()) return BeepSink()();
  QApplication::beep();
}
