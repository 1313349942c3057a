// Qt helpers over the format catalogue and the desktop.
#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace mirel {

struct PluginSet;

// Fills the list with the formats plugins offers (text: display text, data: Id).
void FillFormatCombo(QComboBox* combo, const PluginSet& plugins, bool streamOnly);
// Position of the first item whose data equals id, or -1.
int FindComboItemByData(int id, const QComboBox* combo);
// Opens a file, folder or address with the desktop's handler; true when it could.
bool ShellOpen(QWidget* owner, const QString& file);

} // namespace mirel
