#include "platform/ui/QtMainThread.h"

#include <QMetaObject>

namespace halvex {

TQtMainThreadBackend::TQtMainThreadBackend() {
  SetMainThread();
  SetMainThreadBackend(this);
}

TQtMainThreadBackend::~TQtMainThreadBackend() {
  SetMainThreadBackend(nullptr);
  // Calls still queued run in the headless queue's place: nobody may wait for them in vain.
  Pump();
}

void TQtMainThreadBackend::Post(TMainThreadProc Proc) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.push_back(std::move(Proc));
  }
  QMetaObject::invokeMethod(this, [this] { Pump(); }, Qt::QueuedConnection);
}

int TQtMainThreadBackend::Pump() {
  int count = 0;
  for (;;) {
    TMainThreadProc proc;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FQueue.empty())
        return count;
      proc = std::move(FQueue.front());
      FQueue.pop_front();
    }
    proc();
    ++count;
  }
}

} // namespace halvex
