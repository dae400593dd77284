#pragma once
// The Qt backend of the main-thread dispatcher: calls posted from worker threads wait in a queue
// of their own and a queued Qt call drains it in the GUI thread. Pump() (the dispatcher's
// ProcessPendingMessages and every pumping wait) runs the queue directly without processing
// other Qt events, so a wait in a handler never runs user input re-entrantly.
#include <QObject>

#include <deque>
#include <mutex>

#include "platform/MainThread.h"

namespace halvex {

class TQtMainThreadBackend : public QObject, public TMainThreadBackend {
  Q_OBJECT
public:
  // Create in the GUI thread after the QApplication; installs itself as the dispatcher's backend
  // and marks the calling thread as the main thread. The destructor puts the headless queue back.
  TQtMainThreadBackend();
  ~TQtMainThreadBackend() override;

  void Post(TMainThreadProc Proc) override;
  int Pump() override;

private:
  std::mutex FMutex;
  std::deque<TMainThreadProc> FQueue;
};

} // namespace halvex
