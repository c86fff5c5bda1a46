// Loaded by the web view into its web process. A large answer crossing as a response body of the
// app's scheme reaches the page 8 KB at a time, each piece one trip through the window's main loop.
// This hands the bridge script of our own page one function instead: it asks the window for a kept
// answer and gets it at once as a shared memory file, made into the page's string here: the page's
// own UTF-8 decoder takes about a second per 100 MB. Bytes that are not UTF-8 come as a Uint8Array
// for the page to decode as before. Anything that fails answers null, and the bridge reads the answer
// in parts.
#include "common/utf8.h"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr const char* kFunction = "__qlyTakeAnswer";
constexpr const char* kMessage = "qly-take-answer";

WebKitWebExtension* g_extension = nullptr;
std::string g_page_base;  // only a top frame of our own pages gets the function

// The answer as a string of the page, or null when its bytes are not UTF-8 (or cannot be mapped).
JSCValue* text_from(JSCContext* js, int fd, guint64 size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  JSCValue* text = nullptr;
  if (qly::is_valid_utf8({static_cast<const char*>(map), size})) {
    GBytes* bytes = g_bytes_new_static(map, size);  // the string is a copy: the mapping can go after
    text = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
  }
  munmap(map, size);
  return text;
}

// The answer's bytes read once into a Uint8Array of the page (the engine keeps array buffers in
// memory of its own, so the file cannot back one). Read, not mapped: a mapping of the file would fault
// in every page of it on the way.
JSCValue* bytes_from(JSCContext* js, WebKitUserMessage* reply) {
  GVariant* params = webkit_user_message_get_parameters(reply);
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(t)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return nullptr;
  guint64 size = 0;
  g_variant_get(params, "(t)", &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return nullptr;
  struct stat st {};
  JSCValue* array = nullptr;
  const bool whole = size > 0 && fstat(fd, &st) == 0 && static_cast<guint64>(st.st_size) >= size;
  if (whole) {
    if (JSCValue* text = text_from(js, fd, size)) {
      close(fd);
      return text;
    }
    array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
  }
  gsize length = 0;
  auto* into = static_cast<char*>(array ? jsc_value_typed_array_get_data(array, &length) : nullptr);
  guint64 done = 0;
  if (into && length == size) {
    while (done < size) {
      const ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<guint64>(n);
    }
  }
  close(fd);
  if (array && done != size) {
    g_object_unref(array);
    array = nullptr;
  }
  return array;
}

// callback(bytes), or callback(null) without them; takes `bytes`.
void answer(JSCValue* callback, JSCValue* bytes) {
  JSCValue* arg = bytes ? bytes : jsc_value_new_null(jsc_value_get_context(callback));
  if (JSCValue* r = jsc_value_function_call(callback, JSC_TYPE_VALUE, arg, G_TYPE_NONE)) g_object_unref(r);
  g_object_unref(arg);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* callback = static_cast<JSCValue*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  answer(callback, reply ? bytes_from(jsc_value_get_context(callback), reply) : nullptr);
  if (reply) g_object_unref(reply);
  g_object_unref(callback);
}

// __qlyTakeAnswer(id, callback): callback(string or Uint8Array) with the kept answer `id`, or callback(null).
void take(const char* id, JSCValue* callback, gpointer page_id) {
  if (!callback || !jsc_value_is_function(callback)) return;
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(page_id)) : nullptr;
  if (!page || !id) {
    answer(callback, nullptr);
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(kMessage, g_variant_new("(s)", id));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(callback));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, g_page_base.c_str())) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(js, kFunction, G_CALLBACK(take), GUINT_TO_POINTER(webkit_web_page_get_id(page)),
                                        nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(js, kFunction, fn);
  g_object_unref(fn);
  g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  auto* v = const_cast<GVariant*>(data);
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return;
  g_page_base = g_variant_get_string(v, nullptr);
  if (g_page_base.empty()) return;
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
