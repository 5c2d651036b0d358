// What the update installation asks of the main window. The main window
// implements it; tests use a fake.
#pragma once

namespace qtn {

class IqtnUpdateShell {
 public:
  virtual ~IqtnUpdateShell() = default;
  // Close the current page and show none (before a program update).
  virtual void ClosePage() = 0;
  // Execute the Settings action: the settings page replaces the current one
  // (no page that uses the catalogue stays open while it is reloaded).
  virtual void OpenSettingsPage() = 0;
  // End the application normally (saving as at any close).
  virtual void Quit() = 0;
};

}  // namespace qtn
