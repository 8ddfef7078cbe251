/*
 * Loads an AppIndicator library at run time and fills one table of function pointers from it.
 * loadIndicatorApi runs load once and keeps the outcome, a null one included, so a library
 * installed later is noticed only after a restart. load tries the names in order and accepts a
 * library only if resolveAll finds every call in it.
 */
#include "platform/linux/indicator_api.hpp"

#include <dlfcn.h>

namespace kx::platform {

namespace {

// Newest first; both expose the app_indicator_* calls used here.
constexpr const char* kLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

// Fn is deduced from the table's field, so the cast trusts the signature declared in IndicatorApi;
// dlsym cannot check it.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& slot) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

bool resolveAll(void* handle, IndicatorApi& api) {
  return resolve(handle, "gtk_init_check", api.gtk_init_check) && resolve(handle, "gtk_menu_new", api.gtk_menu_new) &&
         resolve(handle, "gtk_menu_item_new_with_label", api.gtk_menu_item_new_with_label) &&
         resolve(handle, "gtk_separator_menu_item_new", api.gtk_separator_menu_item_new) &&
         resolve(handle, "gtk_menu_shell_append", api.gtk_menu_shell_append) &&
         resolve(handle, "gtk_widget_show_all", api.gtk_widget_show_all) &&
         resolve(handle, "gtk_widget_set_sensitive", api.gtk_widget_set_sensitive) &&
         resolve(handle, "gtk_widget_set_tooltip_text", api.gtk_widget_set_tooltip_text) &&
         resolve(handle, "g_signal_connect_data", api.g_signal_connect_data) &&
         resolve(handle, "gtk_main", api.gtk_main) && resolve(handle, "gtk_main_quit", api.gtk_main_quit) &&
         resolve(handle, "g_idle_add", api.g_idle_add) &&
         resolve(handle, "app_indicator_new_with_path", api.app_indicator_new_with_path) &&
         resolve(handle, "app_indicator_set_status", api.app_indicator_set_status) &&
         resolve(handle, "app_indicator_set_menu", api.app_indicator_set_menu) &&
         resolve(handle, "app_indicator_set_title", api.app_indicator_set_title);
}

const IndicatorApi* load() {
  for (const char* name : kLibraries) {
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    // Both tries share this table; pointers left by a failed first try are all overwritten before
    // its address is returned.
    static IndicatorApi api{};
    if (resolveAll(handle, api)) return &api;
    ::dlclose(handle);
  }
  return nullptr;
}

}  // namespace

const IndicatorApi* loadIndicatorApi() {
  static const IndicatorApi* api = load();
  return api;
}

}  // namespace kx::platform
