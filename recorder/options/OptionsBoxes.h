// The message boxes and questions of the options dialog. User actions report
// in modal boxes; tests replace them with scripted answers.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace mirel::opt {

enum class BoxKind { Warning, Error, YesNo, YesNoCancel };
enum class BoxAnswer { Ok, Yes, No, Cancel };

using BoxHook = std::function<BoxAnswer(BoxKind kind, const QString& caption, const QString& text)>;

// Replaces the boxes (tests); an empty hook brings the real boxes back.
void SetBoxHook(BoxHook hook);

// Shows a box and returns the answer (Ok for the plain messages).
BoxAnswer ShowBox(QWidget* parent, BoxKind kind, const QString& caption, const QString& text);

// Captions: warnings, questions, errors.
QString MsgTitle();
QString AskTitle();
QString ErrTitle();

} // namespace mirel::opt
