// Qt helpers over the format catalogue and the desktop.
#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace mirel {

// Fills the list with the offered formats (text: display text, data: Id).
void FillFormatCombo(QComboBox* combo, bool streamOnly);
// Position of the first item whose data equals id, or -1.
int FindComboItemByData(int id, const QComboBox* combo);
// Opens a file, folder or address with the desktop's handler; true when it could.
bool ShellOpen(QWidget* owner, const QString& file);

} // namespace mirel
