// Shared pieces of the GUI tests: the application object every test program of the folder needs
// (offscreen platform, created once before the first test), event pumping with a deadline, rendering
// a widget into an image, and the folder of the reference images.
#pragma once

#include <QImage>
#include <QString>

#include <functional>

// Serves Qt events until Condition holds or TimeoutMs has passed; true when it holds.
bool PumpUntil(const std::function<bool()>& Condition, int TimeoutMs = 10000);

class QWidget;

// The widget painted into an image of its size (ARGB32, on black).
QImage RenderWidget(QWidget& W);

// The folder of the committed reference images.
QString ReferenceDir();
