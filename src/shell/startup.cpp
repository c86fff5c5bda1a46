/*
 * Builds the application context from compiled-in data on a short-lived thread whose stack size
 * the caller picks. The builder checks the page assets and the icon before it fills in the
 * context. The calling thread blocks until the work ends, then turns the outcome into a context or
 * one error line.
 */
#include "startup.h"

#include "core/embedded.h"
#include "permissions.h"
#include "qly_build_ids.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

extern "C" {
extern const unsigned char qly_icon_rgba[];
extern const std::size_t qly_icon_rgba_size;
}

namespace qly::shell {

AppContext generated_context() {
  AppContext ctx;
  ctx.config.version = QLY_VERSION;
  for (const char* key : {"/index.html", "/editor.js", "/preview.html", "/preview-runtime.js", "/runtime.js"}) {
    bool found = false;
    for (std::size_t i = 0; i < embedded::page_assets_count; ++i) found = found || std::strcmp(embedded::page_assets[i].key, key) == 0;
    if (!found) throw std::runtime_error(std::string("page asset missing: ") + key);
  }
  // 32 x 32 pixels of 4 bytes make 4096 bytes; any other size stops the build.
  if (qly_icon_rgba_size != 32u * 32u * 4u) throw std::runtime_error("window icon is not 32 x 32 RGBA");
  ctx.icon_rgba = {qly_icon_rgba, qly_icon_rgba_size};
  ctx.permissions = granted_plugin_commands();
  return ctx;
}

namespace {

// Carries a void function through pthread_create, whose entry point must return a pointer.
struct ThreadCall {
  void (*fn)(void*);
  void* arg;
};

void* thread_main(void* p) {
  auto* call = static_cast<ThreadCall*>(p);
  call->fn(call->arg);
  return nullptr;
}

}  // namespace

int run_on_thread_with_stack(std::size_t stack_size, void (*fn)(void*), void* arg) {
  // Lives on this stack frame, which is valid only because the join below outlasts the thread's
  // use of it.
  ThreadCall call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t th;
  if (rc == 0) rc = pthread_create(&th, &attr, thread_main, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) return rc;
  pthread_setname_np(th, "qly-context");
  pthread_join(th, nullptr);
  return 0;
}

std::optional<AppContext> build_context_on_startup_thread(std::string& error, const ContextBuilder& build) {
  struct Call {
    const ContextBuilder& build;
    std::optional<AppContext> result;
  } call{build, std::nullopt};
  int rc = run_on_thread_with_stack(
      kStartupStackSize,
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        try {
          c->result = c->build();
        } catch (...) {
          // An exception leaving a thread's entry function would terminate the process, so it
          // becomes an empty result.
          c->result.reset();
        }
      },
      &call);
  std::optional<AppContext>& result = call.result;
  // Checked first, because the result is also empty when the thread never ran.
  if (rc != 0) {
    error = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    return std::nullopt;
  }
  if (!result) error = std::string(kContextFailedLine);
  return result;
}

}  // namespace qly::shell
