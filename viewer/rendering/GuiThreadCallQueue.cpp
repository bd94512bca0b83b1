#include "viewer/rendering/GuiThreadCallQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <deque>
#include <mutex>

namespace Quillmere::Viewer::Rendering {

namespace {

std::mutex queueMutex;
std::deque<std::function<void()>> queuedCalls;

// Receives one wake-up event per posted call and runs the oldest call. It
// never reads the event, which the posting thread allocated.
class GuiThreadCallReceiver : public QObject
{
protected:
    void customEvent(QEvent* /*event*/) override
    {
        std::function<void()> call;
        {
            std::lock_guard lock(queueMutex);
            if (queuedCalls.empty())
                return;
            call = std::move(queuedCalls.front());
            queuedCalls.pop_front();
        }
        call();
    }
};

// Guarded by queueMutex. Made on first use and moved to the GUI thread; it
// lives as long as the process, so the pointer is never left dangling.
GuiThreadCallReceiver* receiver = nullptr;

const QEvent::Type wakeUpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

void postToGuiThread(std::function<void()> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !call)
        return;
    GuiThreadCallReceiver* target = nullptr;
    {
        std::lock_guard lock(queueMutex);
        if (receiver == nullptr) {
            receiver = new GuiThreadCallReceiver;
            receiver->moveToThread(application->thread());
        }
        target = receiver;
        queuedCalls.push_back(std::move(call));
    }
    QCoreApplication::postEvent(target, new QEvent(wakeUpEvent));
}

} // namespace Quillmere::Viewer::Rendering
