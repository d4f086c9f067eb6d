#pragma once

#include <string>

namespace mirelda::host::gtk {

// Puts `text` and `html` on the system clipboard as one copy: a program asking for text/html (a
// rich editor) gets the HTML, one asking for text (a terminal) the text. Call on the GTK thread.
void copyTextAndHtml(std::string text, std::string html);

}  // namespace mirelda::host::gtk
