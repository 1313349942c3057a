// The language menu of both programs, built from the language files found.
#pragma once

#include <QString>

class QMenu;

namespace mirel {

// Clears the menu and adds one checkable item per readable folder + prefix +
// "*.lng": its data is the language number, its text the language's name.
void FillLanguageMenu(const QString& folder, const QString& prefix, QMenu* menu);
// Index of the first item whose data equals number, or -1.
int FindLanguageItem(int number, const QMenu* menu);

} // namespace mirel
