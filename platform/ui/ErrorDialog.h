#pragma once
// The error dialog of a process that has no window system: the server is a console daemon, so a dialog is
// never shown and never waits for a user. It goes to the sink (the caller's log, tests) and returns at once
// as if its OK button had been pressed.
#include <functional>
#include <string>

namespace platform::ui {

using DialogSink = std::function<void(const std::string& title, const std::string& text)>;

using DialogLog = void (*)(int level, const char* format, ...);

// Writes the dialog (title, text, error icon) to the log at level 1 and to the sink; returns IDOK (1) at once.
int showErrorDialog(const std::string& title, const std::string& text);
// The log the dialogs are written to; null writes nothing.
void setDialogLog(DialogLog log);
// Replaces the sink; an empty function drops dialogs. Returns the previous sink.
DialogSink setDialogSink(DialogSink sink);

// No window is in front of a console daemon: null.
void* GetForegroundWindow();
// Records the parent window of the key providers' dialogs; nothing else. Returns true.
bool setProviderParentWindow(void* window);
void* providerParentWindow();

}  // namespace platform::ui
