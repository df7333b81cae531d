/*
 * Runs the desktop window: a GTK toplevel holding one WebKit view that shows an embedded HTML
 * shell. A script injected into its own world applies the view root's patches and posts the page's
 * messages back. launch creates a Desktop, which builds the widgets, mounts the root, loads the
 * page and spins a GLib main loop until the window is destroyed. The static signal handlers
 * receive the Desktop as user data and run their bodies through guarded, so no exception crosses
 * GLib. Only the one announced shell load may navigate, and a terminated web process reloads the
 * page up to a fixed limit.
 */
#include "desktop/window.hpp"

#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>

#include "async/runtime.hpp"
#include "base/logging.hpp"
#include "desktop/compositing.hpp"
#include "desktop/window_handle.hpp"

// The shell page and the applier script as embedded bytes; both are handed to WebKit below as C
// strings, which are read up to the first NUL.
extern const unsigned char tavlo_shell_html[];
extern const std::size_t tavlo_shell_html_size;
extern const unsigned char tavlo_applier_js[];
extern const std::size_t tavlo_applier_js_size;

namespace tavlo::desktop {

namespace {

// The applier's script world and message handler name.
constexpr const char* world_name = "tavlo";
// Our page is the shell loaded as HTML text; it never comes from a URL.
constexpr std::string_view page_uri = "about:blank";
// reload_page counts over the window's whole life and never resets, so at most five reloads follow
// the first load; the sixth request is refused.
constexpr int max_page_reloads = 5;

// The body of a toolkit callback (a GTK or WebKit signal, a finished call into the page). Nothing
// may unwind through GLib's dispatch: whatever escapes is logged as "<what> failed: <reason>", and
// the callback answers `fallback`.
template <class Body, class Result = std::invoke_result_t<Body&>>
Result guarded(std::string_view what, Body&& body, Result fallback = Result()) noexcept {
    // The exception is caught and logged here, and the handler gets `fallback` instead; each
    // handler below picks its own, e.g. TRUE for the policy and menu signals.
    try {
        return body();
    } catch (const std::exception& e) {
        log::error(log::shared_target(), "{} failed: {}", what, e.what());
    } catch (...) {
        log::error(log::shared_target(), "{} failed with an unknown exception", what);
    }
    return fallback;
}

template <class Body>
    requires std::is_void_v<std::invoke_result_t<Body&>>
void guarded(std::string_view what, Body&& body) noexcept {
    // The void form reuses the generic one by wrapping the body in a lambda that returns true; the
    // bool result and the `false` fallback are thrown away.
    guarded(what, [&body] { return (body(), true); }, false);
}

// Any value outside the three named reasons falls through the switch to "ended", so the log line
// always has a verb.
std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "terminated";
    }
    return "ended";
}

// The keep-list for the context menu: these stock actions survive the trimming; every other action
// is removed.
bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            return false;
    }
}

// Returns null unless both sides are positive, neither exceeds 65536 and the buffer holds exactly
// width*height*4 bytes; e.g. 64x64 needs 16384. The cap keeps the size product and the int row
// stride small. The pixbuf is 8-bit RGB with alpha, 4 bytes per pixel.
GdkPixbuf* make_icon(const RgbaImage& icon) {
    const auto w = static_cast<std::size_t>(icon.width);
    const auto h = static_cast<std::size_t>(icon.height);
    if (icon.width <= 0 || icon.height <= 0 || w > 65536 || h > 65536 ||
        icon.rgba.size() != w * h * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    // g_bytes_new copied the bytes and the pixbuf keeps its own reference, so dropping ours leaves
    // the pixbuf valid after `icon` is gone.
    g_bytes_unref(bytes);
    return pixbuf;
}

class Desktop;

// Given to components through the root context. It holds the Desktop weakly, so a component that
// keeps the handle does not keep the Desktop alive, and a move requested after the Desktop is gone
// does nothing.
class DesktopWindowHandle final : public WindowHandle {
  public:
    explicit DesktopWindowHandle(std::weak_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
    void start_move() override;

  private:
    std::weak_ptr<Desktop> desktop_;
};

// Owns the window, the view with its context and content manager, and the UI root. It must be
// owned by a shared_ptr, as launch does, because the window handle and the patch sender take
// weak_from_this.
class Desktop final : public std::enable_shared_from_this<Desktop> {
  public:
    explicit Desktop(DesktopConfig config) : config_(std::move(config)) {}
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    std::expected<void, std::string> run(view::RootComponent component, view::RootContext context);
    void start_move();

  private:
    void build();
    void load_page();
    void reload_page();
    view::PatchSender sender();

    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
    static void on_patch_applied(GObject* source, GAsyncResult* result, gpointer pending);

    DesktopConfig config_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // A copy of the latest single press, owned here: freed when replaced and in the destructor.
    // start_move needs its button, root position and timestamp.
    GdkEvent* last_press_ = nullptr;
    // Cleared on any release, so start_move only begins a drag while a press is still down.
    bool button_held_ = false;
    // Set by load_page and cleared when on_decide_policy admits the about:blank navigation; one
    // announced load admits exactly one navigation.
    bool expect_load_ = false;
    // Set by load_page and cleared on the load's first finish, which is when the root gets
    // connected; so the root connects once per load.
    bool page_pending_ = false;
    int reloads_ = 0;
    std::shared_ptr<view::UiRoot> root_;
};

void DesktopWindowHandle::start_move() {
    if (auto d = desktop_.lock()) {
        d->start_move();
    }
}

// Handlers that carry `this` are disconnected before the references are dropped, since the view
// may still hold either object and must not call back into a destroyed Desktop. The window and
// view themselves are destroyed by GTK, not here.
Desktop::~Desktop() {
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (web_context_ != nullptr) {
        g_signal_handlers_disconnect_by_data(web_context_, this);
        g_object_unref(web_context_);
    }
    if (last_press_ != nullptr) {
        gdk_event_free(last_press_);
    }
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
    }
}

// The order matters. The window handle enters the context before UiRoot::create takes the context,
// and the root exists before load_page because on_load_changed connects it. The loop comes last
// and blocks until on_destroy quits it. A failed GTK init returns before anything is built.
std::expected<void, std::string> Desktop::run(view::RootComponent component,
                                              view::RootContext context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open the display for the window");
    }
    build();
    context.provide_value<WindowHandle>(std::make_shared<DesktopWindowHandle>(weak_from_this()));
    root_ = view::UiRoot::create(std::move(component), std::move(context), ui_executor());
    // A page the root reports as broken disconnects the root and loads the shell again, counted
    // against the reload limit.
    root_->on_page_broken([this] { reload_page(); });
    root_->mount();
    load_page();
    gtk_widget_show_all(window_);

    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);

    // The window is gone. Drop the component so its captures do not outlive the loop in a
    // cycle through the window handle.
    root_.reset();
    return {};
}

void Desktop::build() {
    const WindowDescription& d = config_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), d.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), d.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), d.decorated);
    // The size the window gets back when it is unmaximized.
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    if (d.icon) {
        if (GdkPixbuf* icon = make_icon(*d.icon)) {
            // X11 carries at most 262,144 pixels of icons in one property and GDK drops every
            // icon from the first one that does not fit: a 512 x 512 image alone never arrives.
            // Smaller copies go first, the original last.
            GList* icons = nullptr;
            for (int size : {16, 32, 48, 64, 128, 256}) {
                // Only sizes strictly below both sides are added, so no copy upscales or repeats
                // the original; e.g. a 48x48 icon gets copies at 16 and 32, then itself.
                if (size < d.icon->width && size < d.icon->height) {
                    icons = g_list_append(
                        icons, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
                }
            }
            icons = g_list_append(icons, icon);
            gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
            // The list holds one reference to each pixbuf, including `icon`, and the window takes
            // its own references, so freeing the list releases only ours.
            g_list_free_full(icons, g_object_unref);
        }
    }
    if (d.maximized) {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    // An ephemeral context keeps no website data on disk between runs.
    web_context_ = webkit_web_context_new_ephemeral();
    if (config_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }

    content_ = webkit_user_content_manager_new();
    // The detail "tavlo" matches the handler registered just below in the applier's world, not in
    // the page's own world, so only the applier can post to it.
    g_signal_connect(content_, "script-message-received::tavlo", G_CALLBACK(on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, world_name,
                                                                         world_name);
    // The applier runs in the top frame at document end, in the `tavlo` world; sender later calls
    // its tavloApply there.
    WebKitUserScript* applier = webkit_user_script_new_for_world(
        reinterpret_cast<const char*>(tavlo_applier_js), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, applier);
    webkit_user_script_unref(applier);

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_,
        "is-controlled-by-automation", static_cast<gboolean>(config_.automation), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The page's own markup runs no script (the applier lives in its own world).
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, config_.automation);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The compositing choice is made once, when the window is built; it needs GTK initialised,
    // which run does before build.
    webkit_settings_set_hardware_acceleration_policy(
        settings, compositing_for_display().on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // These two track presses for start_move; both handlers return FALSE, so the page still
    // receives the clicks.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// Both flags are set before the load starts, because the policy decision and the finish signal
// arrive later on the main loop and read them. With no base URI the text loads as about:blank, the
// URI that on_decide_policy admits.
void Desktop::load_page() {
    if (view_ == nullptr) {
        return;
    }
    expect_load_ = true;
    page_pending_ = true;
    webkit_web_view_load_html(view_, reinterpret_cast<const char*>(tavlo_shell_html), nullptr);
}

// The root is disconnected first, so no patch goes to the dying page. Even when the limit refuses
// the reload, the root stays disconnected.
void Desktop::reload_page() {
    if (root_) {
        root_->disconnect();
    }
    if (++reloads_ > max_page_reloads) {
        log::error(log::shared_target(), "The page failed {} times; it is not loaded again",
                   reloads_ - 1);
        return;
    }
    load_page();
}

void Desktop::start_move() {
    if (window_ == nullptr || last_press_ == nullptr || !button_held_) {
        return;  // the press that led here is over: a move now would follow a released button
    }
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN)) {
        return;
    }
    const auto* press = reinterpret_cast<const GdkEventButton*>(last_press_);
    // The drag reuses the press's button, root position and timestamp, so the window manager
    // treats it as the continuation of that press.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press->button),
                               static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                               press->time);
}

// Each call sends one patch as the `patch` argument of tavloApply in the applier's world. The
// `applied` callback is moved to the heap, and WebKit's user data hands ownership to
// on_patch_applied, which frees it. When the Desktop or its view is gone, the error is posted to
// the UI executor instead of running inside the caller.
view::PatchSender Desktop::sender() {
    return [weak = weak_from_this()](const std::string& patch, view::PatchApplied applied) {
        auto self = weak.lock();
        if (!self || self->view_ == nullptr) {
            asio::post(ui_executor(), [applied = std::move(applied)] {
                applied(std::unexpected("the page is gone"));
            });
            return;
        }
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        // The encoder guarantees valid UTF-8, which GVariant strings require.
        g_variant_dict_insert_value(&dict, "patch", g_variant_new_string(patch.c_str()));
        GVariant* args = g_variant_dict_end(&dict);
        auto* pending = new view::PatchApplied(std::move(applied));
        // The length -1 means the body is read up to its NUL.
        webkit_web_view_call_async_javascript_function(self->view_, "return tavloApply(patch);", -1,
                                                       args, world_name, nullptr, nullptr,
                                                       on_patch_applied, pending);
    };
}

// Ownership of the callback is taken back before anything else, so it is freed even if the body
// throws. It reports exactly one outcome: the error text, or success. The script's return value is
// dropped.
void Desktop::on_patch_applied(GObject* source, GAsyncResult* result, gpointer pending) {
    guarded("Applying a page update", [&] {
        std::unique_ptr<view::PatchApplied> applied(static_cast<view::PatchApplied*>(pending));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
            g_object_unref(value);
        }
        if (error != nullptr) {
            std::string message = error->message != nullptr ? error->message : "unknown error";
            g_error_free(error);
            (*applied)(std::unexpected(std::move(message)));
        } else {
            (*applied)({});
        }
    });
}

// window_ and view_ are cleared because GTK destroys them, and start_move, sender and load_page
// check these pointers afterwards. Disconnecting the root stops further patches, and quitting the
// loop returns control to run.
void Desktop::on_destroy(GtkWidget*, gpointer data) {
    guarded("Closing the window", [data] {
        auto* self = static_cast<Desktop*>(data);
        self->window_ = nullptr;
        self->view_ = nullptr;
        if (self->root_) {
            self->root_->disconnect();
        }
        if (self->loop_ != nullptr) {
            g_main_loop_quit(self->loop_);
        }
    });
}

// Only single presses are stored; double and triple click events leave the stored press and the
// held flag as they were.
gboolean Desktop::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    guarded("Handling a button press", [event, data] {
        auto* self = static_cast<Desktop*>(data);
        if (event->type == GDK_BUTTON_PRESS) {
            if (self->last_press_ != nullptr) {
                gdk_event_free(self->last_press_);
            }
            self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
            self->button_held_ = true;
        }
    });
    return FALSE;  // the page gets the press as well
}

gboolean Desktop::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    guarded("Handling a button release",
            [data] { static_cast<Desktop*>(data)->button_held_ = false; });
    return FALSE;
}

// A navigation is admitted only when load_page announced it and its URI is about:blank, and
// admitting it uses up the announcement, so a second about:blank navigation is refused. Any other
// navigation or new-window request is logged and ignored. Returning TRUE tells WebKit that the
// decision was made here.
gboolean Desktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    // A decision left unmade when it fails is ignored once WebKit drops it: nothing navigates.
    return guarded(
        "Deciding on a navigation",
        [&]() -> gboolean {
            auto* self = static_cast<Desktop*>(data);
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                return FALSE;  // only our own load gets this far
            }
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view target = uri != nullptr ? uri : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->expect_load_ &&
                target == page_uri) {
                self->expect_load_ = false;
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                log::warn(log::shared_target(), "The page asked for a new window; refused: {}",
                          target);
            } else {
                log::warn(log::shared_target(), "The page tried to navigate; refused: {}", target);
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        },
        TRUE);
}

// Items are collected first and removed after the walk, so the item list is not changed while `l`
// walks it. Separators are neither counted nor removed, so a menu left with only separators counts
// as empty and is suppressed. Inspect Element survives only with automation on.
gboolean Desktop::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) {
    return guarded(
        "Trimming the context menu",
        [menu, data]() -> gboolean {
            auto* self = static_cast<Desktop*>(data);
            // Editing only: no reload, back, open-link, download or inspector entries.
            std::vector<WebKitContextMenuItem*> drop;
            int kept = 0;
            for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
                auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
                if (webkit_context_menu_item_is_separator(item)) {
                    continue;
                }
                const WebKitContextMenuAction action =
                    webkit_context_menu_item_get_stock_action(item);
                if (is_editing_action(action) ||
                    (self->config_.automation &&
                     action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)) {
                    ++kept;
                } else {
                    drop.push_back(item);
                }
            }
            for (WebKitContextMenuItem* item : drop) {
                webkit_context_menu_remove(menu, item);
            }
            return kept == 0;  // TRUE: no menu at all
        },
        TRUE);
}

// The root is connected on the first finish after load_page, with a new sender; other load events
// and later finishes change nothing.
void Desktop::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    guarded("Connecting the loaded page", [event, data] {
        auto* self = static_cast<Desktop*>(data);
        if (event == WEBKIT_LOAD_FINISHED && self->page_pending_ && self->root_) {
            self->page_pending_ = false;
            self->root_->connect(self->sender());
        }
    });
}

// Failures are only logged here: no reload follows. FALSE leaves WebKit's own handling of the
// failure in place.
gboolean Desktop::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer) {
    guarded("Reporting a failed page load", [uri, error] {
        log::error(log::shared_target(), "Loading the page failed ({}): {}",
                   uri != nullptr ? uri : "",
                   error != nullptr && error->message != nullptr ? error->message : "");
    });
    return FALSE;
}

// Every termination reason, including one requested through the API, goes through reload_page,
// which disconnects the root first and stops at the limit.
void Desktop::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    guarded("Loading the page again", [reason, data] {
        auto* self = static_cast<Desktop*>(data);
        log::error(log::shared_target(), "The page's web process {}; loading the page again",
                   termination_reason(reason));
        self->reload_page();
    });
}

// Non-string messages are dropped with a warning. The text is copied before it is freed and then
// goes to the root; it is ignored while no root exists.
void Desktop::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    guarded("Handling a page message", [result, data] {
        auto* self = static_cast<Desktop*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_string(value)) {
            log::warn(log::shared_target(), "Page message refused: not a string");
            return;
        }
        gchar* text = jsc_value_to_string(value);
        const std::string message = text != nullptr ? text : "";
        g_free(text);
        if (self->root_) {
            self->root_->handle_message(message);
        }
    });
}

// Connected only when automation is enabled in build. The session reports the application as tavlo
// 1.0.0 and gets this Desktop's view when it asks for one.
void Desktop::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    guarded("Starting an automation session", [session, data] {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "tavlo");
        webkit_application_info_set_version(info, 1, 0, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view),
                         data);
    });
}

// The result is null once on_destroy has cleared the view, and also null if the body throws.
WebKitWebView* Desktop::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The one view is the browsing context the driver gets.
    return guarded("Handing the view to the automation session",
                   [data] { return static_cast<Desktop*>(data)->view_; });
}

}  // namespace

// The Desktop is made with make_shared because run and its handles rely on weak_from_this. It
// lives until launch returns, after the loop has ended, and its destructor then releases the
// context and the content manager.
std::expected<void, std::string> launch(view::RootComponent root, view::RootContext context,
                                        DesktopConfig config) {
    auto desktop = std::make_shared<Desktop>(std::move(config));
    return desktop->run(std::move(root), std::move(context));
}

}  // namespace tavlo::desktop
