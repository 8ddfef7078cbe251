// The tray icon on a Linux desktop: a StatusNotifierItem through the AppIndicator library
// (loaded at run time, see indicator_api.hpp) with the four menu items, driven by GTK's
// main loop on the thread that calls run().
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace kx::platform {

// Starts GTK and builds the icon with its menu: "Cancel transfers" disabled and the
// tooltip "Tavrin Lite is ready". Call it on the thread that will call run() (the main
// thread): GTK belongs to one thread. Nothing when the library is missing or GTK cannot
// reach the display; the caller then uses makeIconlessTray.
//
// The tooltip goes to the indicator's title, which the notification area shows on hover
// (the AppIndicator calls have no separate tooltip).
std::unique_ptr<Tray> makeIndicatorTray(TrayActions actions);

}  // namespace kx::platform
