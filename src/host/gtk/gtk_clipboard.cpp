/*
 * Offers one copy in two formats: both strings wait in a heap object, and GTK calls back for the
 * format a pasting program requests, then once more to free them.
 */
#include "host/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <memory>

namespace mirelda::host::gtk {

namespace {

// What the clipboard hands out until another copy replaces it; GTK frees it through `clear`.
struct Offer {
    std::string text;
    std::string html;
};

// GTK hands these numbers back as `info`; all the plain-text targets share one.
enum TargetInfo : guint { textTarget = 0, htmlTarget = 1 };

void give(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* offer = static_cast<const Offer*>(data);
    if (info == htmlTarget) {
        // 8 is the bits per unit, so the length counts bytes.
        gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/html"), 8,
                               reinterpret_cast<const guchar*>(offer->html.data()),
                               static_cast<gint>(offer->html.size()));
    } else {
        // Converts from UTF-8 to whichever text target was requested.
        gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
    }
}

void clear(GtkClipboard*, gpointer data) {
    delete static_cast<Offer*>(data);
}

}  // namespace

void copyTextAndHtml(std::string text, std::string html) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, htmlTarget);
    gtk_target_list_add_text_targets(list, textTarget);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto offer = std::make_unique<Offer>(Offer{std::move(text), std::move(html)});
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // On failure GTK ignores both callbacks, so `offer` keeps ownership and frees the strings
    // here.
    if (gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give, clear,
                                    offer.get())) {
        // The clipboard owns it now, and frees it when the next copy replaces it.
        (void)offer.release();
        // Null with 0 marks every format as storable, so a clipboard manager can keep the copy
        // after the program exits.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    }
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}

}  // namespace mirelda::host::gtk
