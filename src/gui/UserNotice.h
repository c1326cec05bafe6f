// Messages and beeps of the pages and the main window go through two replaceable sinks, so that the
// offscreen tests can see them instead of blocking in a modal box. The defaults are the standard
// message box and the desktop's beep. GUI thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

using TMessageSink = std::function<void(QWidget* Parent, const QString& Text)>;
using TBeepSink = std::function<void()>;

// None restores the default.
void SetMessageSink(TMessageSink Sink);
void SetBeepSink(TBeepSink Sink);

// The standard information box with Text and an OK button, owned by Parent.
void ShowMessage(QWidget* Parent, const QString& Text);
// The default system beep.
void Beep();
