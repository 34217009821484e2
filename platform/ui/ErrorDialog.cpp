/*
 * Turns an error dialog into one log line and one sink call and answers 1 at once, with the sink
 * kept behind a mutex and the log and parent window in atomics.
 */
#include "platform/ui/ErrorDialog.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace platform::ui {
namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
DialogSink& currentSink() {
    static DialogSink sink;
    return sink;
}
std::atomic<DialogLog> dialogLog{nullptr};
std::atomic<void*> parentWindow{nullptr};
}  // namespace

int showErrorDialog(const std::string& title, const std::string& text) {
    DialogSink sink;
    {
        // Only the copy is made under the lock; the sink runs after it is released, so a sink may
        // itself call setDialogSink without deadlock.
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (DialogLog log = dialogLog.load()) log(1, "Dialog [%s] (error icon): %s\n", title.c_str(), text.c_str());
    if (sink) sink(title, text);
    return 1;
}

DialogSink setDialogSink(DialogSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

void setDialogLog(DialogLog log) { dialogLog = log; }

void* GetForegroundWindow() { return nullptr; }

bool setProviderParentWindow(void* window) {
    parentWindow = window;
    return true;
}

void* providerParentWindow() { return parentWindow; }

}  // namespace platform::ui
