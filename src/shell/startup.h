// The generated application context and the start-up thread that builds it. Platform-free.
#pragma once

#include "qly_app_identity.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qly::shell {

// The one window and its web view, as compiled into the program.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = QLY_PRODUCT_NAME;
  int width = 1400, height = 900;          // logical pixels
  int min_width = 1000, min_height = 640;  // no maximum
  bool resizable = true, decorations = true, visible = true, focus = true;
  bool drag_drop_enabled = false;     // drops and in-page drags reach the page as HTML drag events
  bool zoom_hotkeys_enabled = false;  // Ctrl+plus/minus/wheel reach the page, never zoom it
  bool incognito = false;             // storage is kept between runs
};

struct AppConfig {
  std::string identifier = QLY_APP_IDENTIFIER;
  std::string product_name = QLY_PRODUCT_NAME;
  std::string version;
  WindowConfig window;
};

struct AppContext {
  AppConfig config;
  std::span<const unsigned char> icon_rgba;  // 32 x 32, 8-bit RGBA
  int icon_size = 32;
  std::span<const std::string_view> permissions;
};

// Builds the context; throws std::runtime_error when a compiled-in part is missing or damaged.
AppContext generated_context();
using ContextBuilder = std::function<AppContext()>;

// The one stderr line when building the context fails.
inline constexpr std::string_view kContextFailedLine = "the generated application context failed during its creation";

// Builds the context on a thread with an 8 MiB stack and waits for it. On failure returns nullopt
// with the line to print in `error` ("unable to create thread with 8MiB stack: ..." or the line above).
std::optional<AppContext> build_context_on_startup_thread(std::string& error,
                                                          const ContextBuilder& build = generated_context);

inline constexpr std::size_t kStartupStackSize = 8388608;

// Runs `fn` on a new thread with the given stack size and joins it; returns 0 or the pthread error.
int run_on_thread_with_stack(std::size_t stack_size, void (*fn)(void*), void* arg);

}  // namespace qly::shell
