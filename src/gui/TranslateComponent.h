// Translation of a window or page: every string property of an object and of the objects it owns
// (window titles, label texts, menu titles, action texts, tool tips, accessible names) that holds a
// key in square brackets becomes the text of that key. The key is remembered on the object, so a
// second pass after a change of language translates from the key again: that is how open windows
// follow a new language at once. GUI thread only.
#pragma once

#include <QString>

class QObject;
class QWidget;

// Translates Component and, depth first, every object it owns.
void TranslateComponent(QObject* Component);

// The key a property was translated from, or empty when it held no key.
QString TranslatedKey(const QObject* Component, const char* Property);

// Gives every action of the menus of Menus (a QMenuBar or QMenu) that has no mnemonic yet one: the
// first letter of its text that no sibling uses, so that every entry can be reached with Alt.
void AssignMnemonics(QWidget* Menus);
