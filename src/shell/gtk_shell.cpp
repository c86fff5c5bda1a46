#include "gtk_shell.h"

#include "bulk.h"
#include "core/embedded.h"
#include "platform/app_dirs.h"
#include "qly_app_identity.h"

#include <algorithm>
#include <gio/gunixfdlist.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
extern const char qly_bridge_js[];
}

namespace qly::shell {

namespace {

constexpr const char* kScheme = "quillory";
constexpr const char* kOrigin = "quillory://localhost";
constexpr const char* kPageBase = "quillory://localhost/";
constexpr const char* kIpcPrefix = "/.qly-ipc/";
constexpr const char* kEmitBody = "const d = window.__QUILLORY_IPC__; if (d) d.emit(name, text);";
constexpr const char* kRestartNotice =
    "if (typeof showSimpleMessageModal === 'function') showSimpleMessageModal('Editor restarted', "
    "'The editor stopped unexpectedly and has been restarted; changes made since you last saved are lost.');";

std::atomic<std::thread::id> g_main_thread;

gboolean run_task(gpointer p) {
  auto* task = static_cast<std::function<void()>*>(p);
  (*task)();
  return G_SOURCE_REMOVE;
}
void free_task(gpointer p) { delete static_cast<std::function<void()>*>(p); }

bool starts_with(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A large body is read back in parts of this size, several at once; a large call's body comes in parts
// of the same size (the bridge script's PART).
constexpr std::size_t kPartSize = std::size_t{4} << 20;

// Finishes one request of our scheme with a status, a content type and a body; `answer` names the form
// of a call's answer for the bridge script ("text": the body is the string value itself), `parts` the
// kept answer to read in parts instead ("<id> <count> <total> <part size>").
void finish_bytes(WebKitURISchemeRequest* req, guint status, const char* type, GBytes* bytes,
                  const char* answer = nullptr, const std::string* parts = nullptr) {
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(res, status, nullptr);
  webkit_uri_scheme_response_set_content_type(res, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (answer) soup_message_headers_append(headers, "X-Quillory-Answer", answer);
  if (parts) soup_message_headers_append(headers, "X-Quillory-Parts", parts->c_str());
  webkit_uri_scheme_response_set_http_headers(res, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
}

void finish_request(WebKitURISchemeRequest* req, guint status, const char* type, std::string body,
                    const char* answer = nullptr) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish_bytes(req, status, type, bytes, answer);
}

// A large answer is kept and its parts read by the bridge script; it answers the call with where to
// find them. Without room to keep it, it goes whole.
void finish_answer(WebKitURISchemeRequest* req, const std::weak_ptr<BulkStore>& store, guint status,
                   const char* type, std::string body, const char* answer) {
  auto kept = status == 200 && answer && body.size() > kPartSize ? store.lock() : nullptr;
  std::size_t count = 0;
  std::size_t total = body.size();
  if (kept) {
    if (auto id = kept->keep_answer(std::move(body), kPartSize, count)) {
      std::string parts = *id + " " + std::to_string(count) + " " + std::to_string(total) + " " + std::to_string(kPartSize);
      return finish_bytes(req, status, type, g_bytes_new(nullptr, 0), answer, &parts);
    }
  }
  finish_request(req, status, type, std::move(body), answer);
}

// The space-separated fields of a part header: an id of letters and digits, then `n` numbers.
bool part_fields(const char* header, std::string& id, std::size_t* nums, int n) {
  if (!header) return false;
  const char* end = header + std::strlen(header);
  const char* p = header;
  while (p < end && g_ascii_isalnum(*p)) ++p;
  if (p == header || p - header > 64) return false;
  id.assign(header, p);
  for (int i = 0; i < n; ++i) {
    if (p == end || *p != ' ') return false;
    auto [next, ec] = std::from_chars(p + 1, end, nums[i]);
    if (ec != std::errc() || next == p + 1) return false;
    p = next;
  }
  return p == end;
}

// The answer of one page call; may be answered from any thread, finishes on the main thread.
class SchemeResponder : public Responder {
 public:
  SchemeResponder(WebKitURISchemeRequest* req, std::weak_ptr<BulkStore> store)
      : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))), store_(std::move(store)) {}
  ~SchemeResponder() override {
    if (auto* req = req_.exchange(nullptr)) run_on_main([req] { g_object_unref(req); });
  }
  void resolve(std::string json_text) override { finish(200, "application/json", std::move(json_text), "json"); }
  void resolve_text(std::string text) override { finish(200, "text/plain; charset=utf-8", std::move(text), "text"); }
  void reject(std::string message) override { finish(400, "text/plain; charset=utf-8", std::move(message), nullptr); }

 private:
  void finish(guint status, const char* type, std::string body, const char* answer) {
    WebKitURISchemeRequest* req = req_.exchange(nullptr);
    if (!req) return;
    run_on_main([req, store = store_, status, type, answer, body = std::move(body)]() mutable {
      finish_answer(req, store, status, type, std::move(body), answer);
      g_object_unref(req);
    });
  }
  std::atomic<WebKitURISchemeRequest*> req_;
  std::weak_ptr<BulkStore> store_;
};

std::string read_body(WebKitURISchemeRequest* req) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  std::string out;
  if (!in) return out;
  if (G_IS_SEEKABLE(in) && g_seekable_can_seek(G_SEEKABLE(in)) &&
      g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_END, nullptr, nullptr)) {
    out.reserve(static_cast<std::size_t>(g_seekable_tell(G_SEEKABLE(in))));
    g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_SET, nullptr, nullptr);
  }
  constexpr gsize kChunk = 1 << 20;
  for (;;) {
    std::size_t at = out.size();
    out.resize(at + kChunk);
    gsize got = 0;
    gboolean ok = g_input_stream_read_all(in, out.data() + at, kChunk, &got, nullptr, nullptr);
    out.resize(at + got);
    if (!ok || got < kChunk) break;
  }
  g_object_unref(in);
  return out;
}

class Shell final : public GtkShell, public PluginHost {
 public:
  Shell(Dispatcher& d, PageEvents& events, const Options& opts) : bridge_(d, *this, events), opts_(opts) {}
  ~Shell() override = default;

  Bridge& bridge() override { return bridge_; }
  void set_part_filter(PartFilter f) override { part_filter_ = std::move(f); }

  void build(const AppContext& ctx) {
    const WindowConfig& w = ctx.config.window;
    // The web view's storage holds whole demos: the folders are the user's alone before it writes there.
    platform::make_private_dir(platform::app_data_dir());
    platform::make_private_dir(platform::app_cache_dir());
    std::string data_dir = (platform::app_data_dir() / "webview").string();
    std::string cache_dir = (platform::app_cache_dir() / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!context_) throw std::runtime_error("could not create the web context");

    webkit_web_context_register_uri_scheme(context_, kScheme, &Shell::on_scheme_request, this, nullptr);
    use_answer_channel();
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
    if (opts_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const gchar* allow[] = {"quillory://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(qly_bridge_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation",
                                         opts_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    if (!view_) throw std::runtime_error("could not create the web view");

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&Shell::on_script_dialog), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&Shell::on_zoom_changed), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&Shell::on_button_press), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&Shell::on_context_menu), this);
    g_signal_connect(view_, "close", G_CALLBACK(&Shell::on_view_close), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&Shell::on_drag_data_received), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&Shell::on_drag_drop), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&Shell::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&Shell::on_drag_leave), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&Shell::on_user_message), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
    GBytes* icon_bytes = g_bytes_new_static(ctx.icon_rgba.data(), ctx.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_size,
                                                ctx.icon_size, ctx.icon_size * 4);
    g_bytes_unref(icon_bytes);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_delete_event), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    if (w.visible) gtk_widget_show_all(window_);
    if (w.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
    page_uri_ = std::string(kPageBase) + w.url;
    webkit_web_view_load_uri(view_, page_uri_.c_str());
  }

  // --- PluginHost ---------------------------------------------------------------------------

  void show_file_dialog(const DialogRequest& req, Reply reply) override {
    GtkFileChooserAction action = req.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : req.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = !req.title.empty() ? req.title : req.save ? "Save File" : "Open File";
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    bool multiple = req.multiple && !req.save;
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (req.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (req.default_path && !req.default_path->empty()) {
      const std::string& p = *req.default_path;
      if (g_path_is_absolute(p.c_str())) {
        gchar* dir = g_path_get_dirname(p.c_str());
        gchar* base = g_path_get_basename(p.c_str());
        if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
          gtk_file_chooser_set_current_folder(chooser, dir);
          if (req.save) gtk_file_chooser_set_current_name(chooser, base);
        }
        g_free(dir);
        g_free(base);
      } else if (req.save) {
        gtk_file_chooser_set_current_name(chooser, p.c_str());
      }
    }
    for (const auto& f : req.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pat : f.patterns) gtk_file_filter_add_pattern(filter, pat.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    struct Pending {
      Reply reply;
      bool multiple;
    };
    auto* pending = new Pending{std::move(reply), multiple};
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                       std::unique_ptr<Pending> pend(static_cast<Pending*>(p));
                       GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                       if (response != GTK_RESPONSE_ACCEPT) {
                         pend->reply.ok_null();
                       } else if (pend->multiple) {
                         json paths = json::array();
                         GSList* names = gtk_file_chooser_get_filenames(c);
                         for (GSList* n = names; n; n = n->next) {
                           paths.push_back(static_cast<char*>(n->data));
                           g_free(n->data);
                         }
                         g_slist_free(names);
                         pend->reply.ok(paths);
                       } else {
                         gchar* name = gtk_file_chooser_get_filename(c);
                         pend->reply.ok(name ? json(name) : json());
                         g_free(name);
                       }
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  }

  void start_dragging() override {
    if (!last_press_.valid) return;
    GdkModifierType mask{};
    if (last_press_.device) {
      gdk_device_get_state(last_press_.device, gtk_widget_get_window(window_), nullptr, &mask);
      if (!(mask & GDK_BUTTON1_MASK)) return;  // released before the call arrived
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
                               static_cast<gint>(last_press_.x_root), static_cast<gint>(last_press_.y_root),
                               last_press_.time);
  }

  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
      gtk_window_unmaximize(GTK_WINDOW(window_));
    else
      gtk_window_maximize(GTK_WINDOW(window_));
  }

  bool is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  std::string title() override { return gtk_window_get_title(GTK_WINDOW(window_)); }

  void emit_to_page(const std::string& event, std::string payload_json) override {
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) return;
    // Both values are function arguments, the payload a string the page parses: nothing of them is
    // compiled as script. The payload's bytes are handed over without a copy.
    auto* owned = new std::string(std::move(payload_json));
    GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "name", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&args, "text", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
    g_bytes_unref(bytes);
    webkit_web_view_call_async_javascript_function(view_, kEmitBody, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  void run_script(std::string script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  // --- the app's own scheme -------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
    static_cast<Shell*>(self)->serve(req);
  }

  void serve(WebKitURISchemeRequest* req) {
    const char* path = webkit_uri_scheme_request_get_path(req);
    if (starts_with(path, kIpcPrefix)) return serve_call(req, path + std::strlen(kIpcPrefix));
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
      return finish_request(req, 405, "text/plain; charset=utf-8", "Method not allowed");
    try {
      if (auto asset = embedded::find_page_asset(path ? path : "/"))
        return finish_request(req, 200, asset->content_type.c_str(), std::move(asset->bytes));
    } catch (const std::exception&) {
      return finish_request(req, 500, "text/plain; charset=utf-8", "Damaged page asset");
    }
    finish_request(req, 404, "text/plain; charset=utf-8", "Not found");
  }

  // A page call. Only the main window's page may call: the request must come from our view, carry
  // the bridge's header (which a foreign origin cannot send without a preflight we refuse) and, when
  // it names an origin, name ours.
  void serve_call(WebKitURISchemeRequest* req, const char* encoded_command) {
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (!method || std::strcmp(method, "POST") != 0)
      return finish_request(req, 405, "text/plain; charset=utf-8", "Method not allowed");
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    const char* marker = headers ? soup_message_headers_get_one(headers, "X-Quillory-Ipc") : nullptr;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (webkit_uri_scheme_request_get_web_view(req) != view_ || !marker || std::strcmp(marker, "1") != 0 ||
        (origin && std::strcmp(origin, kOrigin) != 0))
      return finish_request(req, 403, "text/plain; charset=utf-8", "Forbidden");
    gchar* command = g_uri_unescape_string(encoded_command, nullptr);
    if (!command) return finish_request(req, 400, "text/plain; charset=utf-8", "Malformed command name");
    std::string name(command);
    g_free(command);
    if (serve_bulk(req, name, headers)) return;
    std::string body = read_body(req);
    if (body.empty()) body = "{}";
    bridge_.invoke(std::move(name), std::move(body), std::make_shared<SchemeResponder>(req, bulk_));
  }

  // The parts of a large call or answer (see bulk.h); answers false for an ordinary call.
  bool serve_bulk(WebKitURISchemeRequest* req, std::string& name, SoupMessageHeaders* headers) {
    auto header = [headers](const char* key) { return headers ? soup_message_headers_get_one(headers, key) : nullptr; };
    const char* part = header("X-Quillory-Part");
    const char* commit = header("X-Quillory-Commit");
    const char* read = header("X-Quillory-Read");
    const char* abort = header("X-Quillory-Abort");
    if (!part && !commit && !read && !abort) return false;
    constexpr const char* kText = "text/plain; charset=utf-8";
    std::string id;
    std::size_t n[2] = {0, 0};
    if (part) {
      std::string bytes = read_body(req);
      if (!part_fields(part, id, n, 2)) {
        finish_request(req, 400, kText, "Malformed call part");
      } else if (part_filter_ && !part_filter_(name, n[0], false)) {
        bulk_->drop(id);
        finish_request(req, 400, kText, "The call's part was refused");
      } else if (auto error = bulk_->add_part(id, name, n[0], n[1], std::move(bytes))) {
        finish_request(req, 400, kText, std::move(*error));
      } else {
        finish_request(req, 200, kText, "");
      }
    } else if (commit) {
      std::string body;
      if (!part_fields(commit, id, n, 1)) {
        finish_request(req, 400, kText, "Malformed call part");
      } else if (!bulk_->commit(id, name, n[0], body)) {
        finish_request(req, 400, kText, std::move(body));
      } else {
        bridge_.invoke(std::move(name), std::move(body), std::make_shared<SchemeResponder>(req, bulk_));
      }
    } else if (read) {
      std::optional<BulkStore::Slice> slice;
      bool refused = false;
      if (part_fields(read, id, n, 1)) {
        refused = part_filter_ && !part_filter_(name, n[0], true);
        if (!refused) slice = bulk_->read_answer(id, n[0]);
      }
      if (refused) {
        finish_request(req, 400, kText, "The answer's part was refused");
      } else if (!slice) {
        finish_request(req, 404, kText, "No such answer part");
      } else {
        // The part is handed over without a copy; the kept answer lives until every part is done.
        auto* owner = new std::shared_ptr<const std::string>(slice->body);
        GBytes* bytes = g_bytes_new_with_free_func(slice->body->data() + slice->offset, slice->size,
                                                   [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                                   owner);
        finish_bytes(req, 200, "application/octet-stream", bytes);
      }
    } else {
      if (part_fields(abort, id, n, 0)) {
        bulk_->drop(id);
        bulk_->drop_answer(id);
      }
      finish_request(req, 200, kText, "");
    }
    return true;
  }

  // The web process module that takes kept answers whole (answer_channel.cpp), from "webext" beside
  // the program. Without it the bridge reads them in parts.
  void use_answer_channel() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return;
    gchar* base = g_path_get_dirname(exe);
    gchar* dir = g_build_filename(base, "webext", nullptr);
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) {
      webkit_web_context_set_web_extensions_directory(context_, dir);
      webkit_web_context_set_web_extensions_initialization_user_data(context_, g_variant_new_string(kPageBase));
    }
    g_free(dir);
    g_free(base);
    g_free(exe);
  }

  // A kept answer asked for whole by our page: its bytes go as a shared memory file, and it is no longer
  // kept. An unknown answer, or one that cannot be copied there, is answered without a file (and can
  // still be read in parts).
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    if (std::strcmp(webkit_user_message_get_name(message), "qly-take-answer") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    BulkStore& store = *static_cast<Shell*>(self)->bulk_;
    std::shared_ptr<const std::string> body;
    int fd = -1;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")) && starts_with(webkit_web_view_get_uri(view), kPageBase)) {
      const char* id = nullptr;
      g_variant_get(params, "(&s)", &id);
      body = store.whole_answer(id);
      if (body) fd = shared_copy(*body);
      if (fd >= 0) store.drop_answer(id);
    }
    GUnixFDList* fds = fd >= 0 ? g_unix_fd_list_new_from_array(&fd, 1) : nullptr;  // takes the descriptor
    guint64 size = fd >= 0 ? body->size() : 0;
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list("qly-take-answer", g_variant_new("(t)", size), fds));
    if (fds) g_object_unref(fds);
    return TRUE;
  }

  // A memory file holding `bytes`; -1 when it cannot be made.
  static int shared_copy(const std::string& bytes) {
    int fd = memfd_create("qly-answer", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != bytes.size()) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // --- web view policies ----------------------------------------------------------------------

  static bool allowed_navigation(const char* uri) {
    return starts_with(uri, kPageBase) || starts_with(uri, "about:") || starts_with(uri, "blob:") ||
           starts_with(uri, "data:");
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (allowed_navigation(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);  // also a dropped file: the page has had its drop event
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);  // never a download
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  // alert, confirm and prompt show nothing; confirm and prompt answer as cancelled.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (event == WEBKIT_LOAD_FINISHED && s->restarted_) {
      s->restarted_ = false;
      webkit_web_view_evaluate_javascript(view, kRestartNotice, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    s->bridge_.page_changed();
    s->bulk_->clear();
  }

  // The page's process is gone, and with it the editor and its listeners: what stays on screen is its
  // last frame. Until a new page listens, events find no listener (captures are refused, to be sent
  // again); the editor is loaded anew and tells the user what happened.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->bridge_.page_changed();
    s->bulk_->clear();
    s->restarted_ = true;
    webkit_web_view_load_uri(view, s->page_uri_.c_str());
  }

  // The web view's own zoom stays off whatever reaches it; Ctrl with plus, minus or the wheel is the page's.
  // The web view's own menu offers Back, Forward, Stop and Reload, and Reload would throw away an
  // unsaved demo: only the clipboard items of text fields and selections are kept, and a menu left
  // with nothing in it is not shown.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static constexpr WebKitContextMenuAction kKept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,   WEBKIT_CONTEXT_MENU_ACTION_CUT,        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT};
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (webkit_context_menu_item_is_separator(item)) {
        webkit_context_menu_remove(menu, item);
        continue;
      }
      auto action = webkit_context_menu_item_get_stock_action(item);
      if (std::find(std::begin(kKept), std::end(kKept), action) == std::end(kKept)) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (ev->type == GDK_BUTTON_PRESS && ev->button == 1)
      s->last_press_ = {true, ev->button, ev->x_root, ev->y_root, ev->time, gdk_event_get_device(reinterpret_cast<GdkEvent*>(ev))};
    return FALSE;  // the page gets the press
  }

  // --- closing the window ----------------------------------------------------------------------
  // A close asked of the window goes to the page first ("close-requested"), which may hold unsaved
  // work: it asks the user and then calls close_window. A page that does not take the request (none
  // loaded, no listener, its process gone) closes as before; so does a second close while the last
  // request has not reached the page (a hung page never traps the user).

  enum class CloseAsk { None, Delivering, Delivered, Closed };

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (s->close_ask_ == CloseAsk::Delivering || s->close_ask_ == CloseAsk::Closed) {
      s->close_ask_ = CloseAsk::Closed;
      return FALSE;
    }
    s->close_ask_ = CloseAsk::Delivering;
    webkit_web_view_call_async_javascript_function(
        s->view_, "const d = window.__QUILLORY_IPC__; return d ? d.emit('close-requested', 'null') : 0;", -1, nullptr,
        nullptr, nullptr, nullptr, &Shell::on_close_request_delivered, s);
    return TRUE;
  }

  static void on_close_request_delivered(GObject* view, GAsyncResult* result, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    bool taken = value && jsc_value_is_number(value) && jsc_value_to_double(value) > 0;
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (s->close_ask_ != CloseAsk::Delivering) return;  // closed meanwhile
    s->close_ask_ = CloseAsk::Delivered;
    if (!taken) s->close_window();
  }

  // Honoured only once the user has asked to close: the page cannot close the window on its own.
  void close_window() override {
    if (close_ask_ == CloseAsk::None || close_ask_ == CloseAsk::Closed) return;
    close_ask_ = CloseAsk::Closed;
    gtk_widget_destroy(window_);
  }

  // Only an automation session closes the view; the page's window.close() does nothing.
  static void on_view_close(WebKitWebView* view, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (webkit_web_view_is_controlled_by_automation(view)) gtk_widget_destroy(s->window_);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, QLY_PRODUCT_NAME);
    webkit_application_info_set_version(info, QLY_VERSION_MAJOR, QLY_VERSION_MINOR, QLY_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                       return static_cast<Shell*>(s)->view_;
                     }),
                     self);
  }

  // --- files dropped from another program -----------------------------------------------------
  // The web view keeps a dropped file's contents from the page, so the shell reads the files the user
  // dropped and hands them to the page with the drop itself. Both handlers run before the web view's own.

  static void on_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                                    guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    // A drag that started in this program (the page's own) is never read from disk: the page could
    // have written any path into its URI list.
    if (ctx != s->drop_context_ || gtk_drag_get_source_widget(ctx)) {
      s->drop_context_ = nullptr;
      s->drop_paths_.clear();
    }
    if (gtk_drag_get_source_widget(ctx) || gtk_selection_data_get_length(sel) < 0) return;
    gchar** uris = gtk_selection_data_get_uris(sel);
    if (!uris) return;  // another of the drag's forms
    s->drop_context_ = ctx;
    s->drop_paths_.clear();
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        s->drop_paths_.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (ctx != s->drop_context_ || s->drop_paths_.empty()) return FALSE;
    json files = json::array();
    for (const auto& path : s->drop_paths_) {
      if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
      gchar* data = nullptr;
      gsize size = 0;
      if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) continue;
      gchar* name = g_filename_display_basename(path.c_str());
      gchar* guessed = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(data), size, nullptr);
      gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(data), size);
      GStatBuf st{};
      json f = {{"name", name}, {"type", mime && std::strcmp(mime, "application/octet-stream") ? mime : ""}, {"data", b64}};
      if (g_stat(path.c_str(), &st) == 0) f["lastModified"] = static_cast<double>(st.st_mtime) * 1000.0;
      files.push_back(std::move(f));
      g_free(b64);
      g_free(mime);
      g_free(guessed);
      g_free(name);
      g_free(data);
    }
    s->drop_context_ = nullptr;
    s->drop_paths_.clear();
    if (files.empty()) return FALSE;  // the web view delivers the drop as it is
    // The web view drops a drop that comes before it has taken in the drag's data, as it often has
    // not on a busy machine, and the user's drop is lost: the page gets the drop from here instead.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    s->run_script("window.__QUILLORY_IPC__ && window.__QUILLORY_IPC__.drop(" + files.dump() + ", " +
                  std::to_string(x) + ", " + std::to_string(y) + ");");
    return TRUE;
  }

  // The web view shows the page no drag of files from another program until the drop, so the page
  // cannot know when to invite one. The shell sees the drag's types first and tells the page, with the
  // event "file-drag" and {"active": true or false}, when such a drag enters or leaves the window.
  static bool is_outside_file_drag(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
      if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
    return false;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (!s->file_drag_over_ && is_outside_file_drag(ctx)) {
      s->file_drag_over_ = true;
      s->emit_to_page("file-drag", R"({"active":true})");
    }
    return FALSE;  // the web view handles the motion as before
  }

  // Also runs just before a drop.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (!s->file_drag_over_) return;
    s->file_drag_over_ = false;
    s->emit_to_page("file-drag", R"({"active":false})");
  }

  struct Press {
    bool valid = false;
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
    GdkDevice* device = nullptr;
  };

  Bridge bridge_;
  Options opts_;
  std::string page_uri_;
  bool restarted_ = false;  // the editor was loaded again after its web process ended
  std::shared_ptr<BulkStore> bulk_ = std::make_shared<BulkStore>();
  PartFilter part_filter_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  Press last_press_;
  GdkDragContext* drop_context_ = nullptr;  // compared only, never dereferenced
  std::vector<std::string> drop_paths_;
  bool file_drag_over_ = false;
  CloseAsk close_ask_ = CloseAsk::None;
};

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool run_on_main(std::function<void()> task) {
  if (std::this_thread::get_id() == g_main_thread.load()) {
    task();
    return true;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new std::function<void()>(std::move(task)), &free_task);
  return true;
}

std::unique_ptr<GtkShell> GtkShell::create(const AppContext& ctx, Dispatcher& dispatcher, PageEvents& events,
                                           const Options& opts) {
  auto shell = std::make_unique<Shell>(dispatcher, events, opts);
  shell->build(ctx);
  Shell* window = shell.get();
  events.attach([](std::function<void()> task) { return run_on_main(std::move(task)); },
                [window](const std::string& event, std::string payload) { window->emit_to_page(event, std::move(payload)); });
  return shell;
}

}  // namespace qly::shell
