/*
 * Shows the desktop's file chooser for the page's open and save commands. A call's options are
 * first read into a ChooserRequest on the calling thread, so a bad option fails before a window
 * appears. The request then goes to the window's thread, where the chooser runs until the user
 * answers, and the answer returns as a path, a list of paths or null. In bridge mode a scripted
 * answer takes the chooser's place.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <vector>

#include "shell/plugins/args.h"

namespace zr::shell::plugins {
namespace {

struct ChooserRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  bool create_folders = true;
  std::string title;
  std::optional<std::string> default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

Result<ChooserRequest> read_request(const Args& a, bool save) {
  const doc::Node& o = a.object("options");
  ChooserRequest r;
  r.save = save;
  r.title = TRY(a.opt_string("title", &o)).value_or("");
  r.default_path = TRY(a.opt_string("defaultPath", &o));
  // When saving, `directory` and `multiple` are not even read, so a value of the wrong kind there
  // is no error; run_chooser() can count on both being false.
  r.directory = !save && TRY(a.opt_bool("directory", &o)).value_or(false);
  r.multiple = !save && TRY(a.opt_bool("multiple", &o)).value_or(false);
  r.create_folders = TRY(a.opt_bool("canCreateDirectories", &o)).value_or(true);
  if (const doc::Node* fs = member(o, "filters")) {
    if (fs->kind != doc::Kind::Seq) return std::unexpected(a.invalid("filters", "expected a list of {name, extensions}"));
    for (const doc::Node& f : fs->items) {
      ChooserRequest::Filter filter;
      // An item that is not a map has no members, so it fails here as a missing "name".
      filter.name = TRY(a.string("name", &f));
      const doc::Node* ext = member(f, "extensions");
      if (!ext || ext->kind != doc::Kind::Seq) return std::unexpected(a.invalid("extensions", "expected a list of strings"));
      for (const doc::Node& e : ext->items) {
        if (e.kind != doc::Kind::String) return std::unexpected(a.invalid("extensions", "expected a list of strings"));
        filter.extensions.push_back(e.text);
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

// On the window's thread: the chooser, modal, until the user answers.
doc::Node run_chooser(const ChooserRequest& r, void* parent) {
  const GtkFileChooserAction action = r.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      r.title.empty() ? nullptr : r.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action,
      r.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, r.multiple);
  gtk_file_chooser_set_create_folders(chooser, r.create_folders);
  if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing folder is opened as it is. Otherwise a save to "/home/me/a.txt" opens "/home/me"
  // and proposes the name "a.txt", which need not exist yet, while an open selects the file
  // itself.
  if (r.default_path) {
    const std::filesystem::path p(*r.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (r.save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  for (const ChooserRequest::Filter& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png", while "*" stays as it is
    // and matches every file.
    for (const std::string& e : f.extensions) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Stays null when the user cancels, which reaches the page as a normal answer and not as an
  // error.
  doc::Node answer = doc::Node::null();
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    if (r.multiple) {
      answer = doc::Node::seq();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) answer.push(doc::Node::string(static_cast<char*>(n->data)));
      // GTK hands over both the list and the names in it, so both are freed here.
      g_slist_free_full(names, g_free);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      answer = doc::Node::string(name);
      g_free(name);
    }
  }
  g_object_unref(native);
  return answer;
}

Result<doc::Node> choose(const PluginCall& call, bool save) {
  Args a(call);
  ChooserRequest request = TRY(read_request(a, save));
  // Tested after the options are read, so a bad request fails here as well and uses up no scripted
  // answer.
  if (call.host.bridge_mode()) {
    std::optional<doc::Node> scripted = call.host.take_scripted_dialog_answer();
    if (!scripted) return std::unexpected(std::string("no dialog answer was scripted"));
    return std::move(*scripted);
  }
  doc::Node answer;
  PluginHost& host = call.host;
  // The lambda may hold references to these locals because the call waits until the work is done.
  // When it returns false the chooser never ran, and the unset answer must not be taken for a
  // cancel.
  if (!host.run_on_window_thread([&] { answer = run_chooser(request, host.native_window()); }))
    return std::unexpected(std::string("the window is gone"));
  return answer;
}

}  // namespace

std::optional<Result<doc::Node>> DialogPlugin::invoke(const PluginCall& call) {
  if (call.command == "open") return choose(call, false);
  if (call.command == "save") return choose(call, true);
  return std::nullopt;
}

}  // namespace zr::shell::plugins
