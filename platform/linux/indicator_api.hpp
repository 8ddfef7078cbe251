// The few GTK 3 and AppIndicator calls the tray icon needs, looked up at run time.
//
// The AppIndicator library (Debian's libayatana-appindicator3, or the older
// libappindicator3 with the same calls) is opened with dlopen only when a desktop session
// asks for an icon, so the program neither links against it nor needs it installed: a
// server without it builds and runs the same. The library brings GTK, GObject and GLib
// with it, and every symbol below is looked up through its handle.
#pragma once

#include <optional>

namespace kx::platform {

// The C signatures, with GTK's object pointers as void* (nothing here looks inside them).
struct IndicatorApi {
  using Callback = void (*)();
  using IdleFn = int (*)(void*);

  int (*gtk_init_check)(int* argc, char*** argv);
  void* (*gtk_menu_new)();
  void* (*gtk_menu_item_new_with_label)(const char* label);
  void* (*gtk_separator_menu_item_new)();
  void (*gtk_menu_shell_append)(void* menu, void* item);
  void (*gtk_widget_show_all)(void* widget);
  void (*gtk_widget_set_sensitive)(void* widget, int sensitive);
  void (*gtk_widget_set_tooltip_text)(void* widget, const char* text);
  unsigned long (*g_signal_connect_data)(void* instance, const char* signal, Callback handler, void* data,
                                         void* destroyNotify, int flags);
  void (*gtk_main)();
  void (*gtk_main_quit)();
  unsigned (*g_idle_add)(IdleFn fn, void* data);  // safe from any thread
  void* (*app_indicator_new_with_path)(const char* id, const char* iconName, int category, const char* iconPath);
  void (*app_indicator_set_status)(void* indicator, int status);
  void (*app_indicator_set_menu)(void* indicator, void* menu);
  void (*app_indicator_set_title)(void* indicator, const char* title);

  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusActive = 1;
};

// Opens the library once per process and resolves every call; nothing when the library
// is not installed or lacks one of them. The library stays loaded for the process's life.
const IndicatorApi* loadIndicatorApi();

}  // namespace kx::platform
