/*
 * Checks how the application context is built on a startup thread and how that thread is made. A
 * successful build must yield the configured window, the icon and the permission table, and a
 * build that throws must come back as an empty result with an error text. The last two tests call
 * run_on_thread_with_stack directly, for the stack size it gives and for the code it returns when
 * no thread can be started.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

using namespace qly::shell;

TEST(Startup, ContextHoldsTheConfiguredWindowIconAndPermissions) {
  std::string error;
  auto ctx = build_context_on_startup_thread(error);
  ASSERT_TRUE(ctx) << error;
  EXPECT_EQ(error, "");
  const auto& c = ctx->config;
  EXPECT_EQ(c.identifier, "com.quillory.app");
  EXPECT_EQ(c.product_name, "Quillory");
  EXPECT_EQ(c.version, "1.0.3");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Quillory");
  EXPECT_EQ(c.window.width, 1400);
  EXPECT_EQ(c.window.height, 900);
  EXPECT_EQ(c.window.min_width, 1000);
  EXPECT_EQ(c.window.min_height, 640);
  EXPECT_FALSE(c.window.drag_drop_enabled);
  EXPECT_FALSE(c.window.zoom_hotkeys_enabled);
  EXPECT_FALSE(c.window.incognito);
  EXPECT_EQ(ctx->icon_size, 32);
  // 32 × 32 pixels of 4 bytes each make 4096, with alpha as the fourth byte of a pixel.
  EXPECT_EQ(ctx->icon_rgba.size(), 4096u);
  // The icon is an image, not an empty buffer: some pixels are opaque, the corners transparent.
  EXPECT_EQ(ctx->icon_rgba[3], 0);
  // Alpha of the pixel in row 16, column 2: (512 + 2) * 4 + 3 = 2059.
  EXPECT_EQ(ctx->icon_rgba[(16 * 32 + 2) * 4 + 3], 255);
  EXPECT_EQ(ctx->permissions.size(), 95u);
}

TEST(Startup, AFailingContextBuildGivesTheFixedLine) {
  std::string error;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  auto ctx = build_context_on_startup_thread(error, []() -> AppContext { throw std::runtime_error("damaged"); });
  EXPECT_FALSE(ctx);
  // The exception's own text, "damaged", does not appear in the error.
  EXPECT_EQ(error, "the generated application context failed during its creation");
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(Startup, StartupThreadHasAn8MiBStack) {
  std::size_t size = 0;
  int rc = run_on_thread_with_stack(
      kStartupStackSize,
      [](void* p) {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        // Writes through the pointer into the test's local variable, so the thread must have
        // finished before the call returns.
        pthread_attr_getstacksize(&attr, static_cast<std::size_t*>(p));
        pthread_attr_destroy(&attr);
      },
      &size);
  ASSERT_EQ(rc, 0);
  EXPECT_GE(size, 8u * 1024 * 1024);
  EXPECT_EQ(kStartupStackSize, 8388608u);
}

TEST(Startup, ThreadCreationFailureIsReported) {
  // A stack size below the minimum cannot be set; the error comes back instead of a thread.
  int rc = run_on_thread_with_stack(1, [](void*) { FAIL() << "must not run"; }, nullptr);
  EXPECT_NE(rc, 0);
}
