#pragma once
// Window tests that drive the editor: its modal loop is run by the code under test, so the steps
// are handed over before the editor opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "editor/ui/Form_EDIT.h"
#include "shell/ui/QovButton.h"
#include "ui/UiSupport.h"

namespace halvex::uitest {

// Runs Steps on the editor once it has shown its first frame, then closes it with "OK" (also when
// a step failed, so that the modal loop always ends). Readiness is polled from the event loop, never
// in a loop of our own: the editor lets timers run while its busy window shows during the opening,
// and a waiting loop started there would sit inside the opening it waits for.
inline void WhenEditorReady(std::function<void(TForm_EDIT &)> Steps, bool &Ran) {
  OnNextModal([Steps, &Ran](QWidget *Modal) {
    auto *editor = qobject_cast<TForm_EDIT *>(Modal);
    if (!editor) {
      ADD_FAILURE() << "another window is modal: " << Modal->metaObject()->className();
      Modal->close();
      return;
    }
    auto *poll = new QTimer(editor);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, editor, [editor, poll, clock, Steps, &Ran] {
      const bool ready = editor->SetUp() && !editor->CurrentFrame().Empty();
      if (!ready && clock->elapsed() < 20000)
        return;
      poll->stop();
      poll->deleteLater();
      if (ready) {
        Steps(*editor);
        Ran = true;
      } else {
        QWidget *modal = QApplication::activeModalWidget();
        ADD_FAILURE() << "the editor showed no frame (set up " << editor->SetUp() << ", modal "
                      << (modal ? modal->metaObject()->className() : "none") << ")";
      }
      QTest::mouseClick(editor->QovButton1, Qt::LeftButton);
      if (editor->isVisible())
        editor->CloseEditor();
    });
    poll->start(20);
  });
}

} // namespace halvex::uitest
